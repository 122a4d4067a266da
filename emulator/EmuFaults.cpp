/*
 * Turns fault texts into rules and works out which faults hit each reply. A text passes through
 * ParseFault, which refuses a malformed one, and the resulting rule goes to TFaultPlan::Add. Draw
 * then runs the rules in the order they were added and merges all hits into one TReplyFaults. The
 * rules, the gone addresses and the random generator share one lock. Draw and Garbage take numbers
 * from the same generator, so the order of their calls is part of what a seed reproduces.
 */
#include "emulator/EmuFaults.h"

#include <algorithm>
#include <cstdlib>

#include "platform/SysUtils.h"

namespace EmuFaults {

namespace {

struct TKindName {
  TFaultKind Kind;
  const char* Name;
};
constexpr TKindName KindNames[] = {
    {TFaultKind::Silent, "silent"},        {TFaultKind::CorruptChecksum, "checksum"},
    {TFaultKind::Garbage, "garbage"},      {TFaultKind::Split, "split"},
    {TFaultKind::OtherAddress, "address"}, {TFaultKind::OtherCode, "code"},
    {TFaultKind::Delay, "delay"},          {TFaultKind::DropLine, "drop"},
    {TFaultKind::Babble, "babble"},
    {TFaultKind::Gone, "gone"},
};

// The whole text has to be consumed: "12x" stops at the x and is refused. Empty text is tested
// separately, because strtoll leaves end at the terminator there and would report 0.
long long Number(const std::string& text, const std::string& key, long long lo, long long hi) {
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    throw Exception(Format("fault: \"%s\" needs a whole number from %lld to %lld, not \"%s\"", key.c_str(),
                           lo, hi, text.c_str()));
  return v;
}

}  // namespace

int TFault::Duration() const {
  // Only a negative value means unset, so an explicit ms=0 stays 0 and does not fall back to the
  // default.
  if (DurationMs >= 0) return DurationMs;
  switch (Kind) {
    case TFaultKind::Split: return 50;
    case TFaultKind::Delay: return 300;
    case TFaultKind::DropLine: return 1000;
    case TFaultKind::Babble: return 2000;
    default: return 0;
  }
}

int TFault::Number() const {
  if (Count >= 0) return Count;
  switch (Kind) {
    case TFaultKind::Split: return 3;
    case TFaultKind::Garbage:
    case TFaultKind::Babble: return 8;
    default: return 0;
  }
}

std::string FaultKindName(TFaultKind kind) {
  for (const TKindName& k : KindNames)
    if (k.Kind == kind) return k.Name;
  return "?";
}

TFault ParseFault(const std::string& text) {
  const std::size_t colon = text.find(':');
  // Without a colon, substr gets npos as its count and takes the whole text as the kind.
  const std::string kind = text.substr(0, colon);
  TFault fault;
  bool found = false;
  for (const TKindName& k : KindNames)
    if (kind == k.Name) {
      fault.Kind = k.Kind;
      found = true;
    }
  if (!found)
    throw Exception(
        Format("fault: unknown kind \"%s\" (silent, checksum, garbage, split, "
               "address, code, delay, drop, babble, gone)",
               kind.c_str()));
  // The npos case needs its own branch: npos + 1 wraps to 0 and would feed the kind itself to the
  // loop as an item. "split:n=3,ms=150" leaves "n=3,ms=150", taken apart as "n=3" and then
  // "ms=150". A key given twice keeps its last value.
  std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string item = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    const std::size_t eq = item.find('=');
    if (eq == std::string::npos) throw Exception(Format("fault: \"%s\" is no key=value", item.c_str()));
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "p") {
      char* end = nullptr;
      fault.Probability = std::strtod(value.c_str(), &end);
      // The range test is written negated so that it also refuses NaN, which strtod accepts and
      // which fails every comparison.
      if (value.empty() || *end != '\0' || !(fault.Probability >= 0 && fault.Probability <= 1))
        throw Exception(Format("fault: \"p\" needs a probability from 0 to 1, not \"%s\"", value.c_str()));
    } else if (key == "n") {
      // The minimum is 1 because Nth 0 means that the rule has no count.
      fault.Nth = static_cast<std::uint64_t>(Number(value, key, 1, INT64_MAX));
    } else if (key == "addr") {
      fault.Address = static_cast<BYTE>(Number(value, key, 2, 255));
    } else if (key == "cmd") {
      char* end = nullptr;
      // Base 16 with or without a 0x prefix: "1E" gives 30.
      const long code = std::strtol(value.c_str(), &end, 16);
      if (value.empty() || *end != '\0' || code < 0 || code > 255)
        throw Exception(Format("fault: \"cmd\" needs a command code 00..FF in hex, not \"%s\"", value.c_str()));
      fault.Command = static_cast<int>(code);
    } else if (key == "ms") {
      fault.DurationMs = static_cast<int>(Number(value, key, 0, 3600000));
    } else if (key == "count") {
      fault.Count = static_cast<int>(Number(value, key, 1, 255));
    } else {
      throw Exception(Format("fault: unknown key \"%s\" (p, n, addr, cmd, ms, count)", key.c_str()));
    }
  }
  // A rule with neither could never hit. An explicit p=0 without n ends here too.
  if (fault.Nth == 0 && fault.Probability == 0)
    throw Exception(Format("fault \"%s\": give n=N or p=P", text.c_str()));
  return fault;
}

void TFaultPlan::Add(const TFault& fault) {
  std::lock_guard<std::mutex> lock(FLock);
  FRules.push_back({fault});
}

// Gone registers answer again after this. The generator is not seeded anew, so later draws
// continue its sequence.
void TFaultPlan::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FRules.clear();
  FGone.clear();
}

bool TFaultPlan::IsGone(BYTE address) {
  std::lock_guard<std::mutex> lock(FLock);
  return FGone.count(address) > 0;
}

TReplyFaults TFaultPlan::Draw(std::uint64_t replyNumber, BYTE address, BYTE command) {
  std::lock_guard<std::mutex> lock(FLock);
  TReplyFaults out;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (TRule& rule : FRules) {
    const TFault& f = rule.Fault;
    // A reply that these two filters turn away neither advances the rule's counter nor takes a
    // random number.
    if (f.Address != 0 && f.Address != address) continue;
    if (f.Command >= 0 && f.Command != command) continue;
    // With a command, n counts the replies that passed this rule's filters: addr=5,cmd=1E,n=2 hits
    // the second reply of register 5 to 1E. With an address alone, n is still the number on the
    // whole line, so the rule hits only if that very reply comes from the address.
    const std::uint64_t number = f.Command >= 0 ? ++rule.Replies : replyNumber;
    // Every probability rule draws for every reply, hit or not, so that one
    // rule's hits do not shift another's sequence.
    const bool drawn = f.Probability > 0 && uniform(FRandom) < f.Probability;
    if (!(f.Nth == number || drawn)) continue;
    out.Names.push_back("fault: " + FaultKindName(f.Kind));
    // Several rules may hit one reply. Delays and garbage add up (300 and 200 ms wait 500), drops
    // and babble keep the larger value (1000 and 400 ms drop for 1000), and the last split
    // replaces an earlier one.
    switch (f.Kind) {
      case TFaultKind::Silent: out.Silent = true; break;
      case TFaultKind::CorruptChecksum: out.CorruptChecksum = true; break;
      case TFaultKind::Garbage: out.GarbageBytes += f.Number(); break;
      case TFaultKind::Split:
        out.SplitChunks = f.Number();
        out.SplitPauseMs = f.Duration();
        break;
      case TFaultKind::OtherAddress: out.OtherAddress = true; break;
      case TFaultKind::OtherCode: out.OtherCode = true; break;
      case TFaultKind::Delay: out.DelayMs += f.Duration(); break;
      case TFaultKind::DropLine: out.DropLineMs = std::max(out.DropLineMs, f.Duration()); break;
      case TFaultKind::Babble:
        out.BabbleMs = std::max(out.BabbleMs, f.Duration());
        out.BabbleBytes = std::max(out.BabbleBytes, f.Number());
        break;
      // Nothing but the name is set in the result, so this reply still goes out; IsGone reports
      // the address from now on.
      case TFaultKind::Gone: FGone.insert(address); break;
    }
  }
  return out;
}

std::string TFaultPlan::Garbage(int count) {
  std::lock_guard<std::mutex> lock(FLock);
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(FRandom() & 0xFF));
  return bytes;
}

}  // namespace EmuFaults
