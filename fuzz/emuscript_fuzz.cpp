// The emulator's script reader on arbitrary text: every line is a step or
// the whole script is refused with the reader's own error naming its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/EmuScript.h"
#include "platform/SysUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    EmuScript::ParseScript(text, "s.jsonl");
  } catch (const Exception& e) {
    if (std::string(e.what()).rfind("s.jsonl:", 0) != 0) std::abort();
  }
  return 0;
}
