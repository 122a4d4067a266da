#pragma once
// Run-time library routines the system code uses: printf-style formatting,
// the base exception classes and number/text conversions. Texts are 8-bit
// (Windows-1251) std::strings, as everywhere inside the deliverables.
#include <cstdint>
#include <stdexcept>
#include <string>

// The base exception of the run-time library: a message text.
class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A text that is not a number, a date that does not exist.
class EConvertError : public Exception {
public:
  using Exception::Exception;
};

// printf-style formatting (%d, %s, %.8d, %x, %u, %lld ...): the placeholders
// of the texts are those of the C library.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string IntToStr(std::int64_t value);
// Signed decimal; blanks around are refused like any other non-digit.
// Raises EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);
std::int64_t StrToInt64(const std::string& text);
// Unsigned decimal of up to 64 bits; raises EConvertError.
std::uint64_t StrToUInt64(const std::string& text);

// Removes blanks and control characters (bytes <= 0x20) at both ends.
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);

// Upper/lower case in the system code page (Windows-1251, Cyrillic included).
std::string AnsiUpperCase(const std::string& text);
std::string AnsiLowerCase(const std::string& text);
// Case-insensitive comparison in the system code page: <0, 0, >0.
int AnsiCompareText(const std::string& a, const std::string& b);
