/*
 * Checks the conversions between the bytes of code page 1251, UTF-16 and UTF-8, and the case
 * mapping over those bytes. The full byte range is sent there and back, then compared with what
 * iconv gives; fixed letters and texts, characters without a place in the code page, broken UTF-8
 * and case pairs follow. The tests share no state, so their order does not matter.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

namespace {

std::string AllBytes() {
  std::string bytes;
  // The counter is an int because a char could not hold 256 and the loop would not end. Byte 0 is
  // included, so the result has an embedded NUL and must be handled by its size.
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

TEST(CodePage, EveryByteRoundTripsThroughUtf16AndUtf8) {
  const std::string bytes = AllBytes();
  const std::u16string wide = AnsiToWide(bytes);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(WideToAnsi(wide), bytes);
  std::string back;
  EXPECT_TRUE(TryUtf8ToAnsi(AnsiToUtf8(bytes), back));
  EXPECT_EQ(back, bytes);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(WideCharToAnsi(AnsiCharToWide(static_cast<unsigned char>(c))), c) << c;
  }
}

// The C library's own table is an independent witness (it has no 0x98).
TEST(CodePage, MatchesTheSystemConverter) {
  // Naming the byte order keeps iconv from writing a byte order mark ahead of the character.
  iconv_t cd = iconv_open("UTF-16LE", "CP1251");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int c = 0; c < 256; ++c) {
    // For this byte iconv would report an error, and the fatal assertion below would end the test
    // early.
    if (c == 0x98) continue;
    char in = static_cast<char>(c);
    char out[4] = {};
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1)) << c;
    // The low byte comes first: for 0xC0 iconv writes 10 04, which gives 0x0410. The casts to
    // unsigned char keep bytes from 0x80 up from being sign-extended into the other half.
    const auto expected = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                                (static_cast<unsigned char>(out[1]) << 8));
    EXPECT_EQ(AnsiCharToWide(static_cast<unsigned char>(c)), expected) << std::hex << c;
  }
  iconv_close(cd);
}

TEST(CodePage, CyrillicLettersAndUtf8Texts) {
  EXPECT_EQ(AnsiCharToWide(0xC0), u'А');
  EXPECT_EQ(AnsiCharToWide(0xFF), u'я');
  EXPECT_EQ(AnsiCharToWide(0xA8), u'Ё');
  EXPECT_EQ(AnsiCharToWide(0xB8), u'ё');
  EXPECT_EQ(AnsiCharToWide(0xB9), u'№');
  EXPECT_EQ(Utf8ToAnsi("Нет связи"), "\xCD\xE5\xF2 \xF1\xE2\xFF\xE7\xE8");
  EXPECT_EQ(AnsiToUtf8("\xB9 %d \xC5\xB8"), "№ %d Её");
  EXPECT_EQ(WideToAnsi(u"Тест ККМ"), Utf8ToAnsi("Тест ККМ"));
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  std::string ansi;
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xAD
  // escape.
  EXPECT_FALSE(TryUtf8ToAnsi("a\xE4\xB8\xAD" "b", ansi));  // a CJK character
  EXPECT_EQ(ansi, "a?b");
  EXPECT_FALSE(TryUtf8ToAnsi("\xF0\x9F\x98\x80", ansi));  // outside the BMP
  EXPECT_EQ(ansi, "?");
  EXPECT_TRUE(TryUtf8ToAnsi("why?", ansi));  // a real '?' is no loss
  // U+1F600 takes two UTF-16 units, a surrogate pair, yet yields one '?', so four units become
  // three characters.
  EXPECT_EQ(WideToAnsi(u"\u4E2D\U0001F600x"), "??x");
  // Cutting the value down to its low byte would give 0xFF, a Cyrillic letter, instead of a loss.
  EXPECT_EQ(WideCharToAnsi(0x00FF), '?');
}

TEST(CodePage, MalformedUtf8IsRefusedWithoutReadingPastTheEnd) {
  // In order: a lead byte alone, a three-byte sequence cut short, a stray continuation byte, an
  // overlong '/', an encoded surrogate, a byte UTF-8 does not use, and a lead byte followed by a
  // plain letter.
  const char* cases[] = {"\xC3", "\xE2\x82", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "\xD0\x41"};
  for (const char* text : cases) {
    std::string ansi;
    EXPECT_FALSE(TryUtf8ToAnsi(text, ansi)) << text;
    EXPECT_NE(ansi.find('?'), std::string::npos);
  }
  EXPECT_EQ(Utf8ToAnsi("\xD0\x41"), "?A");  // the byte after a broken lead survives
}

TEST(CodePage, CyrillicCasePairs) {
  // lower, upper: the Russian alphabet and the other Cyrillic pairs the code page holds
  const std::pair<const char*, const char*> pairs[] = {
      {"абвгдежзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"ё", "Ё"}, {"ђ", "Ђ"}, {"ѓ", "Ѓ"}, {"љ", "Љ"}, {"њ", "Њ"}, {"ќ", "Ќ"}, {"ћ", "Ћ"},
      {"џ", "Џ"}, {"ў", "Ў"}, {"ј", "Ј"}, {"ґ", "Ґ"}, {"є", "Є"}, {"ї", "Ї"}, {"і", "І"},
      {"ѕ", "Ѕ"}, {"abcxyz", "ABCXYZ"}};
  for (const auto& [lower, upper] : pairs) {
    // After the conversion a letter is one byte, so index i names the same letter in both strings;
    // in UTF-8 the Cyrillic ones take two bytes.
    const std::string l = Utf8ToAnsi(lower), u = Utf8ToAnsi(upper);
    for (std::size_t i = 0; i < l.size(); ++i) {
      EXPECT_EQ(AnsiUpperChar(static_cast<unsigned char>(l[i])), static_cast<unsigned char>(u[i])) << lower;
      EXPECT_EQ(AnsiLowerChar(static_cast<unsigned char>(u[i])), static_cast<unsigned char>(l[i])) << upper;
    }
  }
  // Signs without case stay as they are.
  for (const char* sign : {"№", "«", "µ", "€", "1", "_"}) {
    const auto c = static_cast<unsigned char>(Utf8ToAnsi(sign)[0]);
    EXPECT_EQ(AnsiUpperChar(c), c) << sign;
    EXPECT_EQ(AnsiLowerChar(c), c) << sign;
  }
}

}  // namespace
