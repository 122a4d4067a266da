#include "platform/RegStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Descriptor.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace RegStore {

using Descriptor::TFd;

namespace {

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TFileStamp StampOf(const struct stat& st) {
  TFileStamp stamp;
  stamp.Exists = true;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.Modified = st.st_mtim;
  stamp.Changed = st.st_ctim;
  stamp.Mode = st.st_mode;
  return stamp;
}

LONG ErrnoToError(int error) {
  if (error == EACCES || error == EPERM || error == EROFS) return ERROR_ACCESS_DENIED;
  if (error == ENOSPC || error == EDQUOT) return ERROR_DISK_FULL;
  return ERROR_WRITE_FAULT;
}

// What a failed read or look at the file gives the caller: no permission,
// or a store that cannot be used.
LONG ReadErrorToError(int error) {
  return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_BADDB;
}

std::string ReasonOf(int error) { return Utf8ToAnsi(std::strerror(error)); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p
bool MakeFolders(const std::string& folder, mode_t mode) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = FolderOf(folder);
  if (parent != folder && !MakeFolders(parent, mode)) return false;
  return ::mkdir(folder.c_str(), mode) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Damage goes to the trace channel and, once, to stderr. The line is 8-bit
// like every trace line; stderr gets it in UTF-8.
void Emit(const std::string& line) {
  OutputDebugString(line);
  std::fprintf(stderr, "%s\n", AnsiToUtf8(line).c_str());
}

std::atomic<TWriteHook> gWriteHook{nullptr};

int RunHook(TWriteStage stage) {
  const TWriteHook hook = gWriteHook.load();
  return hook ? hook(stage) : 0;
}

// Temporary copies are "<file>.tmp.<pid>.XXXXXX" (and "<file>.bad.tmp...."
// for the copy of a damaged file), written only under the store's lock. So
// whoever holds the lock and finds one whose writer is no longer running (or
// has its own process number: its writer died and the number came back)
// finds a copy a writer killed mid-change left behind.
bool IsStaleCopy(const std::string& name, const std::string& base) {
  for (const std::string& prefix : {base + ".tmp.", base + ".bad.tmp."}) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t digits = name.find_first_not_of("0123456789", prefix.size());
    if (digits == prefix.size() || digits == std::string::npos || digits > prefix.size() + 9) return false;
    if (name[digits] != '.' || name.size() != digits + 7) return false;
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(prefix.size(), digits - prefix.size())));
    return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
  }
  return false;
}

void RemoveStaleCopies(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::size_t slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (IsStaleCopy(entry->d_name, base)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// The count of writes in a lock file (see TFileLock); 0 when it has none.
std::uint64_t GenerationOf(int fd) {
  unsigned char bytes[8] = {};
  if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return 0;
  std::uint64_t generation = 0;
  for (int i = 7; i >= 0; --i) generation = (generation << 8) | bytes[i];
  return generation;
}

std::uint64_t GenerationOf(const std::string& storePath) {
  TFd fd(::open((storePath + ".lock").c_str(), O_RDONLY | O_CLOEXEC));
  return fd.Valid() ? GenerationOf(fd.Get()) : 0;
}

}  // namespace

void SetWriteHook(TWriteHook hook) { gWriteHook.store(hook); }

// The advisory lock on "<store>.lock", held while the object lives. The lock
// file also counts the store's writes (eight bytes, little-endian): a writer
// that finds the count and the file as it left them knows the file is still
// the one it wrote or read, even where a new file could take the old one's
// inode, size and times.
class TFileLock {
public:
  TFileLock(const std::string& storePath, mode_t mode)
      : FFd(::open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode)) {
    FError = FFd.Valid() ? 0 : errno;
    while (FError == 0 && ::flock(FFd.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) FError = errno;
    }
  }
  bool Held() const { return FError == 0; }
  int Error() const { return FError; }

  std::uint64_t Generation() const { return GenerationOf(FFd.Get()); }

  void SetGeneration(std::uint64_t generation) {
    unsigned char bytes[8];
    for (unsigned char& byte : bytes) {
      byte = static_cast<unsigned char>(generation & 0xFF);
      generation >>= 8;
    }
    // A count that cannot be kept only costs the next writer a read of the file.
    if (::pwrite(FFd.Get(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return;
  }

private:
  TFd FFd;
  int FError = 0;
};

bool TFileStamp::operator==(const TFileStamp& other) const {
  if (Exists != other.Exists) return false;
  return !Exists || (Device == other.Device && Inode == other.Inode && Size == other.Size &&
                     SameTime(Modified, other.Modified) && SameTime(Changed, other.Changed));
}

// The file the store's path names, its symbolic links followed (relative
// ones from their own folder, at most 40, as the system does): a store that
// is a link is read, locked and replaced at its target.
struct TRegStore::TProbe {
  std::string Target;
  TFileStamp Stamp;  // Exists when it is a regular file
  int Error = 0;     // errno when it cannot be used, with the reason
  std::string Reason;
};

struct TRegStore::TLoaded {
  std::string Target;  // the probe's
  TFileStamp Stamp;
  int Error = 0;  // errno when an existing file could not be read
  std::string Reason;
  std::string Text;
  RegFile::TParseResult Parsed;
  bool Repaired = false;
  bool Damaged() const { return !Parsed.Errors.empty(); }
};

TRegStore::TRegStore(std::string path, std::string rootName, mode_t fileMode, mode_t dirMode)
    : FPath(std::move(path)), FRootName(std::move(rootName)), FFileMode(fileMode), FDirMode(dirMode) {}

TRegStore::~TRegStore() = default;

TRegStore::TProbe TRegStore::Probe() const {
  constexpr int kMaxLinks = 40;
  TProbe probe;
  probe.Target = FPath;
  struct stat st {};
  for (int links = 0;; ++links) {
    if (::lstat(probe.Target.c_str(), &st) != 0) {
      // A file that is not there is an empty store, made at the target.
      if (errno != ENOENT) probe.Error = errno;
      break;
    }
    if (S_ISREG(st.st_mode)) {
      probe.Stamp = StampOf(st);
      break;
    }
    if (!S_ISLNK(st.st_mode)) {
      // A folder, a device, a pipe or a socket: replacing it by a file, or
      // reading it, would be wrong (a pipe would not even answer).
      probe.Error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      probe.Reason = S_ISDIR(st.st_mode) ? ReasonOf(EISDIR) : "not a regular file";
      break;
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t length = ::readlink(probe.Target.c_str(), link.data(), link.size());
    if (links == kMaxLinks || length <= 0 || static_cast<std::size_t>(length) == link.size()) {
      probe.Error = links == kMaxLinks ? ELOOP : length <= 0 ? errno : ENAMETOOLONG;
      break;
    }
    link.resize(static_cast<std::size_t>(length));
    probe.Target = link[0] == '/' ? link : FolderOf(probe.Target) + "/" + link;
  }
  if (probe.Error != 0 && probe.Reason.empty()) probe.Reason = ReasonOf(probe.Error);
  return probe;
}

TRegStore::TLoaded TRegStore::LoadFile(const TProbe& probe) {
  TLoaded loaded;
  loaded.Target = probe.Target;
  loaded.Error = probe.Error;
  loaded.Reason = probe.Reason;
  if (loaded.Error == 0 && probe.Stamp.Exists) {
    // Not blocking and not following a link: what lies at the target now
    // must still be a regular file.
    TFd fd(::open(probe.Target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
      if (errno != ENOENT) loaded.Error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      loaded.Error = EINVAL;
      loaded.Reason = "not a regular file";
    } else {
      loaded.Stamp = StampOf(st);
      // Read to the end, which may lie past the size if the file grew.
      loaded.Text.resize(static_cast<std::size_t>(st.st_size) + 1);
      std::size_t done = 0;
      for (;;) {
        if (done == loaded.Text.size()) loaded.Text.resize(done * 2);
        const ssize_t n = ::read(fd.Get(), loaded.Text.data() + done, loaded.Text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) loaded.Error = errno;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      loaded.Text.resize(done);
    }
    if (loaded.Error != 0 && loaded.Reason.empty()) loaded.Reason = ReasonOf(loaded.Error);
  }
  if (loaded.Error != 0) loaded.Text.clear();
  ++FLoads;
  loaded.Parsed = RegFile::Parse(loaded.Text, FRootName);
  return loaded;
}

void TRegStore::Adopt(TLoaded& loaded) {
  ++FVersion;
  FRoot = std::move(loaded.Parsed.Root);
  FTarget = loaded.Target;
  FStamp = loaded.Stamp;
  FLoaded = true;
  FDamaged = loaded.Damaged() && !loaded.Repaired;
}

void TRegStore::Report(const TLoaded& loaded) const {
  constexpr std::size_t kShown = 10;
  const auto& errors = loaded.Parsed.Errors;
  const std::string shown = Utf8ToAnsi(FPath);
  for (std::size_t i = 0; i < errors.size() && i < kShown; ++i) {
    Emit(Format("registry: %s:%d: %s", shown.c_str(), errors[i].Line, errors[i].Message.c_str()));
  }
  if (errors.size() > kShown) {
    Emit(Format("registry: %s: %zu more damaged lines", shown.c_str(), errors.size() - kShown));
  }
}

LONG TRegStore::Fail(const char* action, const std::string& file, int error, const std::string& reason) {
  FFailure = Format("Cannot %s the registry store %s: %s", action, Utf8ToAnsi(file).c_str(),
                    (reason.empty() ? ReasonOf(error) : reason).c_str());
  OutputDebugString("registry: " + FFailure);
  // The lock is taken only to write: failing it is a write's failure.
  return std::strcmp(action, "read") == 0 ? ReadErrorToError(error) : ErrnoToError(error);
}

// Keeps the original beside the store as "<store>.bad" and puts the readable
// part in its place. Runs under the lock.
bool TRegStore::Repair(TLoaded& loaded, TFileLock& lock) {
  const std::string badPath = loaded.Target + ".bad";
  struct stat st {};
  const mode_t badMode = ::stat(badPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : FFileMode;
  if (WriteAtomically(badPath, loaded.Text, badMode, nullptr) != ERROR_SUCCESS ||
      WriteStore(loaded.Target, RegFile::Serialize(*loaded.Parsed.Root), lock, loaded.Stamp) != ERROR_SUCCESS) {
    return false;
  }
  loaded.Repaired = true;
  Emit(Format("registry: %s: the damaged original is kept as %s", Utf8ToAnsi(FPath).c_str(),
              Utf8ToAnsi(badPath).c_str()));
  return true;
}

LONG TRegStore::WriteAtomically(const std::string& path, const std::string& text, mode_t mode,
                                TFileStamp* stamp) {
  const std::string folder = FolderOf(path);
  if (!MakeFolders(folder, FDirMode)) return Fail("write", path, errno);
  std::string temp = Format("%s.tmp.%ld.XXXXXX", path.c_str(), static_cast<long>(::getpid()));
  TFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.Valid()) return Fail("write", path, errno);
  int error = 0;
  if (::fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) error = errno;
  if (error == 0) error = RunHook(TWriteStage::Written);
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Fail("write", path, error);
  }
  RunHook(TWriteStage::Renamed);
  // After the rename, which changes the file's ctime on some file systems.
  struct stat written {};
  if (::fstat(fd.Get(), &written) != 0) written = {};
  // The rename itself is durable once the folder is synced.
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  if (stamp) *stamp = StampOf(written);
  return ERROR_SUCCESS;
}

// Writes the store's file over the version stamp names (it keeps its mode),
// clearing what killed writers left, and counts the write in the lock file.
LONG TRegStore::WriteStore(const std::string& target, const std::string& text, TFileLock& lock,
                           TFileStamp& stamp) {
  RemoveStaleCopies(target);
  const LONG result = WriteAtomically(target, text, stamp.Exists ? (stamp.Mode & 07777) : FFileMode, &stamp);
  if (result == ERROR_SUCCESS) {
    FGeneration = lock.Generation() + 1;
    lock.SetGeneration(FGeneration);
  }
  return result;
}

void TRegStore::BeginCall() {
  FInCall = true;
  FCallChecked = false;
  FFailure.clear();
}

LONG TRegStore::ReadResult() const { return FReadError == 0 ? ERROR_SUCCESS : ReadErrorToError(FReadError); }

const RegFile::TRegKey& TRegStore::Read(bool mayRepair) {
  if (FDepth > 0 || (FInCall && FCallChecked && FLoaded)) return *FRoot;
  FCallChecked = true;
  const TProbe probe = Probe();
  if (FLoaded && probe.Error == 0 && probe.Target == FTarget && probe.Stamp == FStamp) return *FRoot;
  // The count before the file, so that it is never newer than what is read.
  std::uint64_t generation = GenerationOf(probe.Target);
  TLoaded loaded = LoadFile(probe);
  if (loaded.Error != 0 && (loaded.Error != FReadError || loaded.Reason != FReadReason)) {
    Emit(Format("registry: %s: cannot be read: %s", Utf8ToAnsi(FPath).c_str(), loaded.Reason.c_str()));
  }
  FReadError = loaded.Error;
  FReadReason = loaded.Reason;
  if (loaded.Error != 0) Fail("read", FPath, loaded.Error, loaded.Reason);
  if (loaded.Damaged()) Report(loaded);
  if (loaded.Damaged() && mayRepair) {
    // Repair needs the lock; a store that cannot be locked (the machine
    // store of an ordinary user) keeps its damage on disk.
    TFileLock lock(probe.Target, FFileMode);
    if (lock.Held()) {
      generation = lock.Generation();
      TLoaded again = LoadFile(Probe());
      if (again.Damaged() && again.Stamp == loaded.Stamp && Repair(again, lock)) generation = FGeneration;
      loaded = std::move(again);
    }
  }
  FGeneration = generation;
  Adopt(loaded);
  return *FRoot;
}

// Takes the lock, then the file as it is now, repaired when damaged. The
// file is read again only when it is not the version in memory: another
// file at the target, another stamp, or another count of writes.
LONG TRegStore::LockAndLoad(std::unique_ptr<TFileLock>& lock) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    // The target as this call found it, else as it is now.
    std::string locked = FTarget;
    if (!(FInCall && FCallChecked && FLoaded && FReadError == 0) || attempt > 1) {
      const TProbe before = Probe();
      if (before.Error != 0) {
        FReadError = before.Error;
        return Fail("read", FPath, before.Error, before.Reason);
      }
      locked = before.Target;
    }
    if (!MakeFolders(FolderOf(locked), FDirMode)) return Fail("write", locked, errno);
    lock = std::make_unique<TFileLock>(locked, FFileMode);
    if (!lock->Held()) return Fail("lock", locked + ".lock", lock->Error());
    const TProbe probe = Probe();
    // The link was turned to another file meanwhile: that file's lock.
    if (probe.Target != locked && attempt < kAttempts) continue;
    // A damaged file read without repair is read again, to be repaired.
    if (probe.Error == 0 && FLoaded && !FDamaged && probe.Target == FTarget && probe.Stamp == FStamp &&
        lock->Generation() == FGeneration) {
      FReadError = 0;
      return ERROR_SUCCESS;
    }
    TLoaded loaded = LoadFile(probe);
    FReadError = loaded.Error;
    // Never write over what cannot be read.
    if (loaded.Error != 0) return Fail("read", FPath, loaded.Error, loaded.Reason);
    if (loaded.Damaged()) {
      if (!(loaded.Stamp == FStamp && FLoaded)) Report(loaded);
      // Without the original kept aside, writing would lose it.
      if (!Repair(loaded, *lock)) return ERROR_BADDB;
    }
    FGeneration = lock->Generation();
    Adopt(loaded);
    return ERROR_SUCCESS;
  }
}

LONG TRegStore::Modify(const TChange& change) {
  if (FDepth > 0) {
    ++FVersion;
    bool changed = false;
    const LONG result = change(*FRoot, changed);
    if (result != ERROR_SUCCESS) FAborted = true;  // the tree may hold part of it
    FPending = FPending || changed;
    return result;
  }
  std::unique_ptr<TFileLock> lock;
  LONG result = LockAndLoad(lock);
  if (result != ERROR_SUCCESS) return result;
  ++FVersion;
  bool changed = false;
  result = change(*FRoot, changed);
  if (result == ERROR_SUCCESS && changed) result = WriteStore(FTarget, RegFile::Serialize(*FRoot), *lock, FStamp);
  if (result != ERROR_SUCCESS) FLoaded = false;  // the tree may hold a change the file does not
  return result;
}

LONG TRegStore::BeginTransaction() {
  if (FDepth > 0) {
    ++FDepth;
    return ERROR_SUCCESS;
  }
  std::unique_ptr<TFileLock> lock;
  const LONG result = LockAndLoad(lock);
  if (result != ERROR_SUCCESS) return result;
  FLock = std::move(lock);
  FDepth = 1;
  FPending = false;
  FAborted = false;
  return ERROR_SUCCESS;
}

LONG TRegStore::EndTransaction(bool commit) {
  if (FDepth == 0) return ERROR_INVALID_PARAMETER;
  const bool failedWithin = FAborted;
  FAborted = FAborted || !commit;
  if (--FDepth > 0) return ERROR_SUCCESS;
  LONG result = ERROR_SUCCESS;
  if (FAborted) {
    FLoaded = false;  // the tree holds what the file does not
    if (commit && failedWithin) {
      // Nothing of it was written.
      result = Fail("write", FTarget, 0, "a change within the transaction failed");
    }
  } else if (FPending) {
    result = WriteStore(FTarget, RegFile::Serialize(*FRoot), *FLock, FStamp);
    if (result != ERROR_SUCCESS) FLoaded = false;
  }
  FLock.reset();
  return result;
}

}  // namespace RegStore
