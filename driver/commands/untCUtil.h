#pragma once
// Byte routines for building and reading payloads. Byte strings are
// std::string; numbers are little-endian, packed BCD has its most
// significant byte last. Offsets are 0-based.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/WinTypes.h"

namespace untCUtil {

// RaiseBadData when bytes holds fewer than n bytes.
void CheckLength(const std::string& bytes, std::size_t n);

// Unsigned 16-bit value of bytes i, i + 1. The plain exception
// "Invalid index" when they are not there.
WORD GetWord(const std::string& bytes, std::size_t i);
// Signed 32-bit value of bytes i to i + 3; "Invalid index" when short.
LONG GetLongInt(const std::string& bytes, std::size_t i);
// Unsigned value of up to n (at most 8) bytes from i; fewer when the bytes
// end earlier, the missing high bytes being zero. "Invalid index" when there
// is no byte at i.
std::uint64_t GetIntN(const std::string& bytes, std::size_t i, int n);
// Up to count bytes from i; fewer (or none) when the bytes end earlier.
std::string GetBytes(const std::string& bytes, std::size_t i, std::size_t count = std::string::npos);

std::string WordToBytes(WORD value);
// The n low bytes of value, least significant first: negative values come
// out in two's complement (sign bytes beyond the eighth).
std::string IntToBytes(int n, std::int64_t value);
// n from 2 to 8: a negative value is sent as 256^n + value, which leaves
// the same n low bytes as IntToBytes.
std::string Int64ToBytes(int n, std::int64_t value);

// Digits of packed BCD, most significant byte last; a nibble above 9 gives
// one of ":;<=>?".
std::string BcdToString(const std::string& bytes);
// Decimal value of the BCD digits; EConvertError when a nibble is no digit.
std::int64_t BcdToInt64(const std::string& bytes);

// "7E 02 ": two upper-case hex digits and a blank per byte.
std::string StrToHex(const std::string& bytes);

}  // namespace untCUtil
