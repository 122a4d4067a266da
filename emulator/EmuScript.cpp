/*
 * Turns a text of JSON lines into checked steps and plays them through the emulator. ParseScript
 * hands each line that holds a step to ReadStep, which validates it so far that RunScript can rely
 * on the kind names it finds. A bad line stops the load with an exception, while a request that
 * fails during the run is only reported and the next step follows. RunScript takes its sender
 * address, its output and its stop signal from the caller and keeps no state of its own.
 */
#include "emulator/EmuScript.h"

#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "emulator/EmuJson.h"
#include "emulator/Emulator.h"
#include "platform/BoundedFile.h"
#include "platform/SysUtils.h"

namespace EmuScript {

namespace {

// Hex bytes, blanks between them optional: "50 39 30" or "503930".
bool ParseHex(const std::string& text, std::string& bytes) {
  // Blanks are dropped before pairing, so they may fall anywhere: "5 039" gives the bytes 50 39.
  // An odd digit count or an empty text is refused.
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.empty() || digits.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::string pair = digits.substr(i, 2);
    // Both characters are checked first because stoi would accept a pair like "5x" and return 5.
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
    bytes.push_back(static_cast<char>(std::stoi(pair, nullptr, 16)));
  }
  return true;
}

// The key must exist, as at() throws otherwise. An unsigned value too big for int64 turns negative
// in the conversion, and the lower bounds used here, all 0 or more, then refuse it. A number such
// as 5.0 is a float and is refused as well.
int IntKey(const nlohmann::json& j, const char* key, int lo, int hi, const std::string& where) {
  const nlohmann::json& v = j.at(key);
  if (!v.is_number_integer() || v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi)
    throw Exception(Format("%s: \"%s\" must be a whole number from %d to %d", where.c_str(), key, lo, hi));
  return v.get<int>();
}

// One line's step, its object already parsed.
TStep ReadStep(const nlohmann::json& j, int number, const std::string& where) {
  if (!j.is_object()) throw Exception(where + ": each line must be a JSON object");
  TStep step;
  step.Line = number;
  if (j.contains("pause")) {
    if (j.size() != 1) throw Exception(where + ": a pause line holds nothing else");
    step.PauseMs = IntKey(j, "pause", 0, 3600000, where);
    return step;
  }
  // Equal answers mean that both keys are present or neither is.
  if (j.contains("kind") == j.contains("raw"))
    throw Exception(where + ": give either \"kind\" or \"raw\" (or \"pause\")");
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& key = it.key();
    if (key == "kind" || key == "raw") continue;
    if (key == "address")
      step.Address = static_cast<BYTE>(IntKey(j, "address", 2, 255, where));
    else if (key == "timeoutMs")
      step.TimeoutMs = IntKey(j, "timeoutMs", 1, 600000, where);
    else if (key == "repeat")
      step.RepeatCount = IntKey(j, "repeat", 1, 100, where);
    else if (j.contains("raw"))
      throw Exception(where + ": a raw request has no field \"" + key + "\"");
    else
      step.Fields[key] = it.value();
  }
  if (j.contains("raw")) {
    if (!j["raw"].is_string() || !ParseHex(j["raw"].get<std::string>(), step.Raw) || step.Raw.size() > 255)
      throw Exception(where + ": \"raw\" must be 1 to 255 bytes in hex");
  } else {
    if (!j["kind"].is_string()) throw Exception(where + ": \"kind\" must be a request name");
    step.Kind = j["kind"].get<std::string>();
    const std::optional<EmuPetrol::TPetrolKind> kind = EmuPetrol::PetrolKindByName(step.Kind);
    if (!kind) throw Exception(where + ": unknown request kind \"" + step.Kind + "\"");
    try {
      // The encoded bytes are thrown away; the call is made for its exceptions, so a wrong field
      // is found at load time with its line number.
      EmuPetrol::EncodePetrolRequest(*kind, step.Fields);  // checks names and ranges now
    } catch (const Exception& e) {
      throw Exception(where + ": " + e.what());
    }
  }
  return step;
}

}  // namespace

// Blank and comment lines are skipped but still counted, so the numbers in messages match the
// file.
std::vector<TStep> ParseScript(const std::string& text, const std::string& fileName) {
  std::vector<TStep> steps;
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::string where = Format("%s:%d", fileName.c_str(), number);
    nlohmann::json j;
    EmuJson::TError error;
    if (!EmuJson::Parse(trimmed, j, error)) throw Exception(where + ": " + error.Reason);
    try {
      steps.push_back(ReadStep(j, number, where));
    } catch (const nlohmann::json::exception& e) {
      // A value the checks let through to the library unfit.
      throw Exception(where + ": " + EmuJson::Reason(e));
    }
  }
  return steps;
}

std::vector<TStep> LoadScript(const std::string& fileName) {
  return ParseScript(BoundedFile::Read(fileName, MaxScriptFileSize), fileName);
}

void RunScript(Emulator::TEmulator& emulator, const std::vector<TStep>& steps, BYTE address,
               const std::function<void(const std::string& line)>& report,
               const std::function<bool()>& stopped) {
  // The stop signal is asked before each step and during pauses, not while a request is waiting
  // for its reply.
  for (const TStep& step : steps) {
    if (stopped()) return;
    // PauseMs is -1 for requests, so a pause of 0 is still taken as a pause.
    if (step.PauseMs >= 0) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.PauseMs);
      // Sleeping in slices of 10 ms lets a stop end even an hour's pause quickly.
      while (!stopped() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    Emulator::TPetrolOptions options;
    options.TimeoutMs = step.TimeoutMs;
    options.RepeatCount = step.RepeatCount;
    const BYTE from = step.Address.value_or(address);
    const std::string name = step.Kind.empty() ? "raw request" : step.Kind;
    try {
      // The kind is looked up again and dereferenced unchecked, so the steps must have names
      // ParseScript accepted. An empty reply means that no answer came.
      const std::optional<Emulator::TPetrolReply> reply =
          step.Kind.empty() ? emulator.SendPetrolRaw(from, step.Raw, options)
                            : emulator.SendPetrolRequest(from, *EmuPetrol::PetrolKindByName(step.Kind),
                                                         step.Fields, options);
      report(reply ? Format("line %d: %s", step.Line, EmuPetrol::FormatPetrolReply(*reply).c_str())
                   : Format("line %d: %s of %u unanswered", step.Line, name.c_str(), from));
    } catch (const std::exception& e) {
      report(Format("line %d: %s not sent: %s", step.Line, name.c_str(), e.what()));
    }
  }
}

}  // namespace EmuScript
