/*
 * Encodes payloads into stuffed, checksummed frames, decodes incoming bytes, and numbers the
 * exchange per ECR address with counters mirrored to a file. Outgoing data passes from TECR::Send
 * through EncodeFrame to OnSendBytes. Incoming bytes pass from TECR::Feed through the receiver
 * state machine to TECR::FrameReceived, which judges the frame, updates the counters and only then
 * calls OnFrame. Sending itself changes no counter. The receiver holds a partial frame without a
 * lock, so Feed calls must not overlap, while the atomic counters may be read from another thread.
 */
#include "driver/link/untECR.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>

#include <mutex>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "driver/link/CRC.h"
#include "platform/Module.h"
#include "platform/SysUtils.h"
#ifdef _WIN32
#include "platform/win/Win32.h"
#endif

namespace untECR {

// ---- Pure codec -----------------------------------------------------------

std::string BuildBlock(BYTE destination, BYTE source, BYTE type, BYTE n1, BYTE n2,
                       const std::string& data) {
  // The length travels in one byte: without this check a payload of 256 bytes would be announced
  // as 0.
  if (data.size() > MaxDataLength)
    throw Exception(Format("Invalid data length: %d", static_cast<int>(data.size())));
  std::string block;
  block.reserve(6 + data.size());
  for (BYTE b : {destination, source, type, n1, n2, static_cast<BYTE>(data.size())})
    block.push_back(static_cast<char>(b));
  return block + data;
}

std::string StuffFrame(const std::string& block) {
  // The checksum covers the unstuffed block without the start byte, which is what the receiver
  // collects in FBlock.
  const WORD crc = CRC::GetCRC(block);
  std::string frame(1, static_cast<char>(FrameStart));
  // Worst case, every byte escaped: a full block of 6 + 255 bytes gives 2 * 263 + 1 = 527.
  frame.reserve(2 * (block.size() + 2) + 1);
  auto put = [&frame](BYTE b) {
    if (b == FrameStart || b == FrameEscape) {
      frame.push_back(static_cast<char>(FrameEscape));
      b = static_cast<BYTE>(b + 0x20);  // 7E -> 9E, 7D -> 9D
    }
    frame.push_back(static_cast<char>(b));
  };
  for (char c : block) put(static_cast<BYTE>(c));
  // The checksum bytes can equal 0x7E or 0x7D as well, so they are stuffed like the rest.
  put(static_cast<BYTE>(crc & 0xFF));
  put(static_cast<BYTE>(crc >> 8));
  return frame;
}

std::string EncodeFrame(BYTE destination, BYTE source, BYTE type, BYTE n1, BYTE n2,
                        const std::string& data) {
  return StuffFrame(BuildBlock(destination, source, type, n1, n2, data));
}

void TFrameReceiver::Reset() {
  FState = rsIdle;
  FEscape = false;
  FBlock.clear();
}

void TFrameReceiver::Feed(const std::string& bytes) {
  for (char c : bytes) Feed(static_cast<BYTE>(c));
}

void TFrameReceiver::Feed(BYTE b) {
  // Stuffing keeps 0x7E out of a frame's body, so this byte restarts reception in any state, even
  // after an escape; an unfinished frame is dropped without a report.
  if (b == FrameStart) {
    FState = rsDestination;
    FEscape = false;
    FBlock.clear();
    return;
  }
  if (FState == rsIdle) return;
  if (FEscape) {
    FEscape = false;
    if (b == 0x9D || b == 0x9E) {
      DataByte(static_cast<BYTE>(b - 0x20));
    } else {
      // A damaged frame cannot be trusted even if its checksum happened to fit.
      FState = rsIdle;
      if (OnError) OnError(feEscape);
    }
    return;
  }
  if (b == FrameEscape) {
    FEscape = true;
    return;
  }
  DataByte(b);
}

// Takes unstuffed bytes only. Header bytes leave the switch by break and share the tail, which
// adds them to FBlock and steps to the next state; payload and checksum bytes return earlier.
void TFrameReceiver::DataByte(BYTE b) {
  switch (FState) {
    case rsDestination:
      FFrame = TRawFrame();
      FFrame.Destination = b;
      break;
    case rsSource: FFrame.Source = b; break;
    case rsType: FFrame.Type = b; break;
    case rsN1: FFrame.N1 = b; break;
    case rsN2: FFrame.N2 = b; break;
    case rsLength: FLength = b; break;
    case rsData:
      // With L = 2 the first two bytes are payload and the third is the checksum's low byte; with
      // L = 0 the first byte here is already the checksum. Checksum bytes stay out of FBlock, or
      // the comparison would fail.
      if (FFrame.Data.size() < FLength) {
        FFrame.Data.push_back(static_cast<char>(b));
        FBlock.push_back(static_cast<char>(b));
      } else {
        FFrame.Checksum = b;
        FState = rsChecksumHigh;
      }
      return;
    case rsChecksumHigh:
      FFrame.Checksum = static_cast<WORD>(FFrame.Checksum | (b << 8));
      FFrame.ChecksumOk = CRC::GetCRC(FBlock) == FFrame.Checksum;
      FState = rsIdle;
      if (OnFrame) OnFrame(FFrame);
      return;
    default: return;
  }
  FBlock.push_back(static_cast<char>(b));
  // Relies on TState listing the header fields in wire order, with rsData right after rsLength.
  FState = static_cast<TState>(FState + 1);
}

// ---- Sequence counters ----------------------------------------------------

namespace {

// Replaces an existing extension rather than appending: "prog.exe" becomes "prog.dat".
std::string WithDatExtension(const std::filesystem::path& path) {
  std::filesystem::path result = path;
  result.replace_extension(".dat");
  return result.string();
}

#ifdef _WIN32
// The C runtime has no positioned reads and writes: the file position moves
// under a lock instead. Binary mode: the counters are bytes, not text.
constexpr int O_CLOEXEC = _O_NOINHERIT | _O_BINARY;
std::mutex FilePositionLock;

ssize_t pread(int fd, void* buffer, std::size_t count, off_t offset) {
  std::lock_guard<std::mutex> lock(FilePositionLock);
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _read(fd, buffer, static_cast<unsigned>(count));
}

ssize_t pwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  std::lock_guard<std::mutex> lock(FilePositionLock);
  if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return _write(fd, buffer, static_cast<unsigned>(count));
}

// The user's application-data folder (%APPDATA%) stands for the state home.
std::filesystem::path StateHome() { return Win32::AppDataFolder(); }
#else
std::filesystem::path StateHome() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative path is passed over in favour of HOME; an empty result makes CandidatePaths leave
  // this candidate out.
  if (state && *state == '/') return state;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::filesystem::path(home) / ".local" / "state";
  return {};
}
#endif

}  // namespace

std::vector<std::string> TCounters::CandidatePaths() {
  // A named file is the sole candidate: if it cannot be opened, the counters live in memory and
  // the default places are not tried.
  if (const char* named = std::getenv("ZELVO_COUNTERS"); named && *named) return {named};
  std::vector<std::string> paths;
  const std::filesystem::path exe = GetExecutablePath();
  if (exe.empty()) return paths;
  paths.push_back(WithDatExtension(exe));
  const std::filesystem::path state = StateHome();
  if (!state.empty()) paths.push_back(WithDatExtension(state / "kelvora" / exe.filename()));
  return paths;
}

TCounters::TCounters() : TCounters(CandidatePaths()) {}

TCounters::TCounters(const std::vector<std::string>& candidates) {
  for (const std::string& path : candidates)
    if (OpenFile(path)) break;
}

TCounters::~TCounters() {
  if (FFile >= 0) ::close(FFile);
}

bool TCounters::OpenFile(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A failure here is ignored because the open below decides whether the candidate is usable.
  if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // A shorter (or new) file leaves the missing counters at 0.
  BYTE buffer[FileSize] = {};
  std::size_t have = 0;
  // A read may return fewer bytes than asked, so it repeats until the buffer is full; end of file
  // or an error ends it.
  while (have < FileSize) {
    const ssize_t n = pread(fd, buffer + have, FileSize - have, static_cast<off_t>(have));
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  for (std::size_t i = 0; i < FileSize; ++i) FValues[i].store(buffer[i], std::memory_order_relaxed);
  // The file gets its whole layout at once, the missing counters as zeros,
  // so that it is never left shorter than its four arrays. Extending never
  // touches bytes already there, even if another program wrote them since.
  if (have < FileSize && ::ftruncate(fd, static_cast<off_t>(FileSize)) != 0) {
    // The counters still work; the single-byte writes extend the file too.
  }
  FFile = fd;
  FFileName = path;
  return true;
}

BYTE TCounters::Get(TCounter counter, BYTE address) const {
  // The arrays lie back to back, in memory as in the file: PeerRequestNo (2) of address 5 is at 2
  // * 256 + 5 = 517.
  return FValues[static_cast<std::size_t>(counter) * 256 + address].load(std::memory_order_acquire);
}

void TCounters::Set(TCounter counter, BYTE address, BYTE value) {
  const std::size_t offset = static_cast<std::size_t>(counter) * 256 + address;
  FValues[offset].store(value, std::memory_order_release);
  // Writes just this one byte at its own offset, so neighbouring counters in the file are not
  // overwritten with values from memory.
  if (FFile >= 0 && pwrite(FFile, &value, 1, static_cast<off_t>(offset)) != 1) {
    // The counter stays valid in memory; the failure is not reported.
  }
}

void TCounters::Increment(TCounter counter, BYTE address) {
  // The cast wraps 255 to 0. Reading and storing are two separate steps, so two threads must not
  // increment the same counter at once.
  Set(counter, address, static_cast<BYTE>(Get(counter, address) + 1));
}

// ---- The PC's codec -------------------------------------------------------

TSequenceVerdict JudgeSequence(BYTE n1, BYTE n2, BYTE peerRequestNo, BYTE peerReplyNo) {
  // With stored numbers 4 and 9, a request 5/9 is the next one (Commit), 4/9 sets Commit and
  // Rollback, 4/8 sets nothing, and 6/9 or 5/8 is out of sequence. The cast on the successor
  // matters at the wrap: after 255 the next N1 is 0, which an int sum of 256 would never match.
  TSequenceVerdict verdict;
  if (n1 == peerRequestNo && n2 == peerReplyNo) {
    verdict.Commit = verdict.Rollback = true;
  } else if (n1 == peerRequestNo) {
    // a repetition of the last request: no flag
  } else if (n1 == static_cast<BYTE>(peerRequestNo + 1) && n2 == peerReplyNo) {
    verdict.Commit = true;
  } else {
    verdict.OutOfSequence = true;
  }
  return verdict;
}

TECR::TECR(std::unique_ptr<TCounters> counters)
    : FCounters(counters ? std::move(counters) : std::make_unique<TCounters>()) {
  // Both handlers capture this, which holds because TECR cannot be copied. OnFrameError is looked
  // up at each call, so it may be assigned after construction.
  FReceiver.OnFrame = [this](const TRawFrame& frame) { FrameReceived(frame); };
  FReceiver.OnError = [this](BYTE kind) {
    if (OnFrameError) OnFrameError(kind);
  };
}

BYTE TECR::Send(const std::string& data, BYTE destination, bool isReply) {
  // A reply echoes the N1 stored from the peer's last request. A request takes RequestNo, which
  // stays the same until a reply arrives or a caller advances it, so a resend carries the same
  // number.
  const BYTE n1 = isReply ? FCounters->PeerRequestNo(destination) : FCounters->RequestNo(destination);
  const BYTE n2 = isReply ? FCounters->PeerReplyNo(destination) : FCounters->RequestAck(destination);
  const std::string bytes = EncodeFrame(destination, PCAddress, isReply ? FrameTypeReply : FrameTypeRequest,
                                        n1, n2, data);
  if (OnSendBytes) OnSendBytes(bytes);
  return n1;
}

void TECR::Feed(const std::string& bytes) { FReceiver.Feed(bytes); }

void TECR::FrameReceived(const TRawFrame& frame) {
  // Leaves before any counter is touched: in a damaged frame even the source address may be wrong.
  if (!frame.ChecksumOk) {
    if (OnFrameError) OnFrameError(feChecksum);
    return;
  }
  if (frame.Data.empty()) return;
  const BYTE s = frame.Source;
  if (!frame.IsReply()) {
    FRequestN1 = frame.N1;
    FRequestN2 = frame.N2;
  }
  // Must come before the counter updates below; afterwards PeerRequestNo would already equal the
  // received N1 and a new request would look like a repetition.
  const TSequenceVerdict verdict =
      JudgeSequence(FRequestN1, FRequestN2, FCounters->PeerRequestNo(s), FCounters->PeerReplyNo(s));

  FrameRecord record;
  record.Data = frame.Data;
  record.Source = s;
  record.Destination = frame.Destination;
  record.IsReply = frame.IsReply();
  record.Commit = verdict.Commit;
  record.Rollback = verdict.Rollback;
  record.OutOfSequence = verdict.OutOfSequence;
  record.N1 = frame.N1;

  if (frame.IsReply()) {
    FCounters->Increment(TCounter::RequestNo, s);
    FCounters->Set(TCounter::RequestAck, s, frame.N2);
  } else {
    FCounters->Set(TCounter::PeerRequestNo, s, frame.N1);
    FCounters->Increment(TCounter::PeerReplyNo, s);
  }
  // Comes last so that a handler answering through Send already gets the updated numbers: after
  // request 5/9 the reply carries N1 = 5 and N2 = 10, if PeerReplyNo was 9.
  if (OnFrame) OnFrame(record);
}

}  // namespace untECR
