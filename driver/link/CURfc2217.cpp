/*
 * Builds and reads COM-PORT-OPTION messages, leaving the framing and the doubling of 0xFF bytes to
 * CUTelnet.
 */
#include "driver/link/CURfc2217.h"

#include "driver/link/CUTelnet.h"

namespace CURfc2217 {

std::string Message(unsigned char code, std::string_view value) {
  std::string payload(1, static_cast<char>(code));
  payload += value;
  return CUTelnet::Subnegotiation(CUTelnet::OptComPort, payload);
}

std::string BaudRateValue(unsigned bitsPerSecond) {
  return {static_cast<char>(bitsPerSecond >> 24), static_cast<char>(bitsPerSecond >> 16),
          static_cast<char>(bitsPerSecond >> 8), static_cast<char>(bitsPerSecond)};
}

unsigned BaudRateOf(std::string_view value) {
  if (value.size() != 4) return 0;
  unsigned rate = 0;
  // 9600 arrives as 00 00 25 80; without the unsigned cast a signed char 0x80 would set all the
  // higher bits.
  for (char c : value) rate = rate << 8 | static_cast<unsigned char>(c);
  return rate;
}

}  // namespace CURfc2217
