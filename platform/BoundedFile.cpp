/*
 * Reads a regular file whole through one descriptor: the type and size come from fstat on that
 * descriptor, the bytes from a loop that runs to end of file, and a failed step throws EFileError.
 */
#include "platform/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/Descriptor.h"

namespace BoundedFile {

namespace {

#ifdef _WIN32
// Without O_BINARY the Windows runtime would translate line ends, and the bytes would differ from
// the file's.
constexpr int OpenFlags = O_RDONLY | O_BINARY;
#else
// Without O_NONBLOCK opening a FIFO waits for a writer.
constexpr int OpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
#endif

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw EFileError(path, reason);
}

std::string TooLarge(std::size_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace

std::string Read(const std::string& path, std::size_t maxBytes) {
  const Descriptor::TFd file(::open(path.c_str(), OpenFlags));
  if (!file.Valid()) Fail(path, std::strerror(errno));
  // The type of what was opened, not of what the name meant a moment before.
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) Fail(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) Fail(path, "not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) Fail(path, TooLarge(maxBytes));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
    // A signal that came before any data is no failure; the read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(path, std::strerror(errno));
    if (got == 0) return bytes;
    // Tested before the append: with a limit of 10, a 10-byte file passes and an 11th byte throws.
    if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) Fail(path, TooLarge(maxBytes));
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace BoundedFile
