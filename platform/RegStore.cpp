#include "platform/RegStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace RegStore {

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
  return stamp;
}

LONG ErrnoToError(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED
                                                             : ERROR_WRITE_FAULT;
}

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

class TFd {
public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

private:
  int FFd;
};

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

}  // namespace

// The advisory lock on "<store>.lock", held while the object lives.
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

private:
  TFd FFd;
  int FError = 0;
};

bool TFileStamp::operator==(const TFileStamp& other) const {
  if (Exists != other.Exists) return false;
  return !Exists || (Device == other.Device && Inode == other.Inode && Size == other.Size &&
                     SameTime(Modified, other.Modified) && SameTime(Changed, other.Changed));
}

struct TRegStore::TLoaded {
  TFileStamp Stamp;
  int Error = 0;  // errno when an existing file could not be read
  std::string Text;
  RegFile::TParseResult Parsed;
  bool Damaged() const { return !Parsed.Errors.empty(); }
};

TRegStore::TRegStore(std::string path, std::string rootName, mode_t fileMode, mode_t dirMode)
    : FPath(std::move(path)), FRootName(std::move(rootName)), FFileMode(fileMode), FDirMode(dirMode) {}

TRegStore::~TRegStore() = default;

TRegStore::TLoaded TRegStore::LoadFile() const {
  TLoaded loaded;
  TFd fd(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
    if (errno != ENOENT) loaded.Error = errno;
  } else {
    loaded.Stamp = StampOf(st);
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) loaded.Error = errno;
      if (n <= 0) break;
      loaded.Text.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  if (loaded.Error != 0) loaded.Text.clear();
  loaded.Parsed = RegFile::Parse(loaded.Text, FRootName);
  return loaded;
}

void TRegStore::Adopt(TLoaded& loaded) {
  ++FVersion;
  FRoot = std::move(loaded.Parsed.Root);
  FStamp = loaded.Stamp;
  FLoaded = true;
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

// Keeps the original beside the store as "<store>.bad" and puts the readable
// part in its place. Runs under the lock.
bool TRegStore::Repair(TLoaded& loaded) const {
  const std::string badPath = FPath + ".bad";
  TFileStamp stamp;
  if (WriteAtomically(badPath, loaded.Text, nullptr) != ERROR_SUCCESS ||
      WriteAtomically(FPath, RegFile::Serialize(*loaded.Parsed.Root), &stamp) != ERROR_SUCCESS) {
    return false;
  }
  loaded.Stamp = stamp;
  Emit(Format("registry: %s: the damaged original is kept as %s", Utf8ToAnsi(FPath).c_str(),
              Utf8ToAnsi(badPath).c_str()));
  return true;
}

LONG TRegStore::WriteAtomically(const std::string& path, const std::string& text,
                                TFileStamp* stamp) const {
  const std::string folder = FolderOf(path);
  if (!MakeFolders(folder, FDirMode)) return ErrnoToError(errno);
  std::string temp = path + ".XXXXXX";
  TFd fd(::mkstemp(temp.data()));
  if (!fd.Valid()) return ErrnoToError(errno);
  // An existing file keeps its permissions; a new one gets the store's.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : FFileMode;
  struct stat written {};
  const bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), text) &&
                  ::fsync(fd.Get()) == 0 && ::fstat(fd.Get(), &written) == 0 &&
                  ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    const int error = errno;
    ::unlink(temp.c_str());
    return ErrnoToError(error);
  }
  // The rename itself is durable once the folder is synced.
  TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid()) ::fsync(dir.Get());
  if (stamp) *stamp = StampOf(written);
  return ERROR_SUCCESS;
}

const RegFile::TRegKey& TRegStore::Read(bool mayRepair) {
  if (FDepth > 0) return *FRoot;
  struct stat st {};
  TFileStamp now;
  if (::stat(FPath.c_str(), &st) == 0) now = StampOf(st);
  if (FLoaded && now == FStamp) return *FRoot;
  TLoaded loaded = LoadFile();
  if (loaded.Error != 0 && loaded.Error != FReadError) {
    Emit(Format("registry: %s: cannot be read: %s", Utf8ToAnsi(FPath).c_str(),
                Utf8ToAnsi(std::strerror(loaded.Error)).c_str()));
  }
  FReadError = loaded.Error;
  if (loaded.Damaged()) Report(loaded);
  if (loaded.Damaged() && mayRepair) {
    // Repair needs the lock; a store that cannot be locked (the machine
    // store of an ordinary user) keeps its damage on disk.
    TFileLock lock(FPath, FFileMode);
    if (lock.Held()) {
      TLoaded again = LoadFile();
      if (again.Damaged() && again.Stamp == loaded.Stamp) Repair(again);
      loaded = std::move(again);
    }
  }
  Adopt(loaded);
  return *FRoot;
}

// Takes the lock, then the file as it is now, repaired when damaged.
LONG TRegStore::LockAndLoad(std::unique_ptr<TFileLock>& lock) {
  if (!MakeFolders(FolderOf(FPath), FDirMode)) return ErrnoToError(errno);
  lock = std::make_unique<TFileLock>(FPath, FFileMode);
  if (!lock->Held()) return ErrnoToError(lock->Error());
  // Always the file as it is now: another process may have written it within
  // the time-stamp resolution of the file system.
  TLoaded loaded = LoadFile();
  FReadError = loaded.Error;
  if (loaded.Error != 0) return ErrnoToError(loaded.Error);  // never write over what we cannot read
  if (loaded.Damaged()) {
    if (!(loaded.Stamp == FStamp && FLoaded)) Report(loaded);
    // Without the original kept aside, writing would lose it.
    if (!Repair(loaded)) return ERROR_BADDB;
  }
  Adopt(loaded);
  return ERROR_SUCCESS;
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
  if (result == ERROR_SUCCESS && changed) {
    result = WriteAtomically(FPath, RegFile::Serialize(*FRoot), &FStamp);
  }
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
    if (commit && failedWithin) result = ERROR_WRITE_FAULT;  // nothing of it was written
  } else if (FPending) {
    result = WriteAtomically(FPath, RegFile::Serialize(*FRoot), &FStamp);
    if (result != ERROR_SUCCESS) FLoaded = false;
  }
  FLock.reset();
  return result;
}

}  // namespace RegStore
