/*
 * Pins down helpers that turn integers, BCD digits and 8-bit text into bytes or strings and back,
 * mostly against literal values. Integers and BCD numbers are stored with the lowest part first,
 * so the expected bytes look reversed. Reads beyond the data differ by helper: the integer readers
 * throw when nothing usable is left, while the substring helpers return what there is.
 */
#include "driver/commands/untCUtil.h"

#include <gtest/gtest.h>

#include "driver/commands/untError.h"
#include "driver/commands/untUtil.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

using namespace untCUtil;

namespace {

// Appending one char at a time keeps zero bytes, which a plain string literal would end at.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// The first argument is the width in bytes. 1000 is 0x03E8, so five bytes are E8 03 00 00 00. A
// narrow width drops the high bytes, and one above eight repeats the sign, so -1 in ten bytes is
// ten FF.
TEST(ByteRoutines, IntegersToBytes) {
  struct Case {
    std::string actual, expected;
  } cases[] = {
      {Int64ToBytes(5, -1), B({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {Int64ToBytes(5, 1000), B({0xE8, 0x03, 0x00, 0x00, 0x00})},
      {Int64ToBytes(8, -1), std::string(8, '\xFF')},
      {Int64ToBytes(2, -2), B({0xFE, 0xFF})},
      {IntToBytes(4, -2), B({0xFE, 0xFF, 0xFF, 0xFF})},
      {IntToBytes(3, 0x123456789), B({0x89, 0x67, 0x45})},
      {IntToBytes(10, -1), std::string(10, '\xFF')},
      {IntToBytes(0, 5), ""},
      {WordToBytes(0x1234), B({0x34, 0x12})},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToHex(c.actual), StrToHex(c.expected));
}

TEST(ByteRoutines, ReadsLittleEndian) {
  std::string bytes = B({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
  EXPECT_EQ(GetWord(bytes, 0), 0xFF01);
  EXPECT_EQ(GetLongInt(bytes, 1), -1);
  EXPECT_EQ(GetLongInt(bytes, 5), 0x05040302);
  // The same four FF bytes give -1 through GetLongInt above, because GetIntN does not sign-extend.
  EXPECT_EQ(GetIntN(bytes, 1, 4), 0xFFFFFFFFu);
  EXPECT_EQ(GetIntN(bytes, 9, 4), 0x0706u);                   // what is left
  EXPECT_EQ(GetIntN(bytes, 1, 20), 0x05040302FFFFFFFFULL);  // at most 8 bytes
  EXPECT_EQ(GetIntN(bytes, 10, 0), 0u);
}

TEST(ByteRoutines, ReadingPastTheEndFailsWithInvalidIndex) {
  std::string bytes = B({0x01, 0x02, 0x03});
  // The unary plus turns each lambda into a function pointer, giving the list a single element
  // type. GetIntN accepts a partial read but not an offset equal to the length.
  for (auto read : {+[](const std::string& b) { GetIntN(b, 3, 1); }, +[](const std::string& b) { GetWord(b, 2); },
                    +[](const std::string& b) { GetLongInt(b, 0); }, +[](const std::string& b) { GetWord(b, 99); }}) {
    try {
      read(bytes);
      ADD_FAILURE() << "no exception";
    } catch (const untError::ECustomError&) {
      ADD_FAILURE() << "not a plain exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Invalid index");
    }
  }
}

TEST(ByteRoutines, CheckLengthRaisesBadData) {
  EXPECT_NO_THROW(CheckLength("ab", 2));
  try {
    CheckLength("ab", 3);
    FAIL();
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, -199);
    EXPECT_EQ(AnsiToUtf8(e.what()), "Устройство вернуло неверные данные");
  }
}

TEST(ByteRoutines, Bcd) {
  EXPECT_EQ(BcdToString(B({0x12, 0x34})), "3412");
  // Bytes go last to first, high nibble first. Nibbles above 9 continue past '9' in ASCII: 0B
  // becomes "0;" and AF becomes ":?".
  EXPECT_EQ(BcdToString(B({0xAF, 0x0B})), "0;:?");
  EXPECT_EQ(BcdToString(""), "");
  EXPECT_EQ(BcdToInt64(B({0x78, 0x56, 0x34, 0x12})), 12345678);
  EXPECT_EQ(BcdToInt64(B({0x21, 0x43, 0x65, 0x87, 0x09, 0x00})), 987654321);
  // The digits come out as "1:", which is no number.
  EXPECT_THROW(BcdToInt64(B({0x1A})), EConvertError);
}

TEST(ByteRoutines, StrToHex) {
  EXPECT_EQ(StrToHex(B({0x7E, 0x02})), "7E 02 ");
  EXPECT_EQ(StrToHex(B({0x00, 0xAB})), "00 AB ");
  EXPECT_EQ(StrToHex(""), "");
}

TEST(ByteRoutines, GetBytesClampsToWhatIsThere) {
  EXPECT_EQ(GetBytes("abcdef", 2, 3), "cde");
  EXPECT_EQ(GetBytes("abcdef", 4, 30), "ef");
  EXPECT_EQ(GetBytes("abcdef", 6, 1), "");
  EXPECT_EQ(GetBytes("abcdef", 99), "");
}

TEST(TextHelpers, FormatNumberedName) {
  std::string name = Utf8ToAnsi("Касса");
  EXPECT_EQ(AnsiToUtf8(untUtil::FormatNumberedName(9, name)), "№ 9 Касса");
  EXPECT_EQ(AnsiToUtf8(untUtil::FormatNumberedName(10, name)), "№10 Касса");
  EXPECT_EQ(untUtil::FormatNumberedName(1, "").substr(0, 1), "\xB9");  // 8-bit sign
}

TEST(TextHelpers, BaudRateToText) {
  const char* rates[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
  // Codes start at 1, the array at 0.
  for (int code = 1; code <= 8; ++code) EXPECT_EQ(untUtil::BaudRateToText(code), rates[code - 1]);
  for (int code : {0, 9, -1}) EXPECT_EQ(AnsiToUtf8(untUtil::BaudRateToText(code)), "Недопустимое значение");
}

TEST(TextHelpers, TrimCopyRemovesBlanksAndControlCharacters) {
  // The explicit length 10 keeps the embedded zeros. The first 8 characters end before the last
  // blank and x, and the blank inside "AB C" survives.
  EXPECT_EQ(untUtil::TrimCopy(std::string(" \0AB C\t\0 x", 10), 0, 8), "AB C");
  EXPECT_EQ(untUtil::TrimCopy("  ", 0), "");
  EXPECT_EQ(untUtil::TrimCopy("abc", 5), "");
}

}  // namespace
