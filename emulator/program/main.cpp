// zelvo-emulator: emulated cash registers on a pseudo-terminal or a serial
// device. Prints the path the PC opens on the first line of stdout, then
// runs until interrupted (or until its script ends, with --exit).
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmuScript.h"
#include "emulator/Emulator.h"
#include "platform/SysUtils.h"

namespace {

// The defaults quoted in this text (stagger 20, seed 1) are typed by hand. The values in force are
// the initialisers of Emulator::TOptions, and the options themselves are matched in ParseArgs, so
// a change in either place has to be repeated here.
const char* const Usage =
    "Usage: zelvo-emulator [options]\n"
    "  --state FILE        state of the registers (default: the built-in state)\n"
    "  --address A[,A...]  addresses of the registers with that state (default: its address)\n"
    "  --register A=FILE   one more register with a state of its own (repeatable)\n"
    "  --device PATH       attach to a serial device instead of a new pseudo-terminal\n"
    "  --listen KIND:PORT  a network port instead: tcp (raw bytes) or rfc2217 (the PC sets\n"
    "                      the speed) on 127.0.0.1:PORT (KIND:HOST:PORT for another address;\n"
    "                      PORT 0: a free one); the first line of stdout is its URL;\n"
    "                      not with --device or --link\n"
    "  --link PATH         keep a symbolic link to the pseudo-terminal's slave\n"
    "  --bind-com N        port map value COM<N> = slave path (or URL) while running\n"
    "  --pace              write at the line speed, 10 bits a byte\n"
    "  --any-speed         answer whatever speed the PC set\n"
    "  --stagger MS        gap between the registers' search answers (default 20)\n"
    "  --fault FAULT       inject a fault, e.g. silent:p=0.1 or split:n=3,ms=150 (repeatable)\n"
    "  --seed N            seed of the fault generator (default 1)\n"
    "  --script FILE       petrol-mode requests, JSON lines\n"
    "  --exit              end when the script has run\n"
    "  --log FILE          the frame log as JSON lines to FILE instead of text on stderr\n"
    "  --quiet             no frame log on stderr\n"
    "  --save              write the changed states back to their files on exit\n"
    "  --print-state       print the state (default or --state) as JSON and exit\n"
    "  --help              this text\n";

struct TRegisterArg {
  BYTE Address = 0;  // 0: the state's own
  std::string StateFile;
};

// What ParseArgs collects. Nothing is opened or loaded while it is filled; Run does that
// afterwards, so the order of the options on the command line matters only among repeats of the
// same one.
struct TArgs {
  std::string StateFile;
  std::vector<int> Addresses;
  std::vector<TRegisterArg> Extra;
  Emulator::TOptions Options;
  std::vector<Emulator::TFault> Faults;
  std::string ScriptFile;
  bool ExitAfterScript = false;
  std::string LogFile;
  bool Quiet = false;
  bool Save = false;
  bool PrintState = false;
};

// The whole text must be a number: strtol's end pointer has to reach the terminator, so "12x" is
// refused, and empty text is tested separately because there the end pointer is at the terminator
// too. A number too big for long comes back clamped to its limit, which the range test then
// refuses.
int Integer(const std::string& text, const std::string& option, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    throw Exception(
        Format("%s needs a whole number from %ld to %ld, not \"%s\"", option.c_str(), lo, hi, text.c_str()));
  return static_cast<int>(v);
}

TArgs ParseArgs(int argc, char** argv) {
  TArgs a;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option. Whatever follows is taken, even text that starts with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Exception(opt + " needs a value");
      return argv[++i];
    };
    if (opt == "--help") {
      std::cout << Usage;
      std::exit(0);
    } else if (opt == "--state")
      a.StateFile = value();
    else if (opt == "--address") {
      std::string list = value();
      // For "2,3" the first pass reads "2" and sets pos to 2, the second finds no comma, reads "3"
      // and sets pos to 4, past the size of 3. The test is <= so that a trailing comma, as in
      // "2,", still yields an empty item, which Integer refuses.
      for (std::size_t pos = 0; pos <= list.size();) {
        const std::size_t comma = std::min(list.find(',', pos), list.size());
        a.Addresses.push_back(Integer(list.substr(pos, comma - pos), opt, 2, 255));
        pos = comma + 1;
      }
    } else if (opt == "--register") {
      const std::string v = value();
      // Split at the first '=': "7=a.json" gives address 7 and file a.json. Without '=' the whole
      // value is the address and the file stays empty, which LoadOrDefault turns into the built-in
      // state, not the one from --state.
      const std::size_t eq = v.find('=');
      TRegisterArg reg;
      reg.Address = static_cast<BYTE>(Integer(v.substr(0, eq), opt, 2, 255));
      if (eq != std::string::npos) reg.StateFile = v.substr(eq + 1);
      a.Extra.push_back(reg);
    } else if (opt == "--device")
      a.Options.DevicePath = value();
    else if (opt == "--listen")
      a.Options.Listen = value();
    else if (opt == "--link")
      a.Options.LinkPath = value();
    else if (opt == "--bind-com")
      a.Options.BindCom = Integer(value(), opt, 1, 256);
    else if (opt == "--pace")
      a.Options.Pace = true;
    else if (opt == "--any-speed")
      a.Options.CheckSpeed = false;
    else if (opt == "--stagger")
      a.Options.SearchStaggerMs = Integer(value(), opt, 0, 10000);
    else if (opt == "--fault")
      a.Faults.push_back(Emulator::ParseFault(value()));
    else if (opt == "--seed")
      a.Options.Seed = static_cast<std::uint32_t>(std::stoul(value()));
    else if (opt == "--script")
      a.ScriptFile = value();
    else if (opt == "--exit")
      a.ExitAfterScript = true;
    else if (opt == "--log")
      a.LogFile = value();
    else if (opt == "--quiet")
      a.Quiet = true;
    else if (opt == "--save")
      a.Save = true;
    else if (opt == "--print-state")
      a.PrintState = true;
    else
      throw Exception("unknown option " + opt + " (see --help)");
  }
  return a;
}

EmuState::TState LoadOrDefault(const std::string& file) {
  return file.empty() ? EmuState::DefaultState() : EmuState::LoadStateFile(file);
}

// Loads every input first, then opens the line, waits for a signal or the script's end, and shuts
// down in the reverse order. Returns 0, or 1 when a state could not be saved; errors before that
// leave as exceptions, which main turns into 2.
int Run(int argc, char** argv) {
  TArgs args = ParseArgs(argc, argv);
  const EmuState::TState state = LoadOrDefault(args.StateFile);
  if (args.PrintState) {
    std::cout << EmuState::StateToJson(state);
    return 0;
  }
  std::vector<EmuScript::TStep> script;
  if (!args.ScriptFile.empty()) script = EmuScript::LoadScript(args.ScriptFile);

  // Signals are taken by sigwait below, not by whichever thread they hit.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Must come before any thread is started: new threads inherit this mask, and a thread without it
  // could take the signal and end the process before the states are saved.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // Declared before the emulator, so it is destroyed after it; the record callback holds a
  // reference to this stream.
  std::ofstream logFile;
  if (!args.LogFile.empty()) {
    logFile.open(args.LogFile, std::ios::app);
    if (!logFile) throw Exception("cannot write the log file " + args.LogFile);
  }
  // A log file takes precedence over --quiet, which only silences the text on stderr.
  if (logFile.is_open())
    args.Options.OnRecord = [&logFile](const Emulator::TLogRecord& r) {
      logFile << Emulator::RecordToJson(r).dump() << '\n';
      logFile.flush();
    };
  else if (!args.Quiet)
    args.Options.OnRecord = [](const Emulator::TLogRecord& r) {
      std::cerr << Emulator::FormatRecord(r) << std::endl;
    };

  // Registers and the files their states came from.
  std::vector<std::pair<BYTE, std::string>> sources;
  Emulator::TEmulator emulator(args.Options);
  if (args.Addresses.empty()) args.Addresses.push_back(state.Address);
  for (int address : args.Addresses) {
    emulator.AddRegister(static_cast<BYTE>(address), state);
    sources.emplace_back(static_cast<BYTE>(address), args.StateFile);
  }
  for (const TRegisterArg& reg : args.Extra) {
    emulator.AddRegister(reg.Address, LoadOrDefault(reg.StateFile));
    sources.emplace_back(reg.Address, reg.StateFile);
  }
  for (const Emulator::TFault& fault : args.Faults) emulator.AddFault(fault);
  emulator.Start();
  // Printed after Start, when the path exists, and before the script thread, whose output also
  // goes to stdout, so the path stays the first line. endl flushes it to a reader on a pipe.
  std::cout << emulator.PortPath() << std::endl;

  std::atomic<bool> stopping{false};
  // True from the start when there is no script, so --exit alone ends the run at once.
  std::atomic<bool> scriptDone{script.empty()};
  std::thread scriptThread;
  if (!script.empty())
    scriptThread = std::thread([&] {
      // sources is never empty here, because the address list was given at least one entry above.
      EmuScript::RunScript(
          emulator, script, sources.front().first,
          [](const std::string& line) { std::cout << line << std::endl; }, [&] { return stopping.load(); });
      scriptDone = true;
    });

  const timespec tick{0, 100 * 1000 * 1000};
  while (!(args.ExitAfterScript && scriptDone)) {
    // A signal returns its positive number; a timeout returns -1, and the loop looks at scriptDone
    // again, so --exit is noticed within about 100 ms.
    if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
  }
  // The flag is set first so that the script can see it, then the thread is joined, since it uses
  // the emulator and these locals by reference; only then is the line closed.
  stopping = true;
  if (scriptThread.joinable()) scriptThread.join();
  emulator.Stop();

  int status = 0;
  if (args.Save) {
    // Registers that share a file save the state of the first of them.
    std::vector<std::string> saved;
    for (const auto& [address, file] : sources) {
      // With --state s.json --address 2,3 both registers name s.json, and only register 2 is
      // written. The empty name is remembered too, so the built-in state is reported once.
      if (std::find(saved.begin(), saved.end(), file) != saved.end()) continue;
      saved.push_back(file);
      if (file.empty()) {
        std::cerr << Format("register %u has the built-in state: nothing to save", address) << std::endl;
        continue;
      }
      // Caught for each file, so one failed save does not keep the others from being written.
      try {
        EmuState::SaveStateFile(file, emulator.State(address));
      } catch (const std::exception& e) {
        std::cerr << "zelvo-emulator: " << e.what() << std::endl;
        status = 1;
      }
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "zelvo-emulator: " << e.what() << std::endl;
    return 2;
  }
}
