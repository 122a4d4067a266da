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
  bool operator==(const TFileStamp& other) const;
};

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
  // Changes whenever the tree may have: a new load, or a change run on it.
  std::uint64_t Version() const { return FVersion; }
  // errno of the last read of an existing file that failed, else 0.
  int ReadError() const { return FReadError; }

private:
  struct TLoaded;
  TLoaded LoadFile() const;
  void Adopt(TLoaded& loaded);
  void Report(const TLoaded& loaded) const;
  bool Repair(TLoaded& loaded) const;
  LONG WriteAtomically(const std::string& path, const std::string& text, TFileStamp* stamp) const;
  LONG LockAndLoad(std::unique_ptr<TFileLock>& lock);

  std::string FPath;
  std::string FRootName;
  mode_t FFileMode;
  mode_t FDirMode;
  std::unique_ptr<RegFile::TRegKey> FRoot;
  TFileStamp FStamp;
  bool FLoaded = false;
  std::uint64_t FVersion = 0;
  int FReadError = 0;
  // The open transaction: its lock, depth, and whether it has changes to
  // write or must write none.
  std::unique_ptr<TFileLock> FLock;
  int FDepth = 0;
  bool FPending = false;
  bool FAborted = false;
};

}  // namespace RegStore
