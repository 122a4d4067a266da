/*
 * Converts between numbers and the byte strings of payloads. The readers share one little-endian
 * loop but treat short input differently: GetWord and GetLongInt raise, GetIntN takes what is
 * left, GetBytes may return nothing. The writers emit the low bytes of a signed 64-bit value, and
 * the BCD routines work through a digit string.
 */
#include "driver/commands/untCUtil.h"

#include <algorithm>

#include "driver/commands/untError.h"
#include "platform/SysUtils.h"

namespace untCUtil {

namespace {

[[noreturn]] void RaiseInvalidIndex() { throw Exception("Invalid index"); }

// The n bytes from i must be there.
void CheckIndex(const std::string& bytes, std::size_t i, std::size_t n) {
  // Subtracting after the first test avoids i + n, which could wrap for a huge offset and pass.
  if (i > bytes.size() || bytes.size() - i < n) RaiseInvalidIndex();
}

std::uint64_t ReadLittleEndian(const std::string& bytes, std::size_t i, std::size_t n) {
  std::uint64_t value = 0;
  // Runs from the last byte down: bytes 34 12 give 0x12, then 0x1234.
  for (std::size_t k = n; k-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[i + k]);
  return value;
}

}  // namespace

void CheckLength(const std::string& bytes, std::size_t n) {
  if (bytes.size() < n) untError::RaiseBadData();
}

WORD GetWord(const std::string& bytes, std::size_t i) {
  CheckIndex(bytes, i, 2);
  return static_cast<WORD>(ReadLittleEndian(bytes, i, 2));
}

LONG GetLongInt(const std::string& bytes, std::size_t i) {
  CheckIndex(bytes, i, 4);
  return static_cast<LONG>(static_cast<std::uint32_t>(ReadLittleEndian(bytes, i, 4)));
}

std::uint64_t GetIntN(const std::string& bytes, std::size_t i, int n) {
  if (i >= bytes.size()) RaiseInvalidIndex();
  if (n <= 0) return 0;
  // The cap of 8 fits the 64-bit result; with n = 6 and three bytes left, three are read.
  std::size_t count = std::min({static_cast<std::size_t>(n), bytes.size() - i, std::size_t{8}});
  return ReadLittleEndian(bytes, i, count);
}

std::string GetBytes(const std::string& bytes, std::size_t i, std::size_t count) {
  if (i >= bytes.size()) return {};
  return bytes.substr(i, count);
}

std::string WordToBytes(WORD value) { return IntToBytes(2, value); }

std::string IntToBytes(int n, std::int64_t value) {
  std::string result;
  for (int k = 0; k < n; ++k)
    result += static_cast<char>(k < 8 ? (value >> (8 * k)) & 0xFF : (value < 0 ? 0xFF : 0));
  return result;
}

std::string Int64ToBytes(int n, std::int64_t value) { return IntToBytes(n, value); }

std::string BcdToString(const std::string& bytes) {
  std::string digits;
  for (std::size_t k = bytes.size(); k-- > 0;) {
    unsigned char b = static_cast<unsigned char>(bytes[k]);
    // High nibble first within a byte: bytes 34 12 give "1234".
    digits += static_cast<char>('0' + (b >> 4));
    digits += static_cast<char>('0' + (b & 0x0F));
  }
  return digits;
}

std::int64_t BcdToInt64(const std::string& bytes) { return StrToInt64(BcdToString(bytes)); }

std::string StrToHex(const std::string& bytes) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += Hex[b >> 4];
    text += Hex[b & 0x0F];
    text += ' ';
  }
  return text;
}

}  // namespace untCUtil
