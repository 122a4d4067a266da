#include "platform/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#ifdef _WIN32
#include <filesystem>
#endif

#include "platform/Descriptor.h"

namespace BoundedFile {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
  throw EFileError(path, reason);
}

#ifdef _WIN32
// A name from a command line or a script is UTF-8 here as on Linux; the
// system's 8-bit calls would take it in the system's code page.
int OpenFile(const std::string& path) {
  std::filesystem::path name;
  try {
    name = std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  } catch (const std::exception&) {
    Fail(path, "not a UTF-8 file name");
  }
  return ::_wopen(name.c_str(), O_RDONLY | O_BINARY);
}
#else
// Without O_NONBLOCK opening a FIFO waits for a writer.
int OpenFile(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
#endif

std::string TooLarge(std::size_t maxBytes) { return "larger than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace

std::string Read(const std::string& path, std::size_t maxBytes) {
  const Descriptor::TFd file(OpenFile(path));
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
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail(path, std::strerror(errno));
    if (got == 0) return bytes;
    if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) Fail(path, TooLarge(maxBytes));
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace BoundedFile
