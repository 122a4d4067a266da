// The program: a state file changed through the driver is saved on SIGTERM,
// a petrol-mode script runs against the driver and prints the replies.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/commands/untCmd.h"
#include "driver/devices/untDevice.h"
#include "driver/link/untDriver.h"
#include "driver/requests/untECRCmd.h"
#include "emulator/EmuState.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "tests/support/EmulatorLine.h"

namespace {

// zelvo-emulator as a child with its stdout on a pipe.
class TProgram {
public:
  // The arguments are taken by value because the child's argv points into these strings, which
  // have to last until execv.
  explicit TProgram(std::vector<std::string> args) {
    args.insert(args.begin(), ZELVO_EMULATOR_PATH);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    FPid = fork();
    if (FPid == 0) {
      // Once stdout is the pipe the child closes both original descriptors, so that it holds the
      // write end only as its stdout.
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit ends the child without running the test program's exit
      // handlers or flushing its buffers a second time.
      _exit(127);
    }
    // The parent has to give up its copy of the write end, or ReadLine would never see the end of
    // the output after the child is gone.
    close(out[1]);
    FOut = fdopen(out[0], "r");
  }
  ~TProgram() {
    // Covers a test that ended early with the program still running. After Wait the pid is -1,
    // which kill would take as every process it may signal, hence the check.
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut) fclose(FOut);
  }
  // Waits for a line, so the tests also use it to know that the program is ready. An empty string
  // stands for the end of the output as well as for an empty line.
  std::string ReadLine() {
    char line[4096];
    if (!fgets(line, sizeof line, FOut)) return "";
    std::string s = line;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // SIGTERM and the exit status.
  int Stop() {
    // A child that has already exited but was not waited for still accepts the signal, and Wait
    // then returns the status it chose itself.
    kill(FPid, SIGTERM);
    return Wait();
  }
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    // The process is reaped and its number may be used again, so it is forgotten here; call Stop
    // or Wait once for each program.
    FPid = -1;
    // A program ended by a signal has no exit status and gives -1, which no test takes for
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
};

class ProgramTest : public ::testing::Test {
protected:
  void TearDown() override {
    Driver.reset();
  }
  // Call this after reading the program's first line, because the port map must already lead COM3
  // to its line.
  void Connect() {
    RegReloadStores();  // the program has written the port map
    Driver = std::make_unique<untDriver::TDriver>();
    untDevice::TDrvDevice& device = Driver->Devices().Current();
    device.SetPortNumber(3);
    // A speed code, not a number of bauds.
    device.SetBaudRate(3);
    device.SetAddress(2);
    Driver->SetEnabled(true);
  }
  // A private registry store and counters file for each test.
  EmulatorLine::TTempEnvironment Env;
  // Initialised from Env, so it has to stay declared after it.
  const std::string Dir = Env.Dir().string();
  std::unique_ptr<untDriver::TDriver> Driver;
};

TEST_F(ProgramTest, ChangedStateIsSavedOnExit) {
  const std::string state = Dir + "/state.json";
  EmuState::SaveStateFile(state, EmuState::DefaultState());
  TProgram program({"--state", state, "--bind-com", "3", "--save", "--quiet"});
  ASSERT_EQ(0u, program.ReadLine().find("/dev/pts/"));
  Connect();
  untCmd::TSetTable set;
  set.Table = 1;
  set.Row = 1;
  set.Field = 1;
  set.FieldType = 0;
  set.Value = "42";
  Driver->Execute(set);
  EXPECT_EQ(0, set.ResultByte());
  // The driver lets go of the line before the program is told to stop.
  Driver.reset();
  EXPECT_EQ(0, program.Stop());
  // Stop has waited for the exit, so the file is complete. Table, row and field 1 in the command
  // are index 0 in the state.
  EXPECT_EQ(42, EmuState::LoadStateFile(state).Tables[0].Fields[0].Numbers[0]);
  // The port map value went with the program.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelvora\\Zelvo\\Ports", true));
  EXPECT_FALSE(reg.ValueExists("COM3"));
}

TEST_F(ProgramTest, ScriptRequestsAreAnsweredAndPrinted) {
  const std::string script = Dir + "/sale.jsonl";
  std::ofstream(script) << "{\"pause\": 1000}\n"
                           "{\"kind\": \"RCode\", \"Quantity\": 1000, \"Code\": 95}\n"
                           "{\"kind\": \"RClose\"}\n";
  TProgram program({"--bind-com", "3", "--script", script, "--exit", "--quiet"});
  ASSERT_EQ(0u, program.ReadLine().find("/dev/pts/"));
  Connect();
  Driver->SetOnRequest([](untDriver::TCustomDriver*, untECRCmd::TEcrCmd& request) {
    // The handler answers by filling the request's reply fields, and the cast tells which kind it
    // was given.
    if (auto* code = dynamic_cast<untECRCmd::TRCode*>(&request)) {
      code->WareName = Utf8ToAnsi("АИ-95");
      code->Price = 4600;
    } else if (auto* close = dynamic_cast<untECRCmd::TRClose*>(&request)) {
      close->Tax1Summ = 701;
    }
  });
  const std::string first = program.ReadLine();
  EXPECT_NE(std::string::npos, first.find("line 2: RCode result 0x00")) << first;
  // The driver was given the name in the ANSI code page; the program prints it in UTF-8.
  EXPECT_NE(std::string::npos, first.find("\"WareName\":\"АИ-95\"")) << first;
  EXPECT_NE(std::string::npos, first.find("\"Price\":4600")) << first;
  const std::string second = program.ReadLine();
  EXPECT_NE(std::string::npos, second.find("line 3: RClose result 0x00")) << second;
  EXPECT_NE(std::string::npos, second.find("\"Tax1Summ\":701")) << second;
  // Wait and not Stop: with --exit the program has to end by itself when the script is done.
  EXPECT_EQ(0, program.Wait());
}

TEST_F(ProgramTest, AListeningLineServesOnePcAfterAnother) {
  // Port 0 lets the system choose a free port. The driver learns it through the port map, so the
  // test only checks the start of the printed address.
  TProgram program({"--listen", "tcp:0", "--bind-com", "3", "--quiet"});
  ASSERT_EQ(0u, program.ReadLine().find("tcp://127.0.0.1:"));
  // Each driver is a PC of its own: the second connects once the first has
  // closed its connection.
  for (int pc = 1; pc <= 2; ++pc) {
    Connect();
    untCmd::TECRState state;
    Driver->Execute(state);
    EXPECT_EQ(0, state.ResultByte()) << "PC " << pc;
    EXPECT_EQ(EmuState::DefaultState().Operator, state.Operator) << "PC " << pc;
    // This closes the first connection; without it the second driver would not be served.
    Driver.reset();
  }
  EXPECT_EQ(0, program.Stop());
}

TEST_F(ProgramTest, AMalformedListenValueIsRefusedBeforeAnythingOpens) {
  const std::vector<std::vector<std::string>> refused = {
      {"--listen", "udp:0"},     {"--listen", "tcp"},       {"--listen", "tcp:"},
      {"--listen", "tcp:65536"}, {"--listen", "tcp:40a"},   {"--listen", "tcp::4001"},
      {"--listen", "rfc2217:-1"},
      // A network port has no device and no path for a link.
      {"--listen", "tcp:0", "--device", "/dev/null"}, {"--listen", "tcp:0", "--link", Dir + "/line"}};
  // A copy, because the common options are added to it below.
  for (std::vector<std::string> args : refused) {
    const std::string named = args[1] + (args.size() > 2 ? " " + args[2] : "");
    args.insert(args.end(), {"--bind-com", "3", "--quiet"});
    TProgram program(args);
    // The output ended without a line, so no port was ever announced.
    EXPECT_EQ("", program.ReadLine()) << named;
    EXPECT_EQ(2, program.Stop()) << named;  // not one that runs
    RegReloadStores();
    TRegistry reg;
    // A missing key and a key without COM3 are both fine: either way nothing was bound.
    EXPECT_FALSE(reg.OpenKey("Software\\Kelvora\\Zelvo\\Ports", false) && reg.ValueExists("COM3")) << named;
  }
  // symlink_status looks at the link itself. Following it would miss a link left behind that
  // points to nothing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Dir + "/line")));
}

}  // namespace
