#pragma once
// Faults injected into the replies of the emulated line, each by
// probability or on the Nth reply, from a seeded generator so that a run can
// be repeated.
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace EmuFaults {

enum class TFaultKind {
  Silent,           // no reply (the request is still executed)
  CorruptChecksum,  // the reply's checksum bytes are wrong
  Garbage,          // stray bytes on the line before the reply
  Split,            // the reply in Count chunks with DurationMs pauses
  OtherAddress,     // the reply comes from an address no register has
  OtherCode,        // the reply carries another command's code (a stale reply)
  Delay,            // the reply waits DurationMs
  DropLine,         // the line closes instead of replying and reopens after DurationMs
  Babble,           // instead of the reply, Count random bytes every 10 ms for DurationMs
  Gone,             // the reply goes out, then the register hears nothing more (switched off)
};

// One fault rule. It hits a reply when the reply is the Nth one the line
// sends (counting from 1, search answers and repeated replies included; with
// Command only the replies to that command count), or else with
// Probability, drawn from the emulator's seeded generator.
struct TFault {
  TFaultKind Kind = TFaultKind::Silent;
  double Probability = 0;  // 0..1
  std::uint64_t Nth = 0;   // 0: by probability only
  BYTE Address = 0;        // only replies of this register; 0: any
  int DurationMs = -1;     // -1: the kind's default (Split 50, Delay 300, DropLine 1000, Babble 2000)
  int Count = -1;          // -1: the kind's default (Split 3 chunks, Garbage and Babble 8 bytes)
  int Command = -1;        // only replies to this command code; -1: any

  int Duration() const;  // DurationMs or the default
  int Number() const;    // Count or the default
};

// "kind[:key=value,...]" with kinds silent, checksum, garbage, split,
// address, code, delay, drop, babble, gone and keys p (probability), n (Nth),
// addr, cmd (a command code in hex), ms, count: "split:n=3,ms=150",
// "silent:p=0.05", "gone:cmd=1E,n=24". Raises Exception when malformed.
TFault ParseFault(const std::string& text);
std::string FaultKindName(TFaultKind kind);

// What happens to one reply.
struct TReplyFaults {
  bool Silent = false;
  bool CorruptChecksum = false;
  bool OtherAddress = false;
  bool OtherCode = false;
  int GarbageBytes = 0;
  int SplitChunks = 0;  // 0: in one piece
  int SplitPauseMs = 0;
  int DelayMs = 0;
  int DropLineMs = 0;              // > 0: the line drops instead of the reply
  int BabbleMs = 0;                // > 0: noise instead of the reply, for that long
  int BabbleBytes = 0;             // in each 10 ms chunk of it
  std::vector<std::string> Names;  // for the log
};

class TFaultPlan {
public:
  explicit TFaultPlan(std::uint32_t seed) : FRandom(seed) {}

  void Add(const TFault& fault);
  void Clear();
  // The faults for the reply with running number replyNumber from address
  // to command code command.
  TReplyFaults Draw(std::uint64_t replyNumber, BYTE address, BYTE command);
  // True once a Gone fault has hit the register at address: it neither
  // executes nor answers until the faults are cleared.
  bool IsGone(BYTE address);
  // Random bytes for the Garbage fault.
  std::string Garbage(int count);

private:
  std::mutex FLock;
  struct TRule {
    TFault Fault;
    std::uint64_t Replies = 0;  // to the rule's command
  };
  std::vector<TRule> FRules;
  std::set<BYTE> FGone;
  std::mt19937 FRandom;
};

}  // namespace EmuFaults
