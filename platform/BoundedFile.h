#pragma once
// Reading a whole file named from outside (a command line, a script): only a
// regular file, and only up to a limit, so that a FIFO cannot block the
// reader, a device such as /dev/zero cannot fill the memory and a folder is
// not taken for an empty file.
#include <cstddef>
#include <string>

#include "platform/SysUtils.h"

namespace BoundedFile {

// The failure, as "FILE: reason": the system's reason, "not a regular file"
// or "larger than N bytes".
class EFileError : public Exception {
public:
  EFileError(const std::string& path, const std::string& reason)
      : Exception(path + ": " + reason), Path(path), Reason(reason) {}
  std::string Path, Reason;
};

// The bytes of the regular file at path (links followed), at most maxBytes of
// them. The size is checked before reading and again while reading, since
// the file may grow in between.
std::string Read(const std::string& path, std::size_t maxBytes);

}  // namespace BoundedFile
