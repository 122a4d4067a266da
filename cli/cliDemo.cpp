/*
 * Hands the process over to the emulator program, or plays a demonstration of the driver against
 * an emulated register within this process; on Windows both commands only report that they are not
 * available. Demo first prepares its surroundings in a fixed order: a folder, the private store
 * and counters, the registered driver, then the running emulator. TDemo then sends command lines
 * through cliCommands::Execute, just as typed ones go, and the first failing step ends the demo
 * with an exception. Last comes a petrol-mode request, answered by a listener from a file written
 * for it.
 */
#include "cli/cliDemo.h"

#ifdef _WIN32

// The emulated register stands for a COM port on a pseudo-terminal, which
// Windows does not have: both commands say so instead of being missing.
namespace cliDemo {

// Thrown as EUsage, so Execute ends with status 2 and adds the usage line.
void RunEmulator(cliContext::TContext&) {
  throw cliArgs::EUsage(
      "the emulator is not available on Windows: it needs a pseudo-terminal for its COM port "
      "(run zelvo-emulator on Linux and reach it through a serial line or a network port)");
}

void Demo(cliContext::TContext&) {
  throw cliArgs::EUsage(
      "the demo is not available on Windows: its emulated register needs a pseudo-terminal "
      "(the other commands work with a register on a COM port)");
}

}  // namespace cliDemo

#else

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/cliCommands.h"
#include "cli/cliListen.h"
#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Registry.h"

namespace cliDemo {

namespace fs = std::filesystem;

namespace {

// Port and address equal those of the default logical device, so the steps need no --port or
// --address. Changing one here means passing it in each step.
constexpr int DemoPort = 1;
constexpr BYTE DemoAddress = 2;

// What the demo's petrol-mode listener answers.
const char* const DemoAnswers = R"({
  "wares": [
    {"code": 95, "barcode": "4601234567893", "name": "Бензин АИ-95", "price": 4600,
     "department": 1, "taxes": [1, 0, 0, 0]}
  ]
})";

// Taken from the executable and not from the current directory, so zelvo can be started from
// anywhere.
fs::path ProgramDir() { return fs::path(GetExecutablePath()).parent_path(); }

// The driver library: ZELVO_DRIVER, else the library folder beside the
// program's (its soname's file, there in the build tree and installed).
std::string DriverPath() {
  // An empty ZELVO_DRIVER counts as not set.
  if (const char* named = std::getenv("ZELVO_DRIVER"); named && *named) return named;
  return (ProgramDir() / ZELVO_BIN_TO_LIB / ZELVO_DRIVER_FILE).lexically_normal().string();
}

// The demo's own folder: --dir (new or empty) or a new temporary one.
fs::path MakeFolder(const std::string& given) {
  if (!given.empty()) {
    std::error_code error;
    fs::create_directories(given, error);
    // is_empty gives false when it fails, so a folder that cannot be read is refused as well.
    if (error || !fs::is_empty(given, error))
      throw std::runtime_error(given + " must be a new or empty folder");
    // Made absolute because the path goes into environment variables and into the removal hint
    // printed at the end.
    return fs::absolute(given);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo-demo-XXXXXX";
  // mkdtemp replaces the six X in place and creates the folder, so pattern holds the real name
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
  return pattern;
}

// Prints and runs the steps, counting those that succeeded; the clock starts with the constructor.
class TDemo {
public:
  TDemo(std::ostream& out, bool json) : FOut(out), FJson(json), FStart(GetTickCount64()) {}

  void Say(const std::string& line) { FOut << line << std::endl; }

  // One command as a user types it, run in this process.
  void Step(const std::string& title, const std::vector<std::string>& tokens) {
    std::string typed = "zelvo";
    for (const std::string& t : tokens) typed += " " + t;
    FOut << "\n== " << title << ": " << typed << std::endl;
    std::vector<std::string> line = tokens;
    if (FJson) line.push_back("--json");
    // Execute reports errors itself and returns a status instead of throwing. The exception raised
    // here stops the remaining steps and gives the outer demo command status 1.
    const int status = cliCommands::Execute(line, FOut, std::cerr);
    if (status != 0) throw std::runtime_error("the demo stopped: \"" + typed + "\" failed");
    ++FSteps;
  }

  int Steps() const { return FSteps; }
  double Seconds() const { return double(GetTickCount64() - FStart) / 1000.0; }

private:
  std::ostream& FOut;
  bool FJson;
  std::uint64_t FStart;
  int FSteps = 0;
};

}  // namespace

void RunEmulator(cliContext::TContext& c) {
  const std::string program = (ProgramDir() / "zelvo-emulator").string();
  std::vector<char*> argv;
  std::string name = "zelvo-emulator";
  argv.push_back(name.data());
  // A copy, because execv wants writable char pointers. args and name must stay unchanged while
  // argv points into them.
  std::vector<std::string> args = c.Args().Args;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // execv replaces the process without flushing C++ streams, so text still buffered would be lost.
  std::cout.flush();
  execv(program.c_str(), argv.data());
  // Reached only when execv failed, since it does not return on success.
  throw std::runtime_error("cannot run " + program + ": " + std::strerror(errno));
}

void Demo(cliContext::TContext& c) {
  std::ostream& out = c.Out();
  TDemo demo(out, c.Json());
  const fs::path folder = MakeFolder(c.Args().Value("dir"));
  // Everything below uses the private store and counters; the user's own
  // are never opened.
  setenv("ZELVO_REGISTRY", (folder / "registry.reg").c_str(), 1);
  // The last argument 1 replaces a value the user may have set. Both variables must be in place
  // before the stores are reloaded and the driver is registered.
  setenv("ZELVO_COUNTERS", (folder / "counters.dat").c_str(), 1);
  RegReloadStores();
  demo.Say("Zelvo demo: the driver against the built-in emulator, in " + folder.string());

  const std::string driver = DriverPath();
  std::string message;
  const HRESULT hr = RegisterServerLibrary(driver, false, message);
  if (FAILED(hr)) throw cliDriver::ECliError(hr, "cannot register the driver: " + AnsiToUtf8(message));
  demo.Say("- registered the driver " + driver + " in the private registry store " +
           (folder / "registry.reg").string());

  Emulator::TOptions options;
  options.BindCom = DemoPort;
  Emulator::TEmulator emulator(options);
  // The register is added before Start, and the emulator object lives to the end of Demo because
  // the steps talk to it.
  emulator.AddRegister(DemoAddress);
  emulator.Start();
  demo.Say("- started an emulated register at address " + std::to_string(DemoAddress) + " on " +
           emulator.PortPath() + ", bound as COM" + std::to_string(DemoPort) +
           " (the default logical device: COM1, 4800 bit/s, address 2)");

  const std::string dumpFile = (folder / "clock.dmp").string();
  demo.Step("Device information", {"info"});
  demo.Step("ECR state", {"state"});
  demo.Step("Fiscal memory", {"fm"});
  demo.Step("Money registers", {"registers", "cash"});
  demo.Step("Tables", {"tables"});
  demo.Step("One table", {"table", "1"});
  demo.Step("A short dump", {"dump", "clock", "-o", dumpFile});

  out << "\n== Petrol mode: zelvo listen --answers " << (folder / "answers.json").string() << std::endl;
  // Written to a file and loaded again, so the answers take the route of listen --answers and stay
  // in the folder as an example.
  cliOutput::WriteFileBytes((folder / "answers.json").string(), DemoAnswers);
  const cliAnswers::TAnswers answers = cliAnswers::TAnswers::Load((folder / "answers.json").string());
  // Declared outside the block, as it is needed after the listener is gone.
  std::optional<Emulator::TPetrolReply> reply;
  {
    cliListen::TListener listener(
        answers, [&](const cliOutput::Json& record) { out << "PC answered " << cliListen::RecordLine(record) << std::endl; },
        std::nullopt, std::nullopt);
    out << "register asks: RBCode Barcode=4601234567893 Quantity=1000" << std::endl;
    // The listener already exists here, so the request finds someone to answer it. The barcode is
    // that of the one ware in DemoAnswers.
    reply = emulator.SendPetrolRequest(DemoAddress, Emulator::TPetrolKind::RBCode,
                                       {{"Barcode", "4601234567893"}, {"Quantity", 1000}});
    // Waits inside the block, while the listener and its printing callback still exist.
    listener.WaitServed(1, 2000);
  }
  if (!reply) throw std::runtime_error("the demo stopped: the petrol-mode request got no answer");
  out << "register got: " << EmuPetrol::FormatPetrolReply(*reply) << std::endl;
  emulator.Stop();

  // The + 1 counts the petrol-mode exchange, which does not pass through Step: seven steps give 8.
  out << "\nDone in " << Format("%.1f", demo.Seconds()) << " s: " << demo.Steps() + 1
      << " steps through the driver on an emulated register, one petrol-mode request served.\n"
      << "The private registry store, the sequence counters, the dump (" << dumpFile
      << ") and the answers file are in " << folder.string() << "; your own settings were not touched.\n"
      << "Remove the folder when done: rm -r " << folder.string() << std::endl;
}

}  // namespace cliDemo

#endif
