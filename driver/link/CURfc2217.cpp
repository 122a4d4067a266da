#include "driver/link/CURfc2217.h"

#include <cerrno>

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
  for (char c : value) rate = rate << 8 | static_cast<unsigned char>(c);
  return rate;
}

namespace {

std::string Byte(unsigned char value) { return std::string(1, static_cast<char>(value)); }

// The SET-CONTROL value for a handshake; 0 leaves the far side's own.
unsigned char FlowValue(TFlowControl flow) {
  switch (flow) {
    case fcNone:
      return ctlNoFlow;
    case fcSoftware:
      return ctlXonXoff;
    case fcCTS:
      return ctlHardware;
    case fcDTR:
      return ctlDsrFlow;
    case fcDefault:
      break;
  }
  return 0;
}

}  // namespace

std::string SettingsMessages(const TLineSettings& s, const TLineSettings* sent) {
  std::string out;
  if (!sent || sent->BaudRate != s.BaudRate)
    out += Message(cSetBaudRate, BaudRateValue(BaudrateToBits(s.BaudRate)));
  // Data sizes 5 to 8 are their own values; the option has no 4.
  if (s.Databits == da4) RaiseOSError(EINVAL);
  if (!sent || sent->Databits != s.Databits) out += Message(cSetDataSize, Byte(static_cast<unsigned char>(4 + s.Databits)));
  // NONE, ODD, EVEN, MARK, SPACE are 1 to 5, in TParity's order.
  if (!sent || sent->Parity != s.Parity) out += Message(cSetParity, Byte(static_cast<unsigned char>(1 + s.Parity)));
  static constexpr unsigned char Stops[] = {1, 3, 2};  // 1, 1.5, 2
  if (!sent || sent->Stopbits != s.Stopbits) out += Message(cSetStopSize, Byte(Stops[s.Stopbits]));
  const unsigned char flow = FlowValue(s.FlowControl);
  if (flow != 0 && (!sent || sent->FlowControl != s.FlowControl)) out += Message(cSetControl, Byte(flow));
  return out;
}

std::string ModemLineMessage(TModemLine line, bool on) {
  const unsigned char value = line == mlRTS ? (on ? ctlRtsOn : ctlRtsOff) : (on ? ctlDtrOn : ctlDtrOff);
  return Message(cSetControl, Byte(value));
}

void ModemStateEvents(unsigned char state, TLineEvents& found) {
  if (state & 0x01) found.Events.Include(evCts);
  if (state & 0x02) found.Events.Include(evDsr);
  if (state & 0x04) found.Events.Include(evRing);
  if (state & 0x08) found.Events.Include(evRlsd);
}

void LineStateEvents(unsigned char state, TLineEvents& found) {
  if (state & 0x02) found.Errors.Include(ceOverrun);
  if (state & 0x04) found.Errors.Include(ceRxParity);
  if (state & 0x08) found.Errors.Include(ceFrame);
  if (state & 0x10) {
    found.Errors.Include(ceBreak);
    found.Events.Include(evBreak);
  }
  if (!found.Errors.Empty()) found.Events.Include(evError);
}

}  // namespace CURfc2217
