#pragma once
// The serial port's enumerations, sets and handler types.
#include <functional>
#include <initializer_list>

namespace CUComm {
class TCustomComm;
}

namespace CUCommTyp {

// A set of the values of a small enumeration, one bit each.
template <typename E>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  constexpr TEnumSet(std::initializer_list<E> items) {
    for (E item : items) Include(item);
  }
  constexpr bool Contains(E item) const { return (FBits & Bit(item)) != 0; }
  constexpr TEnumSet& Include(E item) {
    FBits |= Bit(item);
    return *this;
  }
  constexpr TEnumSet& Exclude(E item) {
    FBits &= ~Bit(item);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr bool operator==(const TEnumSet&) const = default;

private:
  static constexpr unsigned Bit(E item) { return 1u << static_cast<unsigned>(item); }
  unsigned FBits = 0;
};

enum TBaudrate {
  br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
  br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sb10, sb15, sb20 };
enum TDatabits { da4, da5, da6, da7, da8 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcDefault };

enum TCommOption { coParityCheck, coDsrSensitivity, coIgnoreXOff, coErrorChar, coNullStrip };
using TCommOptions = TEnumSet<TCommOption>;

enum TCommEventType { evBreak, evCts, evDsr, evError, evRing, evRlsd, evRxChar, evRxFlag, evTxEmpty };
using TCommEventTypes = TEnumSet<TCommEventType>;
inline constexpr TCommEventTypes AllCommEvents{evBreak, evCts,    evDsr,    evError,  evRing,
                                               evRlsd,  evRxChar, evRxFlag, evTxEmpty};

// Line error flags reported with evError. ceDeviceLost: the device went away
// while open (adapter unplugged, line hung up); the port has to be closed.
enum TCommError { ceFrame, ceOverrun, ceRxParity, ceRxOver, ceBreak, ceDeviceLost };
using TCommErrors = TEnumSet<TCommError>;

// The bit rate of a TBaudrate value.
unsigned BaudrateToBits(TBaudrate rate);

using TNotifyEvent = std::function<void(CUComm::TCustomComm* Sender)>;
using TCommErrorEvent = std::function<void(CUComm::TCustomComm* Sender, TCommErrors Errors)>;
using TCommRxCharEvent = std::function<void(CUComm::TCustomComm* Sender, int Count)>;

}  // namespace CUCommTyp
