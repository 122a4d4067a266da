#pragma once
// The link's 16-bit frame checksum. The table is the usual one of polynomial
// 0x1021 (MSB first), but message bytes are shifted in at the low end and no
// zero bytes are appended, so the result is the remainder of the message
// itself: "abc" gives 0x1EE4, not any of the common CRC-16 values.
#include <array>
#include <string>

#include "platform/WinTypes.h"

namespace CRC {

// T[1] = 0x1021, T[2] = 0x2042, T[255] = 0x1EF0.
extern const std::array<WORD, 256> CRCTable;

// One step: the register after byte b.
inline WORD UpdateCRC(WORD crc, BYTE b) {
  return static_cast<WORD>(((crc << 8) | b) ^ CRCTable[crc >> 8]);
}

// Checksum of a whole block, register starting at 0.
WORD GetCRC(const std::string& data);

}  // namespace CRC
