/*
 * Runs one serial line that several emulated registers share. A worker thread polls the device,
 * cuts incoming bytes into frames, passes each to the register it addresses and queues the answer,
 * and the same thread later writes that queue with its gaps, faults and pacing. Callers on other
 * threads touch the shared state under one mutex and wake the thread through an eventfd. A
 * register's own petrol request takes the opposite path: the caller queues it and sleeps on a
 * condition variable until the thread matches the PC's reply to it. TEmulator itself only locks
 * and forwards.
 */
#include "emulator/Emulator.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "driver/link/CRC.h"
#include "driver/link/untECR.h"
#include "emulator/EmuLine.h"
#include "emulator/EmuRegister.h"
#include "platform/SysUtils.h"

namespace Emulator {

using Clock = std::chrono::steady_clock;
using EmuLog::NowMs;
using EmuRegister::TRegister;
using untECR::TRawFrame;

namespace {

constexpr BYTE FrameTypeRequest = untECR::FrameTypeRequest;
constexpr BYTE FrameTypeReply = untECR::FrameTypeReply;
// A write the line does not take for this long is given up (nobody reads
// the slave).
constexpr auto StuckWriteLimit = std::chrono::seconds(2);

// True for the bytes that stuffing turns into two on the wire.
bool Special(BYTE b) { return b == untECR::FrameStart || b == untECR::FrameEscape; }

// The wire bytes of a frame whose checksum is wrong, and that checksum. The
// stuffed checksum at the end of a good frame is replaced by another value
// whose bytes need no stuffing.
std::string CorruptChecksum(const std::string& block, WORD& checksum) {
  const WORD good = CRC::GetCRC(block);
  std::string wire = untECR::StuffFrame(block);
  // A checksum takes two wire bytes plus one for each that had to be escaped, so with one escaped
  // byte three are cut off.
  const std::size_t tail =
      2 + (Special(static_cast<BYTE>(good & 0xFF)) ? 1 : 0) + (Special(static_cast<BYTE>(good >> 8)) ? 1 : 0);
  wire.resize(wire.size() - tail);
  // The XOR changes both bytes: 0x1234 becomes 0x486E. If either result would need stuffing, the
  // loop steps both bytes on until neither does.
  WORD bad = static_cast<WORD>(good ^ 0x5A5A);
  while (Special(static_cast<BYTE>(bad & 0xFF)) || Special(static_cast<BYTE>(bad >> 8)) || bad == good)
    bad = static_cast<WORD>(bad + 0x0101);
  wire.push_back(static_cast<char>(bad & 0xFF));
  wire.push_back(static_cast<char>(bad >> 8));
  checksum = bad;
  return wire;
}

// The code of "another command" for a stale reply.
char OtherCode(char code) { return static_cast<char>(static_cast<BYTE>(code) == 0x11 ? 0x13 : 0x11); }

// Leaves TimeMs alone, so Emit stamps the record when the frame starts to go out and not when it
// was queued.
EmuLog::TLogRecord FrameRecord(EmuLog::TDirection direction, BYTE destination, BYTE source, BYTE type,
                               BYTE n1, BYTE n2, const std::string& data, WORD checksum, bool ok,
                               const std::string& note) {
  EmuLog::TLogRecord r;
  r.Kind = EmuLog::TRecordKind::Frame;
  r.Direction = direction;
  r.Destination = destination;
  r.Source = source;
  r.Type = type;
  r.N1 = n1;
  r.N2 = n2;
  r.Data = data;
  r.Checksum = checksum;
  r.ChecksumOk = ok;
  r.Note = note;
  return r;
}

EmuLog::TLogRecord EventRecord(const std::string& text,
                               EmuLog::TDirection direction = EmuLog::TDirection::Sent) {
  EmuLog::TLogRecord r;
  r.Kind = EmuLog::TRecordKind::Event;
  r.Direction = direction;
  r.Note = text;
  return r;
}

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
  return s;
}

}  // namespace

// Methods that do not lock for themselves, such as Find, Emit, QueueReply and WriteDue, expect the
// caller to hold Lock.
class TEmulator::TImpl {
public:
  // The other members are built from Options, not from the moved-from parameter, so Options must
  // stay declared before them.
  explicit TImpl(TOptions options)
      : Options(std::move(options)),
        Log(Options.LogCapacity),
        Faults(Options.Seed),
        Line(Options.DevicePath, Options.Listen),
        Pace(Options.Pace) {
    // A network port is neither a device to attach to nor a path to link to.
    if (!Options.Listen.empty() && !(Options.DevicePath.empty() && Options.LinkPath.empty()))
      throw Exception("--listen goes with neither --device nor --link");
    // Called from inside Feed. Frames are only collected here; ReadLine handles them once Feed has
    // returned.
    Receiver.OnFrame = [this](const TRawFrame& frame) { ReceivedFrames.push_back(frame); };
    Receiver.OnError = [this](BYTE) {
      Emit(EventRecord("bad escape sequence, frame dropped", EmuLog::TDirection::Received));
    };
    // Non-blocking, so neither a wake nor the read that clears it can stall. A failure is kept as
    // a negative descriptor and raised by Start.
    WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~TImpl() {
    // The thread polls WakeFd until it is joined, so the descriptor is closed after Stop.
    Stop();
    if (WakeFd >= 0) close(WakeFd);
  }

  // ---- Public operations (any thread) ----

  void AddRegister(BYTE address, EmuState::TState state) {
    // The type caps the address at 255, so this refuses just 0 and 1.
    if (address < 2) throw Exception(Format("register address %u is outside 2..255", address));
    std::lock_guard<std::mutex> lock(Lock);
    if (Registers.count(address))
      throw Exception(Format("a register with address %u is already on the line", address));
    // The map key decides: an address carried in by the state is overwritten, so the two cannot
    // differ.
    state.Address = address;
    Registers[address] = std::make_unique<TRegister>(std::move(state));
  }

  // The reference outlives the lock, because registers are held by pointer and are not removed
  // while the emulator exists.
  TRegister& Find(BYTE address) {
    auto it = Registers.find(address);
    if (it == Registers.end()) throw Exception(Format("no register has the address %u", address));
    return *it->second;
  }

  void Start() {
    std::lock_guard<std::mutex> lock(Lock);
    if (Thread.joinable()) return;
    if (WakeFd < 0) throw Exception("eventfd failed");
    // Opened on the caller's thread, so a failure reaches the caller as an exception. Failed
    // reopenings later on are only logged and retried.
    OpenLine();
    // An earlier Stop leaves the flag set; the new thread would end at once without this.
    StopFlag = false;
    Thread = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      // Lock is given up before the join: the thread needs it to see StopFlag and leave its loop.
      std::lock_guard<std::mutex> lock(Lock);
      if (!Thread.joinable()) return;
      StopFlag = true;
    }
    Wake();
    PetrolChanged.notify_all();
    Thread.join();
    std::lock_guard<std::mutex> lock(Lock);
    CloseLine("line closed");
    // Output left from this run must not go out after the next Start.
    Out.clear();
    ItemStarted = false;
    ReopenAt.reset();
    Binding.Unbind();
    Link.Remove();
    FlushRecordsLocked();
  }

  void DropLine(int downMs) {
    {
      std::lock_guard<std::mutex> lock(Lock);
      // Negative times become 0, since -1 means that no drop is wanted. With 0 the line closes and
      // is reopened in the same pass of Run.
      DropRequestMs = std::max(0, downMs);
    }
    Wake();
  }

  std::optional<TPetrolReply> SendPetrol(BYTE address, const std::string& payload,
                                         const TPetrolOptions& options) {
    // The first byte is the code by which the reply is recognised, so an empty payload cannot be
    // sent.
    if (payload.empty() || payload.size() > untECR::MaxDataLength)
      throw Exception(Format("a petrol request needs 1 to 255 bytes, not %zu", payload.size()));
    std::optional<TPetrolReply> reply = SendPetrolOnce(address, payload, options);
    // The second try draws new sequence numbers, and its N2 comes from the reply just received.
    // Transmissions are added up: 2 before and 1 now give 3. If the second try stays unanswered
    // the caller gets nothing, although the first had a reply.
    if (reply && options.Resync && reply->Result == 0xCC) {
      const int before = reply->Transmissions;
      reply = SendPetrolOnce(address, payload, options);
      if (reply) reply->Transmissions += before;
    }
    return reply;
  }

  bool Running() const { return Thread.joinable(); }
  std::string PortPath() const { return Line.PortPath(); }

  // ---- State shared with the line's thread, under Lock ----

  TOptions Options;
  EmuLog::TLog Log;
  EmuFaults::TFaultPlan Faults;
  mutable std::mutex Lock;
  // Ordered by address, so begin() is the lowest one; that register sets the speed of the device.
  std::map<BYTE, std::unique_ptr<TRegister>> Registers;
  EmuLine::TLine Line;
  // Atomic because SetPace and RepliesSent reach Pace and ReplyCount without taking Lock.
  std::atomic<bool> Pace;
  std::atomic<std::uint64_t> ReplyCount{0};

private:
  // One piece of output, written when the piece before it has gone out and
  // GapMs more have passed, and not before NotBefore.
  struct TOutItem {
    // Wire bytes, already stuffed.
    std::string Bytes;
    // Counted from the end of the item before, so it adds to that item's transmission time.
    int GapMs = 0;
    Clock::time_point NotBefore{};
    std::optional<EmuLog::TLogRecord> Record;  // logged when the item starts
    int DropMs = -1;                           // >= 0: the line drops for that long instead
    int Rate = 0;                              // bit/s for pacing
    int SetRate = 0;  // > 0: the device changes to that speed (after the reply before it)
  };

  // A petrol request waiting for the PC's reply, which names the request's
  // number as its own N1: a late reply to an earlier request of the same
  // code is not this one's.
  struct TWaiter {
    // The register that sent the request, which the PC's reply names as its destination.
    BYTE Address;
    BYTE Code;
    BYTE N1;
    // Empty until a reply matches; the first match is kept.
    std::optional<TRawFrame> Reply;
  };

  void Wake() {
    const std::uint64_t one = 1;
    // The result can be ignored: a write fails for a full counter only when the descriptor is
    // readable anyway. Several wakes before one poll merge into one.
    [[maybe_unused]] ssize_t n = write(WakeFd, &one, sizeof one);
  }

  // The record is in the log at once; the user's callback gets it later,
  // outside the lock (it may be slow).
  void Emit(EmuLog::TLogRecord record) {
    if (record.TimeMs == 0) record.TimeMs = NowMs();
    Log.Add(record);
    // Nothing is queued without a callback, which is why the flush methods call OnRecord
    // unchecked.
    if (Options.OnRecord) PendingRecords.push_back(std::move(record));
  }

  void FlushRecords(std::unique_lock<std::mutex>& lock) {
    std::vector<EmuLog::TLogRecord> records;
    // The list is swapped out first, because other threads may add records while the callbacks run
    // unlocked. Shared state may have changed by the time this returns.
    records.swap(PendingRecords);
    lock.unlock();
    for (const EmuLog::TLogRecord& r : records) Options.OnRecord(r);
    lock.lock();
  }
  // For Stop, after the join, when no thread is left to deliver the last records.
  void FlushRecordsLocked() {
    for (const EmuLog::TLogRecord& r : PendingRecords) Options.OnRecord(r);
    PendingRecords.clear();
  }

  int FirstRate() const {
    // With no register yet, code 3 is used, the same as a new TPort has.
    return Registers.empty() ? EmuState::BaudCodeToRate(3) : Registers.begin()->second->LineRate();
  }

  void OpenLine() {
    Line.Open(FirstRate());
    try {
      // The path exists only once the line is open. If the binding or the link fails, the line is
      // closed again so that it is never left open without its name.
      if (Options.BindCom > 0) Binding.Bind(Options.BindCom, Line.PortPath());
      if (!Options.LinkPath.empty()) Link.Point(Options.LinkPath, Line.PortPath());
    } catch (...) {
      Line.Close();
      throw;
    }
    // Taken at opening, so that the first bytes at an unchanged speed are not reported as a
    // change.
    LastObservedRate = Line.ObservedRate();
    Emit(EventRecord("line open: " + Line.PortPath()));
  }

  void CloseLine(const std::string& why) {
    if (!Line.IsOpen()) return;
    Line.Close();
    // Forgets a half-received frame; otherwise the first bytes after reopening would be joined to
    // it.
    Receiver.Reset();
    Emit(EventRecord(why));
  }

  // ---- The line's thread ----

  void Run() {
    // Lock is held for the whole pass except during the callbacks and the poll, and those are the
    // moments when callers get in.
    std::unique_lock<std::mutex> lock(Lock);
    while (!StopFlag) {
      const Clock::time_point now = Clock::now();
      if (DropRequestMs >= 0) {
        DropFor(DropRequestMs, now);
        DropRequestMs = -1;
      }
      if (!Line.IsOpen() && ReopenAt && now >= *ReopenAt) {
        ReopenAt.reset();
        try {
          OpenLine();
        } catch (const std::exception& e) {
          Emit(EventRecord(std::string("line cannot be reopened: ") + e.what()));
          ReopenAt = now + std::chrono::seconds(1);
        }
      }
      std::optional<Clock::time_point> wakeAt = WriteDue(now);
      // Looked at after WriteDue, which may itself have dropped the line and set ReopenAt. The
      // earlier of the two times ends the poll.
      if (ReopenAt && (!wakeAt || *ReopenAt < *wakeAt)) wakeAt = ReopenAt;
      FlushRecords(lock);
      if (StopFlag) break;

      pollfd fds[2] = {{WakeFd, POLLIN, 0},
                       {Line.Fd(), static_cast<short>(POLLIN | (WriteBlocked ? POLLOUT : 0)), 0}};
      const nfds_t count = Line.IsOpen() ? 2 : 1;
      int timeout = -1;
      if (wakeAt) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(*wakeAt - Clock::now()).count();
        // Rounded up to whole milliseconds: 2300 microseconds give 3. Rounding down would make the
        // loop spin through the last fraction before the time is due.
        timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
      }
      lock.unlock();
      const int ready = poll(fds, count, timeout);
      lock.lock();
      // A timeout or an interrupted poll needs nothing here; the next pass does whatever is due.
      if (ready <= 0) continue;
      if (fds[0].revents & POLLIN) {
        std::uint64_t value;
        // Resets the counter; until then every poll would return immediately.
        [[maybe_unused]] ssize_t n = read(WakeFd, &value, sizeof value);
      }
      if (count == 2 && Line.IsOpen() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) ReadLine();
    }
    FlushRecords(lock);
  }

  // All queued output is lost with the line. Because this empties Out, a caller holding a
  // reference to its front item must not use it afterwards.
  void DropFor(int downMs, Clock::time_point now) {
    CloseLine(Format("line dropped for %d ms", downMs));
    Out.clear();
    ItemStarted = false;
    WriteBlocked = false;
    ReopenAt = now + std::chrono::milliseconds(downMs);
  }

  void ReadLine() {
    std::string data;
    const EmuLine::TLine::TRead result = Line.Read(data);
    if (result == EmuLine::TLine::TRead::Hangup) {
      // A device that went away: try again in a second.
      DropFor(1000, Clock::now());
      return;
    }
    // Every configuration of the PC's side is reported; without EXTPROC
    // (the PC cleared it) a changed speed still shows with the next bytes.
    const int rate = Line.ObservedRate();
    if (result == EmuLine::TLine::TRead::Settings ||
        (result == EmuLine::TLine::TRead::Data && rate != LastObservedRate)) {
      Emit(EventRecord(Format("PC's side set to %d baud", rate), EmuLog::TDirection::Received));
      LastObservedRate = rate;
    }
    if (result != EmuLine::TLine::TRead::Data) return;
    // Registers at another speed than the PC's see noise, not frames.
    std::vector<TRegister*> hearing;
    // A rate of 0 is heard by every register. With CheckSpeed on and the PC at 9600, a register at
    // 4800 is left out.
    for (auto& [address, reg] : Registers)
      if (!Options.CheckSpeed || rate == 0 || reg->LineRate() == rate) hearing.push_back(reg.get());
    if (hearing.empty()) {
      EmuLog::TLogRecord r;
      r.Kind = EmuLog::TRecordKind::Bytes;
      r.Direction = EmuLog::TDirection::Received;
      r.Data = data;
      r.Note = Format("ignored: PC at %d baud, no register at that speed", rate);
      Emit(std::move(r));
      // Bytes from before the mismatch must not be completed by later ones into a frame.
      Receiver.Reset();
      return;
    }
    Receiver.Feed(data);
    std::vector<TRawFrame> frames;
    frames.swap(ReceivedFrames);
    // The hearing list was made for this whole read, so a command that changes a register's speed
    // affects who hears from the next read on.
    for (const TRawFrame& f : frames) HandleFrame(f, hearing);
  }

  void HandleFrame(const TRawFrame& f, const std::vector<TRegister*>& hearing) {
    std::string note = f.ChecksumOk && f.Data.empty() ? "empty, dropped" : "";
    // Captures note by reference, so text set further down still gets into the record.
    const auto logReceived = [&] {
      Emit(FrameRecord(EmuLog::TDirection::Received, f.Destination, f.Source, f.Type, f.N1, f.N2, f.Data,
                       f.Checksum, f.ChecksumOk, note));
    };
    // A damaged or empty frame is logged and gets no reply. The code below relies on this when it
    // reads Data[0].
    if (!f.ChecksumOk || f.Data.empty()) return logReceived();
    if (f.IsReply()) {
      logReceived();
      return DeliverPetrolReply(f);
    }
    if (f.Destination == untECR::BroadcastAddress && static_cast<BYTE>(f.Data[0]) == EmuRegister::cmdSearch) {
      logReceived();
      // Every register answers, one after the other.
      bool first = true;
      for (TRegister* reg : hearing) {
        if (Faults.IsGone(reg->Address())) continue;
        // Execute, not Answer: a repeated search is carried out afresh and not taken for a
        // retransmission.
        const std::string reply = reg->Execute(f.Data);
        QueueReply(*reg, f.Source, f.N1, f.N2, reply, "search answer", first ? 0 : Options.SearchStaggerMs);
        // Cleared only after a register has answered, so one that is gone does not use up the
        // first place without a gap.
        first = false;
      }
      return;
    }
    const auto addressed = std::find_if(hearing.begin(), hearing.end(),
                                        [&](TRegister* reg) { return reg->Address() == f.Destination; });
    // Nobody at this speed has the address: the frame is logged and the PC is left to time out.
    if (addressed == hearing.end()) return logReceived();
    TRegister& reg = **addressed;
    if (Faults.IsGone(reg.Address())) {
      note = "ignored: register gone (fault)";
      return logReceived();
    }
    // Read before Answer, since the command may change the port's speed.
    const int rateBefore = reg.LineRate();
    const EmuRegister::TAnswer answer = reg.Answer(f.Source, f.N1, f.N2, f.Data);
    if (answer.Repeated) note = "retransmission";
    logReceived();
    QueueReply(reg, f.Source, answer.N1, answer.N2, answer.Data, answer.Repeated ? "repeated reply" : "", 0);
    if (reg.LineRate() != rateBefore) {
      Emit(EventRecord(Format("register %u now at %d baud", reg.Address(), reg.LineRate())));
      // Queued behind the reply, so the device changes speed only after the reply has been
      // written. Only the lowest address does this, as in FirstRate.
      if (!Line.IsPseudoTerminal() && &reg == Registers.begin()->second.get()) {
        TOutItem speed;
        speed.SetRate = reg.LineRate();
        Out.push_back(std::move(speed));
      }
    }
  }

  // The highest address no register uses: with 2 and 255 taken it is 254. Gives 0 when 2..255 are
  // all in use.
  BYTE FreeAddress() const {
    for (int a = 255; a >= 2; --a)
      if (!Registers.count(static_cast<BYTE>(a))) return static_cast<BYTE>(a);
    return 0;
  }

  void QueueReply(TRegister& reg, BYTE destination, BYTE n1, BYTE n2, std::string payload,
                  const std::string& note, int gapMs) {
    // Withheld replies and those replaced by a line drop are counted too, and faults are drawn by
    // this number.
    const std::uint64_t number = ++ReplyCount;
    const EmuFaults::TReplyFaults faults = Faults.Draw(number, reg.Address(), payload.empty() ? BYTE{0} : static_cast<BYTE>(payload[0]));
    std::vector<std::string> notes = faults.Names;
    if (!note.empty()) notes.insert(notes.begin(), note);
    const Clock::time_point notBefore = Clock::now() + std::chrono::milliseconds(faults.DelayMs);
    // The drop takes the reply's place in the queue, so output queued earlier still goes out
    // first.
    if (faults.DropLineMs > 0) {
      TOutItem drop;
      drop.DropMs = faults.DropLineMs;
      drop.NotBefore = notBefore;
      Out.push_back(std::move(drop));
      return;
    }
    if (faults.BabbleMs > 0) QueueBabble(faults, notBefore, reg.LineRate());
    if (faults.Silent || faults.BabbleMs > 0) {
      Emit(EventRecord(Format("reply of %u withheld (%s)", reg.Address(), Join(notes).c_str())));
      return;
    }
    const BYTE source = faults.OtherAddress ? FreeAddress() : reg.Address();
    // Changed before the block is built, so the frame's checksum fits the altered code.
    if (faults.OtherCode) payload[0] = OtherCode(payload[0]);
    const std::string block = untECR::BuildBlock(destination, source, FrameTypeReply, n1, n2, payload);
    WORD checksum = CRC::GetCRC(block);
    const std::string wire =
        faults.CorruptChecksum ? CorruptChecksum(block, checksum) : untECR::StuffFrame(block);
    const int rate = reg.LineRate();
    if (faults.GarbageBytes > 0) {
      TOutItem garbage;
      garbage.Bytes = Faults.Garbage(faults.GarbageBytes);
      garbage.GapMs = gapMs;
      garbage.NotBefore = notBefore;
      garbage.Rate = rate;
      EmuLog::TLogRecord r;
      r.Kind = EmuLog::TRecordKind::Bytes;
      r.Direction = EmuLog::TDirection::Sent;
      r.Data = garbage.Bytes;
      r.Note = "fault: garbage";
      garbage.Record = std::move(r);
      Out.push_back(std::move(garbage));
      // The garbage has used the gap; the reply follows it directly.
      gapMs = 0;
    }
    // At least one chunk and none of them empty. Ten bytes in 3 chunks are cut at 3 and 6, giving
    // 3, 3 and 4 bytes.
    const std::size_t chunks = std::clamp<std::size_t>(faults.SplitChunks, 1, wire.size());
    for (std::size_t i = 0; i < chunks; ++i) {
      TOutItem item;
      const std::size_t from = wire.size() * i / chunks, to = wire.size() * (i + 1) / chunks;
      item.Bytes = wire.substr(from, to - from);
      item.GapMs = i == 0 ? gapMs : faults.SplitPauseMs;
      item.NotBefore = notBefore;
      item.Rate = rate;
      // Only the first chunk carries the record, so a split frame is logged once.
      if (i == 0)
        item.Record = FrameRecord(EmuLog::TDirection::Sent, destination, source, FrameTypeReply, n1, n2,
                                  payload, checksum, !faults.CorruptChecksum, Join(notes));
      Out.push_back(std::move(item));
    }
  }

  // Noise that never leaves the line silent for the PC's 100 ms: a chunk
  // every 10 ms for the fault's time, logged once.
  void QueueBabble(const EmuFaults::TReplyFaults& faults, Clock::time_point notBefore, int rate) {
    constexpr int ChunkMs = 10;
    // A started step counts in full: 25 ms give chunks at 0, 10 and 20.
    for (int elapsed = 0; elapsed < faults.BabbleMs; elapsed += ChunkMs) {
      TOutItem chunk;
      chunk.Bytes = Faults.Garbage(faults.BabbleBytes);
      chunk.GapMs = elapsed == 0 ? 0 : ChunkMs;
      chunk.NotBefore = notBefore;
      chunk.Rate = rate;
      if (elapsed == 0) {
        EmuLog::TLogRecord r;
        r.Kind = EmuLog::TRecordKind::Bytes;
        r.Direction = EmuLog::TDirection::Sent;
        r.Data = chunk.Bytes;
        r.Note = Format("fault: babble for %d ms", faults.BabbleMs);
        chunk.Record = std::move(r);
      }
      Out.push_back(std::move(chunk));
    }
  }

  // Queues a request frame of a register (caller's thread, under Lock).
  void QueueRequest(TRegister& reg, BYTE n1, BYTE n2, const std::string& payload, const std::string& note) {
    const std::string block =
        untECR::BuildBlock(untECR::PCAddress, reg.Address(), FrameTypeRequest, n1, n2, payload);
    TOutItem item;
    item.Bytes = untECR::StuffFrame(block);
    item.Rate = reg.LineRate();
    item.Record = FrameRecord(EmuLog::TDirection::Sent, untECR::PCAddress, reg.Address(), FrameTypeRequest,
                              n1, n2, payload, CRC::GetCRC(block), true, note);
    // Goes behind output already waiting. The caller has to call Wake, or the thread may sleep on
    // without seeing it.
    Out.push_back(std::move(item));
  }

  // Writes what is due; the time of the next piece when something waits.
  std::optional<Clock::time_point> WriteDue(Clock::time_point now) {
    WriteBlocked = false;
    while (!Out.empty()) {
      TOutItem& item = Out.front();
      if (!ItemStarted) {
        // The later of the two limits counts: with the last item finished at 1000 ms, a gap of 20
        // and NotBefore at 1050, this one starts at 1050.
        const Clock::time_point due =
            std::max(LastFinish + std::chrono::milliseconds(item.GapMs), item.NotBefore);
        if (now < due) return due;
        // Logging and the start time belong to the first visit; later passes resume the same item
        // at ItemWritten.
        ItemStarted = true;
        ItemStart = now;
        ItemWritten = 0;
        if (item.Record) Emit(*item.Record);
        if (item.DropMs >= 0) {
          // Empties Out, this item included, so FinishItem must not follow and LastFinish is set
          // by hand.
          DropFor(item.DropMs, now);
          LastFinish = now;
          return std::nullopt;
        }
        if (item.SetRate > 0) {
          Line.SetRate(item.SetRate);
          FinishItem(now);
          continue;
        }
      }
      // Output that falls due while the line is down is discarded, not saved for the reopening.
      if (!Line.IsOpen()) {
        FinishItem(now);
        continue;
      }
      std::size_t allowed = item.Bytes.size();
      const bool paced = Pace && item.Rate > 0;
      // Ten bits per byte, with start and stop bit: about 2083 microseconds at 4800 bit/s.
      const double byteMicros = paced ? 10e6 / item.Rate : 0;
      if (paced) {
        const double elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - ItemStart).count();
        // The extra one lets the first byte go at once. At 4800, 5000 microseconds after the
        // start, 2 + 1 = 3 bytes are allowed.
        allowed = std::min(allowed, static_cast<std::size_t>(elapsed / byteMicros) + 1);
      }
      std::size_t written = 0;
      try {
        written =
            allowed > ItemWritten ? Line.Write(item.Bytes.data() + ItemWritten, allowed - ItemWritten) : 0;
      } catch (const std::exception& e) {
        Emit(EventRecord(std::string("write failed: ") + e.what()));
        DropFor(1000, now);
        return std::nullopt;
      }
      ItemWritten += written;
      if (ItemWritten == item.Bytes.size()) {
        // The last byte is handed over before its time on the wire has passed, so the end is
        // computed from the length: 10 bytes at 4800 end about 20.8 ms after the start. The next
        // gap counts from there.
        const Clock::time_point end =
            paced ? ItemStart +
                        std::chrono::microseconds(static_cast<long long>(byteMicros * item.Bytes.size()))
                  : now;
        FinishItem(std::max(now, end));
        continue;
      }
      if (ItemWritten < allowed) {
        // The line is full: wait until it takes more, but not for ever.
        if (now - ItemStart > StuckWriteLimit) {
          Emit(EventRecord(
              Format("nobody reads the line: %zu bytes dropped", item.Bytes.size() - ItemWritten)));
          FinishItem(now);
          continue;
        }
        WriteBlocked = true;
        // Comes back even if the line never turns writable, so that the limit above is tested.
        return now + std::chrono::milliseconds(50);
      }
      // Reached only when pacing holds bytes back: the time at which the next byte may go, 6250
      // microseconds after the start once 3 are out at 4800.
      return ItemStart + std::chrono::microseconds(static_cast<long long>(byteMicros * ItemWritten));
    }
    return std::nullopt;
  }

  // Removes the front item, so references to it end here. The end may lie in the future when the
  // item was paced.
  void FinishItem(Clock::time_point end) {
    Out.pop_front();
    ItemStarted = false;
    LastFinish = end;
  }

  void DeliverPetrolReply(const TRawFrame& f) {
    for (TWaiter* w : Waiters) {
      // A waiter that has its reply is passed over, so a second copy of that reply changes
      // nothing. A reply that fits no waiter is just logged.
      if (w->Reply || w->Address != f.Destination || static_cast<BYTE>(f.Data[0]) != w->Code || f.N1 != w->N1)
        continue;
      w->Reply = f;
      Find(w->Address).PetrolReplyReceived(f.N2);
      // All senders wait on the same condition, so all are woken and each checks its own waiter.
      PetrolChanged.notify_all();
      return;
    }
  }

  std::optional<TPetrolReply> SendPetrolOnce(BYTE address, const std::string& payload,
                                             const TPetrolOptions& options) {
    std::unique_lock<std::mutex> lock(Lock);
    if (!Thread.joinable()) throw Exception("the emulator is not running");
    TRegister& reg = Find(address);
    BYTE n1 = 0, n2 = 0;
    // Drawn once for all transmissions, so a late answer to the first one still matches after a
    // repeat.
    reg.NextPetrolNumbers(n1, n2);
    TWaiter waiter{address, static_cast<BYTE>(payload[0]), n1, std::nullopt};
    // The list points into this stack frame; the waiter has to be removed before the function
    // returns.
    Waiters.push_back(&waiter);
    const int attempts = std::max(1, options.RepeatCount);
    int sent = 0;
    while (sent < attempts && !waiter.Reply && !StopFlag) {
      QueueRequest(reg, n1, n2, payload, sent == 0 ? "petrol request" : "petrol request repeated");
      ++sent;
      Wake();
      // Gives up Lock while waiting, which lets the thread send and receive. The time runs from
      // queueing, so 3 attempts of 1000 ms give up after about 3 s.
      PetrolChanged.wait_for(lock, std::chrono::milliseconds(options.TimeoutMs),
                             [&] { return waiter.Reply.has_value() || StopFlag; });
    }
    Waiters.remove(&waiter);
    if (!waiter.Reply) {
      Emit(EventRecord(Format("petrol request 0x%02X of %u unanswered after %d transmissions",
                              static_cast<BYTE>(payload[0]), address, sent)));
      // Lets the thread pass the new record to the callback without waiting for other traffic.
      Wake();
      return std::nullopt;
    }
    TPetrolReply reply = DecodePetrolReply(waiter.Reply->Data);
    reply.Transmissions = sent;
    reply.N1 = waiter.Reply->N1;
    reply.N2 = waiter.Reply->N2;
    Emit(EventRecord("petrol reply: " + EmuPetrol::FormatPetrolReply(reply), EmuLog::TDirection::Received));
    Wake();
    return reply;
  }

  EmuLine::TPortBinding Binding;
  EmuLine::TPortLink Link;
  untECR::TFrameReceiver Receiver;
  std::vector<TRawFrame> ReceivedFrames;
  std::vector<EmuLog::TLogRecord> PendingRecords;
  std::thread Thread;
  bool StopFlag = false;
  int WakeFd = -1;
  // -1 when no drop is asked for.
  int DropRequestMs = -1;
  int LastObservedRate = 0;
  // Set while the line is down and due to come back; empty after Stop.
  std::optional<Clock::time_point> ReopenAt;
  std::deque<TOutItem> Out;
  bool ItemStarted = false;
  bool WriteBlocked = false;
  Clock::time_point ItemStart{};
  // Starts at the clock's epoch, so the first item without a NotBefore is due immediately.
  Clock::time_point LastFinish{};
  std::size_t ItemWritten = 0;
  std::list<TWaiter*> Waiters;
  std::condition_variable PetrolChanged;
};

// ---- TEmulator --------------------------------------------------------------

TEmulator::TEmulator(TOptions options) : FImpl(std::make_unique<TImpl>(std::move(options))) {}

// Defined here because the unique_ptr can only destroy TImpl where its full definition is known.
TEmulator::~TEmulator() = default;

void TEmulator::AddRegister(BYTE address, EmuState::TState state) {
  FImpl->AddRegister(address, std::move(state));
}

std::vector<BYTE> TEmulator::Addresses() const {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  std::vector<BYTE> out;
  for (const auto& entry : FImpl->Registers) out.push_back(entry.first);
  return out;
}

EmuState::TState TEmulator::State(BYTE address) const {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  // Returns a copy, so the caller can read it while the line goes on.
  return FImpl->Find(address).State();
}

void TEmulator::ModifyState(BYTE address, const std::function<void(EmuState::TState& state)>& change) {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  EmuState::TState& state = FImpl->Find(address).State();
  // Runs under Lock, which is not recursive: the function must not call back into emulator methods
  // that take it.
  change(state);
  // Puts the address back if the change altered it, since the map is keyed by it.
  state.Address = address;
}

void TEmulator::Start() { FImpl->Start(); }
void TEmulator::Stop() { FImpl->Stop(); }

bool TEmulator::Running() const {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  return FImpl->Running();
}

std::string TEmulator::PortPath() const {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  return FImpl->PortPath();
}

void TEmulator::DropLine(int downMs) { FImpl->DropLine(downMs); }

bool TEmulator::LineUp() const {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  return FImpl->Line.IsOpen();
}

void TEmulator::AddFault(const TFault& fault) { FImpl->Faults.Add(fault); }
void TEmulator::ClearFaults() { FImpl->Faults.Clear(); }
void TEmulator::SetPace(bool pace) { FImpl->Pace = pace; }
std::uint64_t TEmulator::RepliesSent() const { return FImpl->ReplyCount; }

std::optional<TPetrolReply> TEmulator::SendPetrolRequest(BYTE address, TPetrolKind kind,
                                                         const nlohmann::json& fields,
                                                         const TPetrolOptions& options) {
  std::string payload;
  {
    // Held just for encoding, which reads the register's state; SendPetrol takes the same mutex
    // itself.
    std::lock_guard<std::mutex> lock(FImpl->Lock);
    const EmuState::TState& state = FImpl->Find(address).State();
    payload = EncodePetrolRequest(kind, fields, &state);
  }
  return FImpl->SendPetrol(address, payload, options);
}

std::optional<TPetrolReply> TEmulator::SendPetrolRaw(BYTE address, const std::string& payload,
                                                     const TPetrolOptions& options) {
  return FImpl->SendPetrol(address, payload, options);
}

std::vector<TLogRecord> TEmulator::Records() const { return FImpl->Log.Records(); }
void TEmulator::ClearRecords() { FImpl->Log.Clear(); }

bool TEmulator::WaitForRecords(const std::function<bool(const std::vector<TLogRecord>& records)>& done,
                               int timeoutMs) const {
  // Waits on the log without holding Lock, so the thread can go on adding records.
  return FImpl->Log.WaitFor(done, timeoutMs);
}

}  // namespace Emulator
