#pragma once
// The Telnet COM-PORT-OPTION (RFC 2217): the subnegotiations that set a
// terminal server's serial line and report its modem and line state. The
// client sends a command code below 100; the server answers and notifies
// with the code plus 100.
#include <string>
#include <string_view>

#include "driver/link/CUCommDevice.h"

namespace CURfc2217 {

using namespace CUCommDevice;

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

// The messages that give the far side the settings, only those that differ
// from sent (all when sent is null).
std::string SettingsMessages(const TLineSettings& settings, const TLineSettings* sent);
std::string ModemLineMessage(TModemLine line, bool on);

// A server's NOTIFY-MODEMSTATE or NOTIFY-LINESTATE byte as port events.
void ModemStateEvents(unsigned char state, TLineEvents& found);
void LineStateEvents(unsigned char state, TLineEvents& found);

}  // namespace CURfc2217
