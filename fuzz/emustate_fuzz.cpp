// The emulator's state file on arbitrary text: refused with its own error
// (EStateError) or read; a state that was read writes out as a file that
// reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/EmuState.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  EmuState::TState state;
  try {
    state = EmuState::ParseState(text, "state.json");
  } catch (const EmuState::EStateError&) {
    return 0;
  }
  const std::string written = EmuState::StateToJson(state);
  if (EmuState::StateToJson(EmuState::ParseState(written, "written.json")) != written) std::abort();
  return 0;
}
