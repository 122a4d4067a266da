/*
 * Pins down printf-style formatting, strict integer parsing, trimming and case handling of 8-bit
 * text. Cyrillic literals go through Utf8ToAnsi first, because the functions under test work on
 * code-page bytes.
 */
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

namespace {

TEST(SysUtils, FormatUsesTheCLibraryPlaceholders) {
  EXPECT_EQ(Format("%.8d", 42), "00000042");
  EXPECT_EQ(Format("%s\\Device%d", "Devices", 10), "Devices\\Device10");
  EXPECT_EQ(Format("%02X %lld %u", 0xAB, -5LL, 7u), "AB -5 7");
  EXPECT_EQ(Format("%s", ""), "");
  // The expected result is 5002 characters long, so a shorter fixed buffer would show up as a
  // truncated string.
  const std::string longText(5000, 'x');
  EXPECT_EQ(Format("[%s]", longText.c_str()), "[" + longText + "]");
}

TEST(SysUtils, IntegerConversions) {
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(StrToInt("0"), 0);
  EXPECT_EQ(StrToInt("+17"), 17);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt("2147483647"), INT32_MAX);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToUInt64("18446744073709551615"), UINT64_MAX);
}

TEST(SysUtils, BadIntegersRaiseConvertErrors) {
  // The whole text must be the number: blanks, trailing letters and a hex prefix are refused, and
  // so are values one past a limit. The unsigned parser takes no sign, not even a plus.
  const struct {
    const char* Text;
    int Which;  // 0 StrToInt, 1 StrToInt64, 2 StrToUInt64
  } cases[] = {{"", 0},   {"-", 0},  {" 1", 0}, {"1 ", 0}, {"12a", 0}, {"0x10", 0},
               {"2147483648", 0}, {"-2147483649", 0}, {"99999999999", 0},
               {"9223372036854775808", 1}, {"-9223372036854775809", 1},
               {"18446744073709551616", 2}, {"-1", 2}, {"+1", 2}};
  for (const auto& c : cases) {
    try {
      if (c.Which == 0) StrToInt(c.Text);
      if (c.Which == 1) StrToInt64(c.Text);
      if (c.Which == 2) StrToUInt64(c.Text);
      // Reached only when the chosen parser returned instead of throwing.
      ADD_FAILURE() << "accepted '" << c.Text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.Text) + "' is not a valid integer value");
    }
  }
}

TEST(SysUtils, TrimRemovesBytesUpToBlank) {
  EXPECT_EQ(Trim(" \t\r\n ab c \x01"), "ab c");
  EXPECT_EQ(TrimLeft("  ab  "), "ab  ");
  EXPECT_EQ(TrimRight("  ab  "), "  ab");
  EXPECT_EQ(Trim("   "), "");
  // Both bytes are negative as signed chars, so a signed comparison with blank would strip them.
  EXPECT_EQ(Trim("\xC0\xA0"), "\xC0\xA0");  // 8-bit letters and NBSP are text
}

TEST(SysUtils, CaseInTheCodePage) {
  EXPECT_EQ(AnsiUpperCase(Utf8ToAnsi("Без названия ё")), Utf8ToAnsi("БЕЗ НАЗВАНИЯ Ё"));
  EXPECT_EQ(AnsiLowerCase(Utf8ToAnsi("ТЕСТ ККМ Ї")), Utf8ToAnsi("тест ккм ї"));
  EXPECT_EQ(AnsiCompareText(Utf8ToAnsi("ёлка"), Utf8ToAnsi("ЁЛКА")), 0);
  EXPECT_EQ(AnsiCompareText("Devices", "DEVICES"), 0);
  // Folding case decides this: by raw bytes 'a' (97) sorts after 'A' (65) and the result would be
  // positive.
  EXPECT_LT(AnsiCompareText("abc", "ABD"), 0);
  EXPECT_GT(AnsiCompareText("abcd", "ABC"), 0);
  EXPECT_LT(AnsiCompareText(Utf8ToAnsi("а"), Utf8ToAnsi("Я")), 0);
}

}  // namespace
