#pragma once
// One registry store file: its tree, re-read when another process changed the
// file, and changes written at once, atomically, under the file's lock.
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/RegFile.h"
#include "platform/WinTypes.h"

namespace RegStore {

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

private:
  struct TLoaded;
  TLoaded LoadFile() const;
  void Adopt(TLoaded& loaded);
  void Report(const TLoaded& loaded) const;
  bool Repair(TLoaded& loaded) const;
  LONG WriteAtomically(const std::string& path, const std::string& text, TFileStamp* stamp) const;

  std::string FPath;
  std::string FRootName;
  mode_t FFileMode;
  mode_t FDirMode;
  std::unique_ptr<RegFile::TRegKey> FRoot;
  TFileStamp FStamp;
  bool FLoaded = false;
};

}  // namespace RegStore
