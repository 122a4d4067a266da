/*
 * Builds the checksum table and folds a string through it byte by byte.
 */
#include "driver/link/CRC.h"

namespace CRC {

namespace {

constexpr std::array<WORD, 256> MakeTable() {
  std::array<WORD, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i << 8;
    // For i = 1 seven shifts give 0x8000 and the eighth 0x11021, which the cast cuts to 0x1021.
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? (r << 1) ^ 0x1021 : r << 1;
    table[i] = static_cast<WORD>(r);
  }
  return table;
}

}  // namespace

const std::array<WORD, 256> CRCTable = MakeTable();

WORD GetCRC(const std::string& data) {
  WORD crc = 0;
  for (char c : data) crc = UpdateCRC(crc, static_cast<BYTE>(c));
  return crc;
}

}  // namespace CRC
