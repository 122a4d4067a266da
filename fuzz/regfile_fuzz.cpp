// The REGEDIT4 reader on arbitrary text: nothing crashes or hangs, and what
// it could read writes out as a text that reads back without a fault to the
// same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/RegFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const RegFile::TParseResult parsed = RegFile::Parse(text, "HKEY_CURRENT_USER");
  const std::string written = RegFile::Serialize(*parsed.Root);
  const RegFile::TParseResult again = RegFile::Parse(written, "HKEY_CURRENT_USER");
  if (!again.Errors.empty() || RegFile::Serialize(*again.Root) != written) std::abort();
  return 0;
}
