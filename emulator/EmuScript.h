#pragma once
// Petrol-mode scripts: JSON lines, each one step of a register.
//   {"kind": "RCode", "Quantity": 1000, "Code": 17}   a request by kind and fields
//   {"raw": "50 39 30 00 00 00 00"}                   a request of raw bytes (code first)
//   {"pause": 500}                                    milliseconds of silence
// A request may add "address" (the sending register), "timeoutMs" and
// "repeat" (transmissions). Blank lines and lines starting with # are skipped.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/WinTypes.h"

namespace Emulator {
class TEmulator;
}

namespace EmuScript {

struct TStep {
  int Line = 0;
  int PauseMs = -1;  // >= 0: a pause, nothing else
  std::string Kind;  // a kind name, or empty for raw bytes
  nlohmann::json Fields = nlohmann::json::object();
  std::string Raw;
  std::optional<BYTE> Address;
  int TimeoutMs = 1000;
  int RepeatCount = 3;
};

// Reads and checks the whole script before anything runs; a bad line
// raises Exception "FILE:LINE: reason".
std::vector<TStep> ParseScript(const std::string& text, const std::string& fileName);
// Only a regular file of at most MaxScriptFileSize bytes is read.
inline constexpr std::size_t MaxScriptFileSize = 4 << 20;
std::vector<TStep> LoadScript(const std::string& fileName);

// Runs the steps; address is the sender of steps that name none. Each
// outcome goes to report as one line of text. The steps of an unknown
// register or with fields that do not encode are reported and skipped.
void RunScript(Emulator::TEmulator& emulator, const std::vector<TStep>& steps, BYTE address,
               const std::function<void(const std::string& line)>& report,
               const std::function<bool()>& stopped);

}  // namespace EmuScript
