#pragma once
// The Telnet COM-PORT-OPTION (RFC 2217): the subnegotiations that set a
// terminal server's serial line and report its modem and line state. The
// client sends a command code below 100; the server answers and notifies
// with the code plus 100. Both ends use it: the network port and the
// emulator's listener.
#include <string>
#include <string_view>

namespace CURfc2217 {

enum TCode : unsigned char {
  cSignature = 0,
  cSetBaudRate = 1,
  cSetDataSize = 2,
  cSetParity = 3,
  cSetStopSize = 4,
  cSetControl = 5,
  cNotifyLineState = 6,
  cNotifyModemState = 7,
  cSetLineStateMask = 10,
  cSetModemStateMask = 11,
  cPurgeData = 12,
};
constexpr unsigned char ServerOffset = 100;

// Modem state bits of NOTIFY-MODEMSTATE that say a line changed, and line
// state bits of NOTIFY-LINESTATE.
enum TModemState : unsigned char { msDeltaCts = 0x01, msDeltaDsr = 0x02, msRingEnded = 0x04, msDeltaDcd = 0x08 };
enum TLineState : unsigned char { lsOverrun = 0x02, lsParity = 0x04, lsFraming = 0x08, lsBreak = 0x10 };

// SET-CONTROL values.
enum TControl : unsigned char {
  ctlNoFlow = 1,
  ctlXonXoff = 2,
  ctlHardware = 3,
  ctlDtrOn = 8,
  ctlDtrOff = 9,
  ctlRtsOn = 11,
  ctlRtsOff = 12,
  ctlDsrFlow = 19,
};

// One COM-PORT-OPTION subnegotiation, framed (IAC SB 44 code value IAC SE).
std::string Message(unsigned char code, std::string_view value);
// The value of SET-BAUDRATE: four bytes, most significant first.
std::string BaudRateValue(unsigned bitsPerSecond);
// The rate in a SET-BAUDRATE value; 0 when it is not four bytes.
unsigned BaudRateOf(std::string_view value);

}  // namespace CURfc2217
