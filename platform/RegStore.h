#pragma once
// One registry store file: its tree, re-read when another process changed the
// file, and changes written at once, atomically, under the file's lock.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/RegFile.h"
#include "platform/WinTypes.h"

namespace RegStore {

class TFileLock;

// What identifies one version of the file on disk.
struct TFileStamp {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  timespec Changed{};
  mode_t Mode = 0;  // kept for the next version, not compared
  bool operator==(const TFileStamp& other) const;
};

// Test seam: a hook called in every write of a store file, once the
// temporary copy is written and synced (Written) and once it has replaced
// the file (Renamed). A non-zero errno from Written fails the write as that
// error would.
enum class TWriteStage { Written, Renamed };
using TWriteHook = int (*)(TWriteStage stage);
void SetWriteHook(TWriteHook hook);

class TRegStore {
public:
  // rootName: the hive in the file's key lines; fileMode and dirMode are
  // given to the file and the folders created for it.
  TRegStore(std::string path, std::string rootName, mode_t fileMode, mode_t dirMode);
  ~TRegStore();
  TRegStore(const TRegStore&) = delete;
  TRegStore& operator=(const TRegStore&) = delete;

  // The newest contents (a file that is not there is an empty store). The
  // reference lasts until the next call. A damaged file is repaired (the
  // original kept aside) only with mayRepair: a store the caller may not
  // write keeps its file as it is.
  const RegFile::TRegKey& Read(bool mayRepair = true);

  // Runs change on the newest contents under the lock. When it returns
  // ERROR_SUCCESS having set changed, the result is written before Modify
  // returns; a failed write leaves the file as it was.
  using TChange = std::function<LONG(RegFile::TRegKey& root, bool& changed)>;
  LONG Modify(const TChange& change);

  // A transaction holds the lock from Begin to End: reads see the file as it
  // was read under the lock, with the transaction's changes; Modify changes
  // the tree only, and End(true) writes every change as one. Transactions
  // nest: only the outermost End writes, and nothing is written when any of
  // them ended without commit or a change in them failed.
  LONG BeginTransaction();
  LONG EndTransaction(bool commit);
  bool InTransaction() const { return FDepth > 0; }

  // Between BeginCall and EndCall (one call of the registry) the file is
  // looked at once: later reads take the tree as it is.
  void BeginCall();
  void EndCall() { FInCall = false; }

  // Changes whenever the tree may have: a new load, or a change run on it.
  std::uint64_t Version() const { return FVersion; }
  // How many times the file was read and parsed.
  std::uint64_t Loads() const { return FLoads; }
  // What a call on the store gives while the last read of an existing file
  // failed: ERROR_ACCESS_DENIED (no permission) or ERROR_BADDB; else
  // ERROR_SUCCESS.
  LONG ReadResult() const;
  // What failed in the last call ("Cannot write the registry store <file>:
  // <reason>"); empty when nothing did.
  const std::string& Failure() const { return FFailure; }

private:
  struct TLoaded;
  struct TProbe;
  TProbe Probe() const;
  TLoaded LoadFile(const TProbe& probe);
  void Adopt(TLoaded& loaded);
  void Report(const TLoaded& loaded) const;
  bool Repair(TLoaded& loaded, TFileLock& lock);
  LONG WriteAtomically(const std::string& path, const std::string& text, mode_t mode, TFileStamp* stamp);
  LONG WriteStore(const std::string& target, const std::string& text, TFileLock& lock, TFileStamp& stamp);
  LONG LockAndLoad(std::unique_ptr<TFileLock>& lock);
  LONG Fail(const char* action, const std::string& file, int error, const std::string& reason = "");

  std::string FPath;
  std::string FRootName;
  mode_t FFileMode;
  mode_t FDirMode;
  std::unique_ptr<RegFile::TRegKey> FRoot;
  // The file the tree came from (FPath with its links followed), its stamp
  // and the generation the lock file held then.
  std::string FTarget;
  TFileStamp FStamp;
  std::uint64_t FGeneration = 0;
  bool FLoaded = false;
  bool FDamaged = false;  // the tree is the readable part of a file not repaired
  std::uint64_t FVersion = 0;
  std::uint64_t FLoads = 0;
  int FReadError = 0;
  std::string FReadReason;
  std::string FFailure;
  bool FInCall = false;
  bool FCallChecked = false;
  // The open transaction: its lock, depth, and whether it has changes to
  // write or must write none.
  std::unique_ptr<TFileLock> FLock;
  int FDepth = 0;
  bool FPending = false;
  bool FAborted = false;
};

}  // namespace RegStore
