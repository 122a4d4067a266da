// Values of the automation layer: GUID text, BSTR, VARIANT conversions,
// DATE, CURRENCY and safe arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/CodePage.h"
#include "platform/Com.h"

namespace {

// A conversion result as text: the type's value, or the failure.
std::string Show(const VARIANT& v) {
  // The tag in vt decides which union member may be read. A type outside the list shows only its
  // name, so a row that yields a VT_DECIMAL can check the type but not the number.
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I1: return std::to_string(v.cVal);
    case VT_UI1: return std::to_string(v.bVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4: case VT_INT: return std::to_string(v.lVal);
    case VT_UI4: case VT_UINT: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    case VT_R4: return Format("%.9g", v.fltVal);
    // Seventeen digits tell any two doubles apart, as nine do for VT_R4, so a result that is off
    // in its last bit shows up as different text.
    case VT_R8: return Format("%.17g", v.dblVal);
    case VT_DATE: return Format("date %.6f", v.date);
    // Printed raw, in ten-thousandths: 2.5 shows as "cy 25000".
    case VT_CY: return Format("cy %lld", static_cast<long long>(v.cyVal.int64));
    // VARIANT_TRUE is -1. A conversion that stored 1 or another non-zero number would show as "bad
    // bool" and not pass for true.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? "true" : v.boolVal ? "bad bool" : "false";
    // The text goes back through the 8-bit code page to UTF-8, the encoding of the expected
    // strings in this source. The quotes keep an empty string visible as ''.
    case VT_BSTR: return "'" + AnsiToUtf8(BStrToAnsi(v.bstrVal)) + "'";
    default: return VarTypeName(v.vt);
  }
}

// Takes UTF-8, as the literals here are written, and stores it in the code page that the variant's
// string constructor is given throughout these tests.
TOleVariant Text(const char* utf8) { return TOleVariant(Utf8ToAnsi(utf8)); }
TOleVariant Real(double d) { return TOleVariant(d); }
TOleVariant Int(LONG i) { return TOleVariant(i); }
// raw counts ten-thousandths: Money(25000) is 2.5.
TOleVariant Money(LONGLONG raw) { return TOleVariant(CY{raw}); }
// Sets the tag and all 64 payload bits without any conversion; a narrower type then reads the low
// bytes. Of(VT_I1, -5) is -5, and Of(VT_UI8, -1) has every bit set and reads as
// 18446744073709551615. It is used here with plain numbers and error codes, which own no memory.
TOleVariant Of(VARTYPE vt, LONGLONG bits) {
  TOleVariant v;
  v.vt = vt;
  v.llVal = bits;
  return v;
}

// One conversion with its expected outcome. Value stays empty in the failing rows, where the loop
// compares the untouched destination instead.
struct TConversion {
  TOleVariant From;
  VARTYPE To;
  HRESULT Result;
  std::string Value;  // Show() of the result when it succeeds
};

// Runs every row through VariantChangeType with no flags. The rows fix the rounding, the ranges
// and the difference between text that is no number (type mismatch) and a number that does not fit
// (overflow).
TEST(VariantChangeType, FollowsAutomationRules) {
  // NaN has no integer value, so its row expects an overflow and not some arbitrary number.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves go to the even neighbour: "12.5" gives 12, "13.5" gives 14, and 2147483647.5 rounds up
  // to 2147483648 and overflows VT_I4. True is -1 as a number, hence 255 in a VT_UI1 and -10000 as
  // raw currency. Currency text is rounded on its own digits: "0.00305" is 30.5 ten-thousandths
  // and gives 30, "-0.000251" is -2.51 and gives -3. A date without a time prints the day alone,
  // and day 0 with a fraction prints the time alone.
  const TConversion table[] = {
      // numbers and text
      {Int(42), VT_BSTR, S_OK, "'42'"},
      {Text("  123 "), VT_I4, S_OK, "123"},
      {Text("-17"), VT_I2, S_OK, "-17"},
      {Text("1e3"), VT_I4, S_OK, "1000"},
      {Text("12.5"), VT_I4, S_OK, "12"},
      {Text("13.5"), VT_I4, S_OK, "14"},
      {Text("-2.5"), VT_I4, S_OK, "-2"},
      {Text("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Text(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Text("12,5"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {Text("inf"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {Text("3000000000"), VT_I4, DISP_E_OVERFLOW, ""},
      {Text("1e999"), VT_R8, DISP_E_OVERFLOW, ""},
      {Text("-1e999"), VT_R4, DISP_E_OVERFLOW, ""},
      {Text("1e999"), VT_BOOL, DISP_E_OVERFLOW, ""},
      {Text("1e-999"), VT_R8, S_OK, "0"},
      {Text("1e-999"), VT_I4, S_OK, "0"},
      {Text("3000000000"), VT_UI4, S_OK, "3000000000"},
      {Text("3000000000"), VT_I8, S_OK, "3000000000"},
      {Text("18446744073709551615"), VT_UI8, S_OK, "18446744073709551615"},
      {Text("18446744073709551615"), VT_I8, DISP_E_OVERFLOW, ""},
      {Text("-1"), VT_UI1, DISP_E_OVERFLOW, ""},
      {Text("2.5"), VT_R8, S_OK, "2.5"},
      {Real(0.1), VT_BSTR, S_OK, "'0.1'"},
      {Real(1.0 / 3), VT_BSTR, S_OK, "'0.333333333333333'"},
      {Real(1e20), VT_BSTR, S_OK, "'1E+20'"},
      {Real(-2.5), VT_BSTR, S_OK, "'-2.5'"},
      {Of(VT_I1, -5), VT_BSTR, S_OK, "'-5'"},
      {Of(VT_UI8, -1), VT_BSTR, S_OK, "'18446744073709551615'"},
      // integer ranges
      {Int(300), VT_UI1, DISP_E_OVERFLOW, ""},
      {Int(255), VT_UI1, S_OK, "255"},
      {Int(-129), VT_I1, DISP_E_OVERFLOW, ""},
      {Int(-1), VT_UI4, DISP_E_OVERFLOW, ""},
      {Int(40000), VT_I2, DISP_E_OVERFLOW, ""},
      {Of(VT_UI8, -1), VT_I8, DISP_E_OVERFLOW, ""},
      {Real(2.5), VT_I4, S_OK, "2"},
      {Real(3.5), VT_UI1, S_OK, "4"},
      {Real(-0.5), VT_I4, S_OK, "0"},
      {Real(2147483647.4), VT_I4, S_OK, "2147483647"},
      {Real(2147483647.5), VT_I4, DISP_E_OVERFLOW, ""},
      {Real(1e20), VT_I8, DISP_E_OVERFLOW, ""},
      {Real(nan), VT_I4, DISP_E_OVERFLOW, ""},
      {Real(1e39), VT_R4, DISP_E_OVERFLOW, ""},
      {Real(0.5), VT_R4, S_OK, "0.5"},
      // Booleans
      {TOleVariant(true), VT_I4, S_OK, "-1"},
      {TOleVariant(true), VT_UI1, S_OK, "255"},
      {TOleVariant(true), VT_R8, S_OK, "-1"},
      {TOleVariant(true), VT_BSTR, S_OK, "'-1'"},
      {TOleVariant(false), VT_BSTR, S_OK, "'0'"},
      {TOleVariant(true), VT_CY, S_OK, "cy -10000"},
      {Text("true"), VT_BOOL, S_OK, "true"},
      {Text("FALSE"), VT_BOOL, S_OK, "false"},
      {Text("0"), VT_BOOL, S_OK, "false"},
      {Text("5"), VT_BOOL, S_OK, "true"},
      {Text("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      {Text("True"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Int(0), VT_BOOL, S_OK, "false"},
      {Real(0.5), VT_BOOL, S_OK, "true"},
      // CURRENCY
      {Money(25000), VT_R8, S_OK, "2.5"},
      {Money(25000), VT_BSTR, S_OK, "'2.5'"},
      {Money(-12345678), VT_BSTR, S_OK, "'-1234.5678'"},
      {Money(30000), VT_BSTR, S_OK, "'3'"},
      {Money(15000), VT_I4, S_OK, "2"},
      {Money(25000), VT_I4, S_OK, "2"},
      {Money(-15000), VT_I4, S_OK, "-2"},
      {Real(2.5), VT_CY, S_OK, "cy 25000"},
      {Real(0.00005), VT_CY, S_OK, "cy 0"},
      {Real(1e16), VT_CY, DISP_E_OVERFLOW, ""},
      {Text("2.5"), VT_CY, S_OK, "cy 25000"},
      // text is read as decimal digits, not through a double
      {Text("0.00015"), VT_CY, S_OK, "cy 2"},
      {Text("0.00305"), VT_CY, S_OK, "cy 30"},
      {Text("-0.000251"), VT_CY, S_OK, "cy -3"},
      {Text("1.23449999"), VT_CY, S_OK, "cy 12345"},
      {Text("922337203685477.5807"), VT_CY, S_OK, "cy 9223372036854775807"},
      {Text("-922337203685477.5808"), VT_CY, S_OK, "cy -9223372036854775808"},
      {Text("922337203685477.5808"), VT_CY, DISP_E_OVERFLOW, ""},
      {Text("1e3"), VT_CY, S_OK, "cy 10000000"},
      {Text("1.2.3"), VT_CY, DISP_E_TYPEMISMATCH, ""},
      {Of(VT_I8, 922337203685477), VT_CY, S_OK, "cy 9223372036854770000"},
      {Of(VT_I8, 922337203685478), VT_CY, DISP_E_OVERFLOW, ""},
      // DATE
      {TOleVariant::FromDate(39507.5), VT_BSTR, S_OK, "'29.02.2008 12:00:00'"},
      {TOleVariant::FromDate(0), VT_BSTR, S_OK, "'30.12.1899'"},
      {TOleVariant::FromDate(0.25), VT_BSTR, S_OK, "'06:00:00'"},
      {Text("29.02.2008"), VT_DATE, S_OK, "date 39507.000000"},
      {Text("29.02.2008 12:00:00"), VT_DATE, S_OK, "date 39507.500000"},
      {Text("2008-02-29T18:00:00"), VT_DATE, S_OK, "date 39507.750000"},
      {Text("1.3.08"), VT_DATE, S_OK, "date 39508.000000"},
      {Text("12:00"), VT_DATE, S_OK, "date 0.500000"},
      {Text("30.02.2008"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {Text("25:00"), VT_DATE, DISP_E_TYPEMISMATCH, ""},
      {Text("39507.5"), VT_DATE, S_OK, "date 39507.500000"},
      {TOleVariant::FromDate(39507.5), VT_R8, S_OK, "39507.5"},
      {Real(39507.5), VT_DATE, S_OK, "date 39507.500000"},
      {Real(1e10), VT_DATE, DISP_E_OVERFLOW, ""},
      // empty, null, errors
      {TOleVariant(), VT_I4, S_OK, "0"},
      {TOleVariant(), VT_BSTR, S_OK, "''"},
      {TOleVariant(), VT_BOOL, S_OK, "false"},
      {TOleVariant::Null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {TOleVariant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
      {TOleVariant::Null(), VT_NULL, S_OK, "null"},
      {Of(VT_ERROR, DISP_E_PARAMNOTFOUND), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Int(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, ""},
      {Int(1), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, ""},
      {Text("Привет"), VT_BSTR, S_OK, "'Привет'"},
  };
  for (const TConversion& row : table) {
    // All rows share the same checks, so the trace is what tells which row failed.
    SCOPED_TRACE(Show(row.From) + " (" + VarTypeName(row.From.vt) + ") to " + VarTypeName(row.To));
    // The destination starts with a recognisable value: a failed conversion has to leave it there,
    // a successful one has to replace both its type and its contents.
    TOleVariant result = TOleVariant::FromDate(123);
    // With flags 0 a Boolean becomes '-1' or '0' as text; the words need VARIANT_ALPHABOOL, as the
    // next test shows.
    const HRESULT hr = VariantChangeType(&result, &row.From, 0, row.To);
    // An EXPECT and not an ASSERT, so that one wrong row does not hide the rows after it.
    EXPECT_EQ(hr, row.Result) << SysErrorMessageOf(hr);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(result.vt, row.To);
      EXPECT_EQ(Show(result), row.Value);
    } else {
      EXPECT_EQ(Show(result), "date 123.000000") << "a failed conversion leaves dest alone";
    }
  }
}

TEST(VariantChangeType, BooleansAsWordsOnRequest) {
  TOleVariant result;
  // Both conversions write to the same result, so the second also has to replace the string left
  // by the first.
  const TOleVariant yes(true), no(false);
  ASSERT_EQ(VariantChangeType(&result, &yes, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(Show(result), "'True'");
  ASSERT_EQ(VariantChangeType(&result, &no, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(Show(result), "'False'");
  // AsString gives the word without being asked for it, unlike VariantChangeType with flags 0.
  EXPECT_EQ(TOleVariant(true).AsString(), "True");
}

// Sources of type VT_DECIMAL, whose 96-bit number exceeds what the 64-bit targets hold. The scale
// is applied before rounding and the range check.
TEST(VariantChangeType, DecimalsAsASource) {
  // (Hi32:Lo64) / 10^scale with the sign apart, as a .NET or VB client sends them.
  auto decimal = [](ULONG hi, ULONGLONG lo, BYTE scale, bool negative) {
    VARIANT v;
    VariantInit(&v);
    // decVal covers the VARIANT from its first byte, so this assignment overwrites vt with the
    // leading 0. The tag can therefore only be set afterwards; in the other order the variant
    // would end up as VT_EMPTY.
    v.decVal = DECIMAL{0, scale, negative ? DECIMAL_NEG : BYTE(0), hi, lo};
    v.vt = VT_DECIMAL;  // over wReserved
    return v;
  };
  // 12345 with scale 2 is 123.45. 12355 with scale 1 is 1235.5, a half that goes to the even 1236.
  // A Hi32 of 1 alone means 2^64, too large for VT_I8, while 9223372036854775808 with the sign set
  // is exactly its lowest value.
  const struct {
    VARIANT Source;
    VARTYPE Type;
    HRESULT Expected;
    const char* Shown;
  } table[] = {
      {decimal(0, 12345, 2, false), VT_R8, S_OK, "123.45"},
      {decimal(0, 12345, 2, true), VT_BSTR, S_OK, "'-123.45'"},
      {decimal(0, 12355, 1, false), VT_I4, S_OK, "1236"},
      {decimal(0, 9223372036854775808ull, 0, true), VT_I8, S_OK, "-9223372036854775808"},
      {decimal(0, 18446744073709551615ull, 0, false), VT_BSTR, S_OK, "'18446744073709551615'"},
      {decimal(1, 0, 0, false), VT_I8, DISP_E_OVERFLOW, ""},
      {decimal(0, 300, 0, false), VT_UI1, DISP_E_OVERFLOW, ""},
      {decimal(0, 5, 0, false), VT_DECIMAL, S_OK, "VT_DECIMAL"},
  };
  for (const auto& row : table) {
    TOleVariant result;
    const HRESULT hr = VariantChangeType(&result, &row.Source, 0, row.Type);
    // Shown serves as the row's label here, which is why the overflow rows, with an empty text,
    // can only be told apart by their codes.
    EXPECT_EQ(hr, row.Expected) << row.Shown;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(Show(result), row.Shown);
    }
  }
  // A copy carries the whole 16 bytes.
  TOleVariant copy(decimal(7, 42, 3, true));
  // Hi32 and scale lie in front of offset 8, in bytes that other types leave reserved. A copy of
  // only the tag and the 8-byte payload would lose them.
  EXPECT_EQ(copy.decVal.Hi32, 7u);
  EXPECT_EQ(copy.decVal.Lo64, 42u);
  EXPECT_EQ(copy.decVal.scale, 3);
}

// Covers two aliasing cases: source and destination being one variant, and a source that merely
// points at somebody else's value.
TEST(VariantChangeType, InPlaceAndByReference) {
  TOleVariant v = Text("77");
  // The new value has to be worked out before the old one is cleared, since the string being read
  // belongs to the variant being written.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // frees the string
  EXPECT_EQ(Show(v), "77");

  LONG number = 5;
  BSTR text = AnsiToBStr("6");
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_I4 | VT_BYREF;
  // The variant only borrows the address, so number has to outlive each use of byRef.
  byRef.plVal = &number;
  TOleVariant out;
  ASSERT_EQ(VariantChangeType(&out, &byRef, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Show(out), "'5'");
  // The tag and pointer can be replaced without a VariantClear because the previous reference held
  // nothing to free.
  byRef.vt = VT_BSTR | VT_BYREF;
  byRef.pbstrVal = &text;
  // Follows the pointer and then parses the text. out still holds the string from the conversion
  // before, which is replaced.
  ASSERT_EQ(VariantChangeType(&out, &byRef, 0, VT_I2), S_OK);
  EXPECT_EQ(Show(out), "6");
  EXPECT_EQ(VariantClear(&byRef), S_OK);  // a reference owns nothing
  // Reads the string after the clear, to prove that clearing the reference did not free it; the
  // test itself still owns it and frees it next.
  EXPECT_EQ(BStrToAnsi(text), "6");
  SysFreeString(text);
}

// Checks ownership of strings in variants, the refusal of unknown tags and the memory layout that
// callers of the automation interface rely on.
TEST(Variant, CopyIsDeepAndClearFrees) {
  TOleVariant source = Text("текст");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
  // Two variants with one pointer would free the same string twice, so the copy must have its own.
  EXPECT_NE(copy.bstrVal, source.bstrVal);
  EXPECT_EQ(Show(copy), Show(source));
  // Clearing frees the copy's string and resets the tag, so clearing it again would find nothing
  // to free.
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(copy.vt, VT_EMPTY);

  VARIANT bad;
  VariantInit(&bad);
  // Without a known type there is no telling what the payload owns, so VariantClear reports the
  // tag as bad and does not ignore it.
  bad.vt = 0x7FF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  // The 64-bit Windows layout: the record pair ends the union, DECIMAL lies
  // over the whole.
  EXPECT_EQ(sizeof(VARIANT), 24u);
  // The payload starts after the tag and the reserved words, 8 bytes in all. Two 8-byte pointers
  // side by side then end at 24, the size checked above.
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
  EXPECT_EQ(offsetof(VARIANT, pvRecord), 8u);
  EXPECT_EQ(offsetof(VARIANT, pRecInfo), 16u);
  EXPECT_EQ(offsetof(VARIANT, decVal), 0u);
  // Follows from decVal starting at 0: 2 + 1 + 1 + 4 bytes come before Lo64, which puts it where
  // other types keep their payload.
  EXPECT_EQ(offsetof(VARIANT, decVal.Lo64), 8u);
}

// ---------------------------------------------------------------- BSTR

TEST(BStr, LengthPrefixedAndZeroTerminated) {
  // The literal has a zero in the middle, so only an explicit length can carry all five characters
  // over.
  const OLECHAR text[] = u"ab\0cd";
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 10u);
  // The byte count, 5 * 2 = 10, is stored in the four bytes in front of the characters.
  // SysStringLen can thus report a length that embedded zeros do not cut short.
  EXPECT_EQ(reinterpret_cast<const std::uint32_t*>(s)[-1], 10u);
  // The terminator follows the counted characters and is not part of the length.
  EXPECT_EQ(s[5], 0);
  EXPECT_EQ(s[3], u'c');
  // Reallocating from a part of itself.
  ASSERT_TRUE(SysReAllocString(&s, s + 3));
  // The new text came from inside the string being replaced, so it had to be copied before the old
  // block was released.
  EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"cd");
  SysFreeString(s);

  // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // A null source with a length asks for a buffer of that size; the test expects it filled with
  // zeros.
  BSTR zeros = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(std::u16string(zeros, 3), std::u16string(3, u'\0'));
  SysFreeString(zeros);
}

// Text crosses from the code page to UTF-16 and back one unit per byte, so lengths agree and the
// round trip is exact.
TEST(BStr, CarriesTheCodePageOneCharacterPerByte) {
  // Nine characters take nine bytes in the code page; as UTF-8 they would take 17, and the length
  // check below would fail.
  const std::string ansi = Utf8ToAnsi("Нет связи");
  TBStr wide(ansi);
  EXPECT_EQ(wide.Length(), ansi.size());
  EXPECT_EQ(wide.Get()[0], u'Н');
  EXPECT_EQ(wide.ToAnsi(), ansi);
  EXPECT_EQ(BStrToAnsi(nullptr), "");
}

// ---------------------------------------------------------------- GUID

TEST(Guid, TextFormBothWays) {
  // Being constexpr, the text is parsed at compile time. The mixed case is deliberate: parsing
  // accepts either, printing gives capitals.
  constexpr GUID guid = GuidOf("{5a3f0C10-7B1E-4C2D-9E8F-10A2B3C4D5E6}");
  EXPECT_EQ(guid.Data1, 0x5A3F0C10u);
  EXPECT_EQ(guid.Data2, 0x7B1E);
  // Data4 holds the last eight bytes in the order they are written, across the dash: 9E 8F, then
  // 10 to E6.
  EXPECT_EQ(guid.Data4[0], 0x9E);
  EXPECT_EQ(guid.Data4[7], 0xE6);
  EXPECT_EQ(GUIDToString(guid), "{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D5E6}");
  EXPECT_EQ(StringToGUID(GUIDToString(guid)), guid);
  EXPECT_EQ(GUIDToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");

  // In turn: no braces, a missing dash, a digit that is not hexadecimal, a blank after the end,
  // and nothing at all.
  for (const char* bad : {"5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D5E6", "{5A3F0C10-7B1E-4C2D-9E8F10A2B3C4D5E6}",
                          "{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D5EG}", "{5A3F0C10-7B1E-4C2D-9E8F-10A2B3C4D5E6} ",
                          ""}) {
    GUID out{};
    // The two parsers have to agree on what is malformed: one answers false, the other raises.
    EXPECT_FALSE(TryStringToGUID(bad, out)) << bad;
    EXPECT_THROW(StringToGUID(bad), EConvertError) << bad;
  }
  // The text has 38 characters and a terminator. StringFromGUID2 returns the count with the
  // terminator, 39, or 0 when the buffer is one short.
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
  EXPECT_EQ(StringFromGUID2(guid, buffer, 38), 0);
  CLSID parsed{};
  EXPECT_EQ(CLSIDFromString(buffer, &parsed), S_OK);
  EXPECT_EQ(parsed, guid);
  EXPECT_EQ(CLSIDFromString(u"{nonsense}", &parsed), CO_E_CLASSSTRING);
}

// ---------------------------------------------------------------- DATE

TEST(Date, CalendarConversions) {
  // Dates are days counted from 30.12.1899, with the time of day as the fraction. Earlier days are
  // negative.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(2008, 2, 29), 39507.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeDateTime(2008, 2, 29, 18, 0, 0, 0), 39507.75);
  // Before day 0 the fraction still counts the time forward but carries the day's sign: 6:00 on
  // day -1 is -1 - 0.25 = -1.25, not -0.75.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);

  WORD y, m, d, h, n, s, ms;
  DecodeDateTime(39507.75, y, m, d, h, n, s, ms);
  EXPECT_EQ(Format("%d-%d-%d %d:%d:%d.%d", y, m, d, h, n, s, ms), "2008-2-29 18:0:0.0");
  DecodeDateTime(-1.25, y, m, d, h, n, s, ms);  // the fraction's sign does not count
  EXPECT_EQ(Format("%d-%d-%d %d:%d", y, m, d, h, n), "1899-12-29 6:0");
  // The last millisecond of a day has to survive the trip through a double, which needs rounding
  // to the nearest millisecond, not cutting off.
  DecodeDateTime(EncodeDateTime(2026, 12, 18, 23, 59, 59, 999), y, m, d, h, n, s, ms);
  EXPECT_EQ(Format("%d-%d-%d %d:%d:%d.%d", y, m, d, h, n, s, ms), "2026-12-18 23:59:59.999");
  // This is about 9 microseconds before midnight, nearer to the next day than to 23:59:59.999, so
  // the carry has to reach the date.
  DecodeDateTime(0.9999999999, y, m, d, h, n, s, ms);  // rounds into the next day
  EXPECT_EQ(Format("%d-%d-%d %d:%d:%d.%d", y, m, d, h, n, s, ms), "1899-12-31 0:0:0.0");

  // Samples the years from 1 to 9991 and checks that encoding and decoding are inverse, including
  // the many days before day 0.
  for (int year = 1; year <= 9999; year += 37) {
    for (WORD month : {1, 2, 12}) {
      // Takes the last day of the month, where an error in the month lengths or the leap rule
      // shows first. IsValidDate decides whether February has 29 days.
      const WORD day = month == 2 ? (IsValidDate(year, 2, 29) ? 29 : 28) : 31;
      DecodeDate(EncodeDate(year, month, day), y, m, d);
      ASSERT_EQ(Format("%d.%d.%d", d, m, y), Format("%d.%d.%d", day, month, year));
    }
  }
}

// Both directions refuse what is outside the calendar: fields that name no day or time, and day
// numbers with no year to fit.
TEST(Date, DatesThatDoNotExistRaise) {
  EXPECT_THROW(EncodeDate(0, 0, 0), EConvertError);  // a date from zeros
  EXPECT_THROW(EncodeDate(2007, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2000, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(10000, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeDateTime(2000, 0, 0, 0, 0, 0, 0), EConvertError);
  WORD y, m, d;
  EXPECT_THROW(DecodeDate(1e9, y, m, d), EConvertError);
  // NaN compares false with every limit, so a plain range check could let it through; it has to
  // raise as well.
  EXPECT_THROW(DecodeDate(std::nan(""), y, m, d), EConvertError);
  // Centuries are leap years only when divisible by 400, so 2000 has the day and 1900 does not.
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
}

TEST(Date, SystemTime) {
  // The third field is the day of the week. It goes in as 0 although the date is a Friday, so the
  // conversion has to ignore it; the way back computes it.
  SYSTEMTIME st{2008, 2, 0, 29, 12, 30, 15, 0};
  DOUBLE date = 0;
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  // 12:30:15 is 45015 seconds of the day's 86400.
  EXPECT_DOUBLE_EQ(date, 39507 + (12 * 3600 + 30 * 60 + 15) / 86400.0);
  SYSTEMTIME back{};
  ASSERT_TRUE(VariantTimeToSystemTime(date, &back));
  EXPECT_EQ(back.wDayOfWeek, 5);  // Friday
  EXPECT_EQ(back.wMinute, 30);
  // A zeroed structure has month 0 and day 0, which is no date, so the conversion reports failure.
  SYSTEMTIME zero{};
  EXPECT_FALSE(SystemTimeToVariantTime(&zero, &date));
}

// ---------------------------------------------------------------- CURRENCY

TEST(Currency, ScaledByTenThousand) {
  // The scaled number is rounded to a whole count: -0.00005 becomes -0.5 and then 0, 0.00025
  // becomes 2.5 and then 2.
  CY cy{};
  EXPECT_EQ(VarCyFromR8(2.5, &cy), S_OK);
  EXPECT_EQ(cy.int64, 25000);
  EXPECT_EQ(VarCyFromR8(-0.00005, &cy), S_OK);  // halves to even
  EXPECT_EQ(cy.int64, 0);
  EXPECT_EQ(VarCyFromR8(0.00025, &cy), S_OK);
  EXPECT_EQ(cy.int64, 2);
  EXPECT_EQ(VarCyFromR8(1e300, &cy), DISP_E_OVERFLOW);
  double d = 0;
  EXPECT_EQ(VarR8FromCy(CY{-12345}, &d), S_OK);
  EXPECT_DOUBLE_EQ(d, -1.2345);
  EXPECT_EQ(TOleVariant(CY{25000}).AsString(), "2.5");
  EXPECT_EQ(Text("12.3456").AsCurrency().int64, 123456);
}

// ---------------------------------------------------------------- SAFEARRAY

TEST(SafeArray, BoundsBeyondMemoryAreRefused) {
  // 2^24 * 2^20 * 2^20 elements: a product that wraps past 64 bits to 0,
  // in either order of the dimensions.
  const SAFEARRAYBOUND wrapping[] = {{1u << 24, 0}, {1u << 20, 0}, {1u << 20, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 3, wrapping), nullptr);
  const SAFEARRAYBOUND reversed[] = {{1u << 20, 0}, {1u << 20, 0}, {1u << 24, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 3, reversed), nullptr);
  // This product, (2^32 - 1)^2, stays just below 2^64 and does not wrap, so a test for wrapping
  // alone would not refuse it.
  const SAFEARRAYBOUND huge[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, huge), nullptr);
  // One dimension without elements makes the whole array empty, whatever the other says. Such an
  // array is valid and needs no element memory.
  const SAFEARRAYBOUND empty[] = {{0, 0}, {0xFFFFFFFFu, 1}};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, empty);
  ASSERT_NE(array, nullptr);
  // Indices run from the last dimension to the first: 1 is the lower bound of the second, 0
  // belongs to the first, which has no valid index.
  const LONG indices[] = {1, 0};
  BSTR got = nullptr;
  EXPECT_EQ(SafeArrayGetElement(array, indices, &got), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArray, OfVariants) {
  // A vector with the lower bound 0 and three elements, so its indices run from 0 to 2. The
  // elements start as VT_EMPTY, which the unset element 1 shows below.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  ASSERT_NE(array, nullptr);
  VARTYPE vt = 0;
  EXPECT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(array), sizeof(VARIANT));
  // Started at -1, a value neither bound has, so the checks prove that both were written.
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 2);
  // Dimensions are numbered from 1, and this array has just one.
  EXPECT_EQ(SafeArrayGetLBound(array, 2, &lower), DISP_E_BADINDEX);

  LONG index = 0;
  const TOleVariant text = Text("1000");
  // The element receives a copy, so the same variant can be stored again below and stays valid
  // here.
  EXPECT_EQ(SafeArrayPutElement(array, &index, &text), S_OK);
  index = 2;
  const TOleVariant number = Int(7);
  EXPECT_EQ(SafeArrayPutElement(array, &index, &number), S_OK);
  EXPECT_EQ(SafeArrayPutElement(array, &index, &text), S_OK);  // replaces, freeing the old
  index = 3;
  EXPECT_EQ(SafeArrayPutElement(array, &index, &text), DISP_E_BADINDEX);

  TOleVariant got;
  index = 0;
  EXPECT_EQ(SafeArrayGetElement(array, &index, got.Put()), S_OK);
  EXPECT_EQ(Show(got), "'1000'");
  index = 1;
  EXPECT_EQ(SafeArrayGetElement(array, &index, got.Put()), S_OK);
  EXPECT_EQ(got.vt, VT_EMPTY);

  // In a VARIANT, copied deeply and freed with it.
  TOleVariant holder;
  // Setting the tag and pointer by hand passes the array to holder without a copy. From here on
  // the variant owns it, and the test must not destroy it itself.
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = array;
  TOleVariant copy(holder);
  EXPECT_NE(copy.parray, array);
  index = 2;
  EXPECT_EQ(SafeArrayGetElement(copy.parray, &index, got.Put()), S_OK);
  EXPECT_EQ(Show(got), "'1000'");

  void* data = nullptr;
  // Access to the raw elements also locks the array, and while it is locked SafeArrayDestroy
  // refuses.
  EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
  EXPECT_EQ(static_cast<VARIANT*>(data)[0].vt, VT_BSTR);
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  // The lock count is back at 0, so one more unlock is an error. Reaching 0 also matters for
  // holder, which could not free a locked array.
  EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
}

TEST(SafeArray, OfStringsInTwoDimensions) {
  // Each bound is a count followed by a lower limit, so the upper limit is lower + count - 1: 1 +
  // 2 - 1 = 2 and 0 + 3 - 1 = 2.
  const SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 0}};  // [1..2][0..2]
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->fFeatures & FADF_BSTR, FADF_BSTR);
  LONG bound = 0;
  SafeArrayGetLBound(array, 1, &bound);
  EXPECT_EQ(bound, 1);
  SafeArrayGetUBound(array, 1, &bound);
  EXPECT_EQ(bound, 2);
  SafeArrayGetUBound(array, 2, &bound);
  EXPECT_EQ(bound, 2);

  for (LONG i = 1; i <= 2; ++i)
    for (LONG j = 0; j <= 2; ++j) {
      const LONG indices[] = {j, i};  // rightmost first
      TBStr value(Format("%d,%d", i, j));
      // Putting a BSTR stores a copy, so value can go away at the end of each round.
      ASSERT_EQ(SafeArrayPutElement(array, indices, value.Get()), S_OK);
    }
  // The 3 is for the first dimension, whose indices end at 2; the 0 is valid for the second.
  const LONG outside[] = {0, 3};
  TBStr value;
  EXPECT_EQ(SafeArrayGetElement(array, outside, value.Put()), DISP_E_BADINDEX);

  // The copy is taken before the original is changed and destroyed, so the reads further down
  // prove that it shares no string with it.
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
  const LONG first[] = {0, 1};
  TBStr changed("changed");
  ASSERT_EQ(SafeArrayPutElement(array, first, changed.Get()), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  const LONG last[] = {2, 2};
  ASSERT_EQ(SafeArrayGetElement(copy, last, value.Put()), S_OK);
  EXPECT_EQ(value.ToAnsi(), "2,2");
  ASSERT_EQ(SafeArrayGetElement(copy, first, value.Put()), S_OK);
  EXPECT_EQ(value.ToAnsi(), "1,0");
  // Row-major: the rightmost index varies fastest in memory.
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(copy, &data), S_OK);
  // Each row has three strings, so position 1 is [1][1] and position 3 starts the second row,
  // [2][0].
  EXPECT_EQ(BStrToAnsi(static_cast<BSTR*>(data)[1]), "1,1");
  EXPECT_EQ(BStrToAnsi(static_cast<BSTR*>(data)[3]), "2,0");
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  // Without a dimension, or with an element type the layer does not support, no array is made.
  EXPECT_EQ(SafeArrayCreate(VT_BSTR, 0, bounds), nullptr);
  EXPECT_EQ(SafeArrayCreate(VARTYPE(36), 1, bounds), nullptr);
}

// ---------------------------------------------------------------- per-thread state

TEST(Runtime, InitialisationCountsPerThread) {
  // Another test may have left this thread initialised, so all expectations are relative to the
  // count found here.
  const int before = CoInitializeCount();
  EXPECT_EQ(CoInitialize(nullptr), before == 0 ? S_OK : S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // A different threading model is refused and not counted, so it needs no CoUninitialize of its
  // own.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // A new thread starts from zero and may choose the other model, whatever this one did.
  std::thread([] {
    EXPECT_EQ(CoInitializeCount(), 0);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
  // One call for each of the two initialisations that succeeded; S_FALSE is a success too and has
  // to be paired.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeCount(), before);
}

TEST(Runtime, ErrorInformationBelongsToTheThread) {
  SetOleErrorInfo(IID_IDispatch, "here", "mine");
  std::thread([] {
    TComPtr<IErrorInfo> info;
    // S_FALSE means that there is no error object for this thread, although one is pending on the
    // thread that started it.
    EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE);
  }).join();
  TComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, info.Put()), S_OK);
  TBStr description, source;
  GUID guid{};
  info->GetDescription(description.Put());
  info->GetSource(source.Put());
  info->GetGUID(&guid);
  EXPECT_EQ(description.ToAnsi(), "mine");
  EXPECT_EQ(source.ToAnsi(), "here");
  EXPECT_EQ(guid, IID_IDispatch);
  EXPECT_EQ(GetErrorInfo(0, info.Put()), S_FALSE) << "taken once";
}

TEST(Runtime, TaskAllocator) {
  void* block = CoTaskMemAlloc(16);
  ASSERT_NE(block, nullptr);
  // Growing may move the block, so the returned pointer replaces the old one, which must not be
  // used or freed again.
  block = CoTaskMemRealloc(block, 4096);
  ASSERT_NE(block, nullptr);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);
}

}  // namespace
