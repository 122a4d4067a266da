// The zelvo program end to end: each test runs it as a child process against
// an emulated register bound as COM1, through the driver registered in a
// registry store of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cliAnswers.h"
#include "cli/cliText.h"
#include "emulator/Emulator.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"
#include "tests/support/Ser2net.h"

// Each test starts the command-line program as a child process, points it at a register emulated
// inside the test process, and compares exit status, both output streams, the emulator's state and
// its record of frames with what is expected. One global environment registers the driver into a
// template store. The fixture copies that store for each test, names the copy in environment
// variables and starts the emulator, all before the first child, since a child takes its
// environment when it is spawned. Run hands the arguments to TChild, whose Wait gives a TRun, and
// Expect looks for fragments in it. A derived fixture adds two more serial lines for the search
// command, and a few tests call the answers parser and the text escaping directly.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened reads as an empty string, so a missing output file shows up as a
// missing fragment in the caller's check and not as an error here.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The store with the driver registered, made once; each test works on a copy.
class TServerEnvironment : public ::testing::Environment {
public:
  // The path lives in a function-local static so that the environment object and the fixtures
  // share it without holding each other, and so that it exists on first use whatever the order of
  // static initialisation.
  static fs::path& Template() {
    static fs::path path;
    return path;
  }
  // A fatal failure here makes the test framework skip the tests, which could not work without a
  // registered driver.
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-cli-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    FDir = pattern;
    Template() = FDir / "registry.reg";
    // The variable is put in front of the command, so it holds for the registering process alone
    // and leaves this process's environment as it was. The single quotes keep paths with blanks in
    // one piece.
    const std::string command = "ZELVO_REGISTRY='" + Template().string() + "' '" + ZELVO_REGSVR_PATH + "' -s '" +
                                ZELVO_DRV_PATH + "' >'" + (FDir / "regsvr.log").string() + "' 2>&1";
    // The log of the registration is added to the failure message because the folder that holds it
    // is removed at the end.
    ASSERT_EQ(0, std::system(command.c_str())) << ReadAll(FDir / "regsvr.log");
  }
  void TearDown() override {
    // With an error code given, a failed removal does not throw, so a leftover folder cannot turn
    // a good run into a failed one.
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }

private:
  fs::path FDir;
};

// The initialiser runs before main, so the environment is in place without a main function of this
// program's own. The framework takes ownership of the object and deletes it; the variable exists
// for the side effect of its initialiser.
[[maybe_unused]] ::testing::Environment* const Environment =
    ::testing::AddGlobalTestEnvironment(new TServerEnvironment);

// Status is the exit code of the child, 128 plus the signal number when a signal ended it, or -1
// when it could not be started.
struct TRun {
  int Status = -1;
  std::string Out, Err;
};

// A running zelvo with its output going to files.
class TChild {
public:
  // fileSizeLimit: the largest file the child may write (RLIMIT_FSIZE, with
  // SIGXFSZ ignored, so that a longer write fails as on a full disk).
  TChild(const fs::path& dir, const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY)
      : FOut(dir / "out.txt"), FErr(dir / "err.txt") {
    // By convention the first argument is the program itself; the same pointer later serves as the
    // path to start.
    std::vector<std::string> argv = {ZELVO_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // The pointers lead into the strings of argv, so the vector must be complete before this loop
    // and must not grow after it.
    for (std::string& a : argv) pointers.push_back(a.data());
    // The argument list of a new process ends with a null pointer.
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is the null device, so the child meets end of file and finds no terminal to
    // ask a question on; the test of init-tables without confirmation rests on this.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The file is truncated at each start and has a fixed name, so two children must not run in
    // one folder at the same time. Tests that run several at once give each thread a folder of its
    // own.
    posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits both; this process keeps them only while it spawns.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // The soft limit alone is lowered. The hard limit stays, since an unprivileged process could
    // not raise it again afterwards.
    limited.rlim_cur = fileSizeLimit;
    setrlimit(RLIMIT_FSIZE, &limited);
    // An ignored signal stays ignored across the start of a new program. With a limit set, a write
    // past it therefore fails with an error in the child, where the default action would end the
    // child.
    void (*xfsz)(int) = signal(SIGXFSZ, fileSizeLimit == RLIM_INFINITY ? SIG_DFL : SIG_IGN);
    // posix_spawn returns an error number instead of setting errno. After a failure FPid is -1, so
    // neither Wait nor the destructor touches a process, and the run reports Status -1.
    if (posix_spawn(&FPid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) FPid = -1;
    signal(SIGXFSZ, xfsz);
    setrlimit(RLIMIT_FSIZE, &before);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends a child that was not waited for, as when a failed assertion leaves the test early. After
  // Wait FPid is -1, so a process number that has already been released, and may belong to another
  // process by now, gets no signal.
  ~TChild() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Must be called before Wait, which gives up the process number.
  void Signal(int signal) const { kill(FPid, signal); }

  // Waits for the end (killing it after a minute: a hang is a failure).
  TRun Wait() {
    TRun run;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG the call returns 0 while the child still runs, so the loop polls every 5 ms and
    // can watch the deadline as well.
    while (FPid > 0 && waitpid(FPid, &status, WNOHANG) == 0) {
      // The loop goes on after the kill until waitpid has collected the child, so no zombie is
      // left and the status tells of the signal.
      if (std::chrono::steady_clock::now() > end) kill(FPid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The shell's convention for a death by signal: a child killed after the minute, with SIGKILL
    // being 9, gives 137 and so fails each check for 0, 1 or 2.
    if (FPid > 0) run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FPid = -1;
    // The files are read after the child has ended, when nothing more is written to them.
    run.Out = ReadAll(FOut);
    run.Err = ReadAll(FErr);
    return run;
  }

private:
  fs::path FOut, FErr;
  pid_t FPid = -1;
};

// A test's own store (a copy of the registered one), counters file and an
// emulated register at address 2 bound as COM1: the default logical device.
class CliTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-cli-test-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    Dir = pattern;
    // A copy, so that devices, port maps and cached tables one test leaves behind do not reach the
    // next.
    fs::copy_file(TServerEnvironment::Template(), Dir / "registry.reg");
    setenv("ZELVO_REGISTRY", (Dir / "registry.reg").c_str(), 1);
    setenv("ZELVO_COUNTERS", (Dir / "counters.dat").c_str(), 1);
    // A value set in the shell that started the tests would be inherited by each child and could
    // add to its output.
    unsetenv("ZELVO_TRACE");
    // This process uses the registry too, so its stores are reloaded after the variable has
    // changed and before the emulator is made.
    RegReloadStores();
    Emulator::TOptions options;
    options.BindCom = 1;
    Emu = std::make_unique<Emulator::TEmulator>(options);
    Emu->AddRegister(2);
    Emu->Start();
  }
  void TearDown() override {
    // The emulator is stopped first, while the folder with the store and the counters file still
    // exists.
    Emu.reset();
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }

  // The child lives until the end of the full expression, so Wait has finished and its result has
  // been returned before the destructor runs. The next Run overwrites the output files, but the
  // returned TRun has its own copy of the text.
  TRun Run(const std::vector<std::string>& args) { return TChild(Dir, args).Wait(); }
  // Gives a full path, because the child runs in the working directory of the test process and not
  // in Dir.
  std::string File(const std::string& name) const { return (Dir / name).string(); }

  fs::path Dir;
  std::unique_ptr<Emulator::TEmulator> Emu;
};

// One expectation of a run. In the tables Args is also what gets run; where Expect is called with
// a separate Run, Args is just the label in the failure text and may be shortened. An empty
// fragment list checks nothing of that stream.
struct TCase {
  std::vector<std::string> Args;
  int Status;
  std::vector<std::string> Out;  // fragments of stdout
  std::vector<std::string> Err;  // fragments of stderr
};

// Puts a blank before each argument, also the first, so that the result can follow the program
// name directly.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += " " + a;
  return text;
}

// Each fragment is looked for on its own, so their order in the output is not checked. The trace
// names the command line, without which the failures of a table of cases would all point at the
// same lines here.
void Expect(const TCase& c, const TRun& run) {
  SCOPED_TRACE("zelvo" + Joined(c.Args));
  EXPECT_EQ(c.Status, run.Status) << run.Err;
  for (const std::string& f : c.Out) EXPECT_THAT(run.Out, HasSubstr(f));
  for (const std::string& f : c.Err) EXPECT_THAT(run.Err, HasSubstr(f));
}

// Every command's main path that needs nothing but the register, in text and
// JSON.
TEST_F(CliTest, CommandsShowTheRegister) {
  // The cases share one register and run in this order. Those that check table values stand before
  // init-tables, which acts on the tables. Many fragments include runs of blanks, so a change of
  // column width fails them as well.
  const std::vector<TCase> cases = {
      {{"info"}, 0, {"Название устройства : ZELVO-EMU ККМ", "Версия протокола    : 1"}, {}},
      {{"info", "--json"}, 0, {"\"Name\": \"ZELVO-EMU ККМ\"", "\"DeviceSubType\": 3"}, {}},
      {{"state"}, 0, {"Режим ККМ       : режим регистрации", "Сборка ПО ККМ   : 3455", "Дата ПО ККМ     : 12.05.2008"}, {}},
      {{"state", "--json"}, 0, {"\"Mode\": 4", "\"ModeName\": \"режим регистрации\"", "\"SoftwareDate\": \"2008-05-12\""}, {}},
      {{"flags"}, 0, {"  0  Рулон опер. журнала", " 15  Увеличенная точность"}, {}},
      {{"flags", "--json"}, 0, {"\"Bit\": 15", "\"Name\": \"ЭКЛЗ есть\""}, {}},
      {{"fm"}, 0, {"Заводской номер            : 12345678", "ИНН                        : 7701234567"}, {}},
      {{"fm", "--json"}, 0, {"\"ECLNumber\": \"1234567890\"", "\"FreeRecords\": 1990"}, {}},
      {{"registers", "cash"}, 0, {"Денежные регистры", "    0      0.00\n", "    1  12345.67", "   10  23456.70\n"}, {}},
      {{"registers", "optn", "--json"}, 0, {"\"Number\": 31,"}, {}},
      {{"registers", "rest"}, 0, {"    0        -3", "    7       7.5"}, {}},
      {{"tables"}, 0, {"     12  Весовые штрих-коды"}, {}},
      {{"tables", "--json"}, 0, {"\"Name\": \"Пароли кассиров и администраторов\"", "\"RowCount\": 30"}, {}},
      {{"table", "10"}, 0, {"Название : Топливораздаточные колонки", "  2     2  Вид топлива   АИ-95"}, {}},
      {{"table", "2"}, 0, {"   2  Имя       текст      21\n"}, {}},
      {{"table", "10", "--json"}, 0, {"\"MaxValue\": 99999999", "\"Value\": 5200"}, {}},
      {{"get", "2", "29", "2"}, 0, {"Значение      : Администратор\n"}, {}},
      {{"beep"}, 0, {"Текст ошибки : Ошибок нет"}, {}},
      {{"beep", "--json"}, 0, {"\"ResultCode\": 0"}, {}},
      {{"date", "01.02.2025"}, 0, {"Дата ККМ : 01.02.2025"}, {}},
      {{"time", "10:11:12", "--json"}, 0, {"\"Time\": \"10:11:12\""}, {}},
      {{"date", "--now"}, 0, {"Дата ККМ", "Время ККМ"}, {}},
      {{"init-tables", "--yes"}, 0, {"Ошибок нет"}, {}},
      {{"describe"}, 0, {"IZelvo {452AC0A8-97EE-4AC2-8A1F-DEE50FD2FF69}", "Port   {3EC6974D-93A0-452E-BE18-BFBC54F078EA}  IPortSettings  IEvents"}, {}},
      {{"describe", "IDump", "--json"}, 0, {"\"Name\": \"GetDeviceName\"", "\"DispId\": 4"}, {}},
      {{"devices"}, 0, {"1  Без названия     1      4800      2  нет      да"}, {}},
      {{"ports"}, 0, {"Последовательные порты", "Назначения COM"}, {}},
      {{"emulator", "--help"}, 0, {"--bind-com N"}, {}},
      {{"beep", "--trace"}, 0, {"Ошибок нет"}, {"TXDATA: 7E 02 01", "RXDATA: "}},
  };
  for (const TCase& c : cases) Expect(c, Run(c.Args));
}

// A command given up after the register acted on it leaves nothing behind
// for the next run: the register answers a request with the same sequence
// bytes from its retransmission memory, with the lost command's reply.
TEST_F(CliTest, AGivenUpCommandLeavesNoStaleReplyForTheNextRun) {
  // Withholds the reply to the request after the next skip ones.
  auto loseReply = [this](int skip) {
    // The fault takes the number of a request counted from the first one, so the requests already
    // received are counted in the log. With 40 of them and a skip of 5, Nth becomes 46: five more
    // are answered and the sixth is not.
    const std::vector<Emulator::TLogRecord> records = Emu->Records();
    const auto requests = std::count_if(records.begin(), records.end(), [](const Emulator::TLogRecord& r) {
      return r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received &&
             r.ChecksumOk && r.Destination == 2;
    });
    Emulator::TFault fault;
    fault.Kind = Emulator::TFaultKind::Silent;
    fault.Nth = static_cast<std::uint64_t>(requests + skip + 1);
    // Removes the fault of the previous call, so that one fault at most is in force.
    Emu->ClearFaults();
    Emu->AddFault(fault);
  };
  // An undisturbed run gives the text that the run after the lost reply must repeat exactly.
  const TRun before = Run({"registers", "optn"});
  ASSERT_EQ(0, before.Status) << before.Err;
  loseReply(5);
  // With a repeat count of 1 the lost reply ends the command; further tries could get past the
  // fault and the run would succeed.
  EXPECT_NE(0, Run({"--repeat", "1", "registers", "optn"}).Status);
  const TRun after = Run({"registers", "optn"});
  EXPECT_EQ(0, after.Status) << after.Err;
  // The whole output is compared, since a stale reply would be a well-formed one and would show
  // just as a wrong value in some line.
  EXPECT_EQ(before.Out, after.Out);

  loseReply(0);
  EXPECT_NE(0, Run({"--repeat", "1", "date", "01.02.2025"}).Status);
  // The same command as the one given up, with another date. A reply taken from the register's
  // memory would report success without setting anything, so the next line reads the date back.
  ASSERT_EQ(0, Run({"date", "03.04.2026"}).Status);
  Expect({{"state"}, 0, {"Дата ККМ        : 03.04.2026"}, {}}, Run({"state"}));
}

// Status 2 stands for a mistake in the command line and comes with the usage text; status 1, in
// the other tests, stands for an operation that failed.
TEST_F(CliTest, WrongCommandLinesExitTwoWithTheUsage) {
  const std::vector<TCase> cases = {
      {{"dump"}, 2, {}, {"usage: zelvo dump DEVICE [--from N] [--to M] -o FILE"}},
      {{"dump", "clock"}, 2, {}, {"-o FILE", "usage: zelvo dump"}},
      {{"dump", "1", "--from", "5", "--to", "3", "-o", "x"}, 2, {}, {"Начальный номер блока (5) не может превышать конечный (3)."}},
      {{"registers", "money"}, 2, {}, {"usage: zelvo registers cash|optn|rest"}},
      {{"frobnicate"}, 2, {}, {"unknown command \"frobnicate\"", "usage: zelvo"}},
      {{"info", "--port", "33"}, 2, {}, {"--port must be a whole number from 1 to 32", "usage: zelvo info"}},
      {{"info", "--port", " 3"}, 2, {}, {"--port must be a whole number from 1 to 32, not \" 3\""}},
      {{"info", "--baud", " 3"}, 2, {}, {"--baud must be a baud-rate code 1..8 or a rate from 1200 to 115200, not \" 3\""}},
      {{"info", "--bogus"}, 2, {}, {"unknown option --bogus"}},
      {{"ports", "--address", "3"}, 2, {}, {"--address does not apply to ports"}},
      {{"date", "31.02.2025"}, 2, {}, {"usage: zelvo date"}},
      {{"devices", "set", "1", "port", "0"}, 2, {}, {"usage: zelvo devices set"}},
      {{}, 2, {}, {"Commands:"}},
  };
  for (const TCase& c : cases) Expect(c, Run(c.Args));
  // Help that was asked for goes to standard output with status 0, whereas the same usage after a
  // mistake goes to standard error.
  const TRun help = Run({"dump", "--help"});
  EXPECT_EQ(0, help.Status);
  EXPECT_THAT(help.Out, HasSubstr("--from N"));
  EXPECT_THAT(help.Out, HasSubstr("--json"));
}

// The windows need a display; without one the driver says so.
TEST_F(CliTest, WindowsWithoutDisplayFailCleanly) {
  // The variables are removed from this process, from which the child inherits. They are not put
  // back, so children of later tests in the same process have no display either.
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  const std::vector<TCase> cases = {
      {{"properties"}, 1, {}, {"Нет дисплея для окон драйвера"}},
      {{"about"}, 1, {}, {"Нет дисплея для окон драйвера"}},
  };
  for (const TCase& c : cases) Expect(c, Run(c.Args));
}

TEST_F(CliTest, SilentRegisterIsNoConnection) {
  // The emulator has a register at address 2 alone, so nothing answers at 9, and one try keeps the
  // wait short.
  const TRun run = Run({"info", "--address", "9", "--repeat", "1"});
  EXPECT_EQ(1, run.Status);
  EXPECT_THAT(run.Err, HasSubstr("(-1) Нет связи"));
  EXPECT_EQ("", run.Out);
}

TEST_F(CliTest, UnregisteredDriverSaysHowToRegisterIt) {
  // The file named here does not exist. Such a store counts as one with nothing registered, unlike
  // the folder in UnreadableStoreIsReportedAsSuch, which is reported as a read error.
  setenv("ZELVO_REGISTRY", File("empty.reg").c_str(), 1);
  const TRun run = Run({"info"});
  setenv("ZELVO_REGISTRY", File("registry.reg").c_str(), 1);
  EXPECT_EQ(1, run.Status);
  EXPECT_THAT(run.Err, HasSubstr("\"Addin.Zelvo\" is not registered"));
  EXPECT_THAT(run.Err, HasSubstr("zelvo-regsvr lib/libZelvoDrv.so"));
}

TEST_F(CliTest, TableFieldIsWritten) {
  Expect({{"set", "1", "1", "1", "7"}, 0, {"Значение      : 7"}, {}}, Run({"set", "1", "1", "1", "7"}));
  // Tables, rows and fields are numbered from 1 on the command line and from 0 in the emulator's
  // arrays, so table 1, row 1, field 1 is Tables[0].Fields[0].Numbers[0].
  EXPECT_EQ(7, Emu->State(2).Tables[0].Fields[0].Numbers[0]);
  Expect({{"set", "7", "2", "1"}, 0, {}, {}}, Run({"set", "7", "2", "1", "ХОРОШЕГО ДНЯ"}));
  // The register keeps text in the 8-bit code page, so the expected text is converted before the
  // comparison; Trim takes off what surrounds the text in its field. Row 2 of table 7 is Texts[1]
  // of Tables[6].
  EXPECT_EQ(Utf8ToAnsi("ХОРОШЕГО ДНЯ"), Trim(Emu->State(2).Tables[6].Fields[0].Texts[1]));
  // Never a '?' in the register for a character it has no byte for.
  Expect({{"set", "7", "2", "1"}, 2, {}, {"VALUE has characters the register cannot hold", "usage: zelvo set"}},
         Run({"set", "7", "2", "1", "ХОРОШЕГО 日"}));
  // The refused text has left the earlier one in place, so not even its valid first part was
  // written.
  EXPECT_EQ(Utf8ToAnsi("ХОРОШЕГО ДНЯ"), Trim(Emu->State(2).Tables[6].Fields[0].Texts[1]));
  // A number beyond 32 bits was sent cut to the field's four bytes
  // (4294967297 as 1): refused, with the range.
  const std::vector<TCase> refused = {
      {{"set", "2", "1", "1", "4294967297"}, 2, {},
       {"Неверное значение поля \"Пароль\".\r\n\"4294967297\" не является целым числом.\r\n"
        "Значения поля должны находиться в диапазоне 0..99999999.",
        "usage: zelvo set"}},
      {{"set", "2", "1", "1", "-1"}, 2, {},
       {"Неверное значение поля \"Пароль\" (-1).\r\nЗначения поля должны находиться в диапазоне 0..99999999.\n"}},
      {{"set", "2", "1", "1", "x"}, 2, {}, {"\"x\" не является целым числом.\r\nЗначения поля должны находиться в диапазоне 0..99999999."}},
  };
  for (const TCase& c : refused) Expect(c, Run(c.Args));
  EXPECT_EQ(1, Emu->State(2).Tables[1].Fields[0].Numbers[0]);
  // The upper end of the range belongs to it: 99999999 is accepted, while 100000000 is refused in
  // the test of table values.
  Expect({{"set", "2", "1", "1", "99999999"}, 0, {"Значение      : 99999999"}, {}}, Run({"set", "2", "1", "1", "99999999"}));
}

// Requests of one command code the register received since the last clear.
std::size_t Requests(const std::vector<Emulator::TLogRecord>& records, unsigned char code) {
  std::size_t count = 0;
  // The first data byte of a request is its command code, so an empty frame is passed over before
  // that byte is read. The cast keeps codes from 0x80 up from comparing as negative numbers. A
  // request sent again is counted again.
  for (const Emulator::TLogRecord& r : records)
    if (r.Kind == Emulator::TRecordKind::Frame && r.Direction == Emulator::TDirection::Received &&
        !r.IsReply() && !r.Data.empty() && static_cast<unsigned char>(r.Data[0]) == code)
      ++count;
  return count;
}
// Takes the log as it stands at the moment of the call; the overload above also serves the
// callbacks of WaitForRecords, which are handed the list.
std::size_t Requests(const Emulator::TEmulator& emu, unsigned char code) { return Requests(emu.Records(), code); }

// The command codes the tests count with Requests or use to place a fault.
constexpr unsigned char TableInfo = 0x2D, FieldInfo = 0x2E, GetTable = 0x1F, SetTable = 0x1E;

TEST_F(CliTest, TableDescriptionsComeFromTheCacheOfTheFirmwareBuild) {
  const TRun cold = Run({"table", "2"});
  ASSERT_EQ(0, cold.Status) << cold.Err;
  EXPECT_THAT(cold.Out, HasSubstr("Из кэша  : нет"));
  // Tables 1 to 12 are described, and the thirteenth request is the one the register refuses,
  // which ends the list.
  EXPECT_EQ(13u, Requests(*Emu, TableInfo));
  // Table 2 has two fields, and the fields of other tables are not asked for.
  EXPECT_EQ(2u, Requests(*Emu, FieldInfo));
  // The key: the software version text and the whole build number (2.1 and
  // 3455 in the default state).
  const std::string key = "Software\\Kelvora\\Zelvo\\Zelvo2\\TableDefs\\2.13455";
  // The child has written the store in the meantime, so this process must load it again to see the
  // cache.
  RegReloadStores();
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKeyReadOnly(key + "\\2\\FIELDDEFS\\1"));
  EXPECT_EQ(Utf8ToAnsi("Имя"), reg.ReadString("Name"));
  // Asking for table 2 has cached the descriptions of the whole list, up to table 12.
  EXPECT_TRUE(reg.KeyExists(key + "\\12"));

  // From here on the log holds the requests of the two runs that follow, which the counts below
  // rely on.
  Emu->ClearRecords();
  const TRun warm = Run({"table", "2", "--json"});
  ASSERT_EQ(0, warm.Status) << warm.Err;
  // The part above the field heading says whether the cache was used and so differs between the
  // runs; from the heading on, a cached description must give the same text as a fresh one.
  const std::string valuesOnward = cold.Out.substr(cold.Out.find("\nПоле "));
  EXPECT_THAT(Run({"table", "2"}).Out, HasSubstr(valuesOnward));
  EXPECT_THAT(warm.Out, HasSubstr("\"FromCache\": true"));
  EXPECT_THAT(warm.Out, HasSubstr("\"Value\": \"Сист. администратор\""));
  // Neither run asked the register for a description.
  EXPECT_EQ(0u, Requests(*Emu, TableInfo) + Requests(*Emu, FieldInfo));
  // Values are not cached: two runs, each reading 30 rows of 2 fields, make 120 requests.
  EXPECT_EQ(120u, Requests(*Emu, GetTable));

  Emu->ClearRecords();
  Expect({{"tables"}, 0, {"     12  Весовые штрих-коды"}, {}}, Run({"tables"}));
  EXPECT_EQ(0u, Requests(*Emu, TableInfo));
  // With --refresh the list comes from the register although the cache is good.
  Expect({{"tables", "--refresh"}, 0, {"     12  Весовые штрих-коды"}, {}}, Run({"tables", "--refresh"}));
  EXPECT_EQ(13u, Requests(*Emu, TableInfo));

  // A damaged set is read again and replaced.
  RegReloadStores();
  {
    // The block ends the writer's life before the next child starts, so the key is closed when the
    // child opens the store.
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey(key + "\\3", false));
    // Text where a number of rows belongs makes the description of table 3 unusable.
    writer.WriteString("RowCount", "one");
  }
  Emu->ClearRecords();
  Expect({{"table", "3"}, 0, {"Из кэша  : нет", "Часовой пояс"}, {}}, Run({"table", "3"}));
  // One damaged entry causes the whole list to be read again, not just table 3.
  EXPECT_EQ(13u, Requests(*Emu, TableInfo));
  Expect({{"table", "13"}, 1, {}, {"(130) Неверный номер таблицы: 13 (таблицы ККМ: 1..12)"}}, Run({"table", "13"}));
}

// A store that cannot take the cache (its temporary copy cannot grow, as on
// a full disk) costs a warning naming the store and the reason; the command
// still succeeds and the store keeps what it had.
TEST_F(CliTest, ACacheThatCannotBeSavedIsAWarning) {
  const std::string before = ReadAll(Dir / "registry.reg");
  // The limit is the present size of the store, so rewriting it with anything added must fail. It
  // applies to each file the child writes, its output files included, so their text has to be
  // shorter than the store.
  const TRun run = TChild(Dir, {"tables"}, before.size()).Wait();
  EXPECT_EQ(0, run.Status) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("     12  Весовые штрих-коды"));
  EXPECT_THAT(run.Err, HasSubstr("zelvo: warning: the table cache was not saved: Cannot write the registry store " +
                                 File("registry.reg") + ": File too large"));
  // The comparison is of all bytes, so a store cut short or partly written would be noticed.
  EXPECT_EQ(before, ReadAll(Dir / "registry.reg"));
  Emu->ClearRecords();
  const TRun fields = TChild(Dir, {"table", "2"}, before.size()).Wait();
  EXPECT_EQ(0, fields.Status) << fields.Err;
  EXPECT_THAT(fields.Out, HasSubstr("Из кэша  : нет"));
  // Thirteen requests again show that the failed save left no cache behind.
  EXPECT_EQ(13u, Requests(*Emu, TableInfo));
  EXPECT_THAT(fields.Err, HasSubstr("zelvo: warning: the table cache was not saved: "));
  // With room, the same run is silent and the next one reads the cache.
  EXPECT_EQ("", Run({"table", "2"}).Err);
  // The run before this one had no limit and saved the descriptions.
  Expect({{"table", "2"}, 0, {"Из кэша  : да"}, {}}, Run({"table", "2"}));
}

TEST_F(CliTest, TableValuesAreWrittenOnlyWhenAllFitTheirFields) {
  // A value without a row goes to row 1, and a field is given by number or by name, in either
  // case. The three values thus go to row 1 field 1, row 1 field 2 and row 3 field 1.
  const TRun run = Run({"table", "2", "--set", "1=5,Имя=Иван,3:пароль=7"});
  ASSERT_EQ(0, run.Status) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("  3     1  Пароль    7"));
  EmuState::TState state = Emu->State(2);
  EXPECT_EQ(5, state.Tables[1].Fields[0].Numbers[0]);
  EXPECT_EQ(Utf8ToAnsi("Иван"), Trim(state.Tables[1].Fields[1].Texts[0]));
  EXPECT_EQ(7, state.Tables[1].Fields[0].Numbers[2]);

  // A comma separates the values of --set, so a text that contains one is given through a file
  // here.
  std::ofstream(Dir / "values.json") << R"({"2:2": "Пётр, старший", "4:1": 44})";
  Expect({{"table", "--set-file"}, 0, {"Пётр, старший"}, {}}, Run({"table", "2", "--set-file", File("values.json")}));
  state = Emu->State(2);
  EXPECT_EQ(Utf8ToAnsi("Пётр, старший"), Trim(state.Tables[1].Fields[1].Texts[1]));
  EXPECT_EQ(44, state.Tables[1].Fields[0].Numbers[3]);

  std::ofstream(Dir / "bad.json") << R"({"1": [1]})";
  // The key "2:1" stands here twice. Read into an ordinary object, one of the two values would
  // vanish without a word, so the command has to notice the repetition while it reads.
  std::ofstream(Dir / "twice.json") << R"({"2:1": 9, "1": 8, "2:1": 10})";
  // 2^64 - 1 is no 32-bit number, whatever it wraps to (-1 lies in this
  // field's range).
  std::ofstream(Dir / "huge-number.json") << R"({"2": 18446744073709551615})";
  // The register would keep "ab": the text ends at its NUL there.
  std::ofstream(Dir / "nul.json") << R"({"2:2": "ab\u0000cd"})";
  // Several cases put a valid value, such as 2:1=9, before the wrong one. They show that the whole
  // list is checked before the first value is sent. In the case "1=1,1:1=2" the two spellings name
  // the same place, since a missing row means row 1.
  const std::vector<TCase> refused = {
      {{"table", "2", "--set", "2:1=9,1:1=100000000"}, 2, {},
       {"Неверное значение поля \"Пароль\" (100000000).\r\nЗначения поля должны находиться в диапазоне 0..99999999."}},
      {{"table", "2", "--set", "1=x"}, 2, {}, {"\"x\" не является целым числом."}},
      {{"table", "2", "--set", "Фамилия=Иванов"}, 2, {}, {"no field \"Фамилия\" in table 2"}},
      {{"table", "2", "--set", "31:1=1"}, 2, {}, {"ROW of \"31:1\" must be a whole number from 1 to 30"}},
      {{"table", "2", "--set", "1=1,1:1=2"}, 2, {}, {"\"1:1\" is given twice"}},
      {{"table", "2", "--set", "2=日本"}, 2, {}, {"characters the register cannot hold"}},
      // A text longer than its field would be refused by the register only
      // after the values before it were written.
      {{"table", "2", "--set", "2:1=9,2=" + std::string(22, 'x')}, 2, {},
       {"the value of \"2\" is longer than the field's 21 characters"}},
      {{"table", "2", "--set", "1"}, 2, {}, {"[ROW:]FIELD=VALUE"}},
      {{"table", "2", "--set-file", File("bad.json")}, 2, {}, {"\"1\" must be a whole number or a text"}},
      {{"table", "2", "--set-file", File("twice.json")}, 2, {}, {"\"2:1\" is given twice"}},
      {{"table", "3", "--set-file", File("huge-number.json")}, 2, {},
       {"\"18446744073709551615\" не является целым числом."}},
      {{"table", "2", "--set-file", File("nul.json")}, 2, {},
       {"the value of \"2:2\" holds a NUL character, which would cut the text short"}},
  };
  // Drops the requests of the two successful runs above, so that the count after the loop covers
  // the refused ones.
  Emu->ClearRecords();
  for (const TCase& c : refused) Expect(c, Run(c.Args));
  EXPECT_EQ(0u, Requests(*Emu, SetTable));
  // Still the 5 from the first run, which the refused value 1=1 would have changed.
  EXPECT_EQ(5, Emu->State(2).Tables[1].Fields[0].Numbers[0]);
}

// The register switched off after its n-th reply to command code.
void SwitchOffAfter(Emulator::TEmulator& emu, unsigned char code, std::uint64_t n) {
  Emulator::TFault fault;
  fault.Kind = Emulator::TFaultKind::Gone;
  fault.Command = code;
  fault.Nth = n;
  // Clearing the old fault also brings back a register that an earlier call had switched off, so
  // the calls can follow one another in a test.
  emu.ClearFaults();
  emu.AddFault(fault);
}

// A write that stops part-way says which values the register has: the 24
// written before it went away are listed, counted with the last one, and the
// 25th is named as not written, in text and in JSON.
TEST_F(CliTest, AWriteStoppedPartWaySaysWhatWasWritten) {
  // Builds {"1:1": 101, "1:2": "Кассир №1", "2:1": 102, ...}: 30 rows of 2 values, 60 in all. The
  // values follow from the row, so the checks can tell which row was written.
  std::string values = "{";
  for (int row = 1; row <= 30; ++row)
    values += Format("%s\"%d:1\": %d, \"%d:2\": \"Кассир №%d\"", row > 1 ? ", " : "", row, 100 + row, row, row);
  std::ofstream(Dir / "values.json") << values << "}";
  ASSERT_EQ(0, Run({"table", "2"}).Status);  // the descriptions in the cache

  // Two values a row make 24 writes end at row 12, field 2; the twenty-fifth, row 13 field 1, gets
  // no answer.
  SwitchOffAfter(*Emu, SetTable, 24);
  const TRun text = Run({"--repeat", "1", "table", "2", "--set-file", File("values.json")});
  EXPECT_EQ(1, text.Status);
  EXPECT_THAT(text.Err, HasSubstr("Записано значений: 24 из 60, последнее: ряд 12, поле 2 \"Имя\"."));
  EXPECT_THAT(text.Out, HasSubstr(" 12     2  Имя       Кассир №12\n"));
  EXPECT_THAT(text.Out, Not(HasSubstr("Кассир №13")));
  EXPECT_THAT(text.Out, HasSubstr("Записано значений : 24"));
  EXPECT_THAT(text.Out, HasSubstr("Ряд               : 13"));
  EmuState::TState state = Emu->State(2);
  // Row 12 is index 11 and received 100 + 12.
  EXPECT_EQ(112, state.Tables[1].Fields[0].Numbers[11]);
  EXPECT_EQ(Utf8ToAnsi("Кассир №12"), Trim(state.Tables[1].Fields[1].Texts[11]));
  // Row 13 keeps the password it had by default, which is its own number, and not the 113 from the
  // file.
  EXPECT_EQ(13, state.Tables[1].Fields[0].Numbers[12]);

  // The register comes back and goes away again after one write, so the password of row 1 is
  // stored and its name, field 2, is the value that fails.
  SwitchOffAfter(*Emu, SetTable, 1);
  const TRun json = Run({"--repeat", "1", "table", "2", "--set-file", File("values.json"), "--json"});
  EXPECT_EQ(1, json.Status);
  // Parsing the whole of standard output also proves that the warning and error texts went to the
  // other stream, as any of them would break the JSON.
  const nlohmann::json out = nlohmann::json::parse(json.Out);
  ASSERT_EQ(1u, out["written"].size());
  EXPECT_EQ(101, out["written"][0]["Value"]);
  EXPECT_EQ(1, out["failed"]["Written"]);
  EXPECT_EQ(60, out["failed"]["Total"]);
  EXPECT_EQ(1, out["failed"]["Row"]);
  EXPECT_EQ(2, out["failed"]["Field"]);
  EXPECT_EQ("Кассир №1", out["failed"]["Value"]);
  EXPECT_EQ(-199, out["failed"]["Code"]);
  EXPECT_THAT(json.Err, HasSubstr("Записано значений: 1 из 60, последнее: ряд 1, поле 1 \"Пароль\"."));

  // Nothing written: no list, the first value named.
  SwitchOffAfter(*Emu, 0x11, 1);  // after the state, read before the writes
  const TRun none = Run({"--repeat", "1", "table", "2", "--set-file", File("values.json")});
  EXPECT_EQ(1, none.Status);
  EXPECT_THAT(none.Err, HasSubstr("Записано значений: 0 из 60."));

  // --now sets the date and then the time: the date set stays reported.
  SwitchOffAfter(*Emu, 0x22, 1);
  const TRun clock = Run({"--repeat", "1", "date", "--now"});
  EXPECT_EQ(1, clock.Status);
  // What was done before the connection was lost is still reported, though the command as a whole
  // fails with status 1.
  EXPECT_THAT(clock.Out, HasSubstr("Дата ККМ"));
  EXPECT_THAT(clock.Out, Not(HasSubstr("Время ККМ")));
  EXPECT_THAT(clock.Err, HasSubstr("(-1) Нет связи"));
}

// Ctrl+C between two writes: the count is exactly what the register took.
TEST_F(CliTest, ACancelledWriteSaysWhatWasWritten) {
  std::string values = "{";
  // The new passwords, 501 to 530, differ from the default ones, 1 to 30, so each row shows
  // whether it was written.
  for (int row = 1; row <= 30; ++row) values += Format("%s\"%d:1\": %d", row > 1 ? ", " : "", row, 500 + row);
  std::ofstream(Dir / "values.json") << values << "}";
  ASSERT_EQ(0, Run({"table", "2"}).Status);
  // Slow writes, so that the signal comes while they go on.
  Emu->AddFault(Emulator::ParseFault("delay:cmd=1E,p=1,ms=100"));
  // Started directly and not through Run, which would return after the end of the child, too late
  // to send it a signal.
  TChild writer(Dir, {"table", "2", "--set-file", File("values.json"), "--json"});
  // When the third write request arrives, the first two have been answered, so at least two values
  // are stored by the time of the signal.
  ASSERT_TRUE(Emu->WaitForRecords(
      [](const std::vector<Emulator::TLogRecord>& records) { return Requests(records, SetTable) >= 3; }, 20000));
  writer.Signal(SIGINT);
  const TRun run = writer.Wait();
  EXPECT_EQ(1, run.Status);
  EXPECT_THAT(run.Err, HasSubstr("(-5) Работа драйвера прервана пользователем\nЗаписано значений: "));
  const nlohmann::json out = nlohmann::json::parse(run.Out);
  const int written = out["failed"]["Written"];
  EXPECT_GE(written, 2);
  // A count of 30 would mean that the signal came too late and nothing had been cancelled.
  EXPECT_LT(written, 30);
  EXPECT_EQ(static_cast<std::size_t>(written), out["written"].size());
  const std::vector<std::int64_t> passwords = Emu->State(2).Tables[1].Fields[0].Numbers;
  // Rows up to the reported count must hold the new value, 500 plus the row, and the rows after it
  // the default, the row number itself. A count wrong by one fails at the row between.
  for (int row = 1; row <= 30; ++row) EXPECT_EQ(row <= written ? 500 + row : row, passwords[row - 1]) << row;
}

TEST_F(CliTest, CtrlCCancelsATableJobBetweenTwoExchanges) {
  TChild reader(Dir, {"table", "2"});
  // Waiting for requests for values puts the signal into the reading of the rows, after the
  // descriptions have been fetched.
  ASSERT_TRUE(Emu->WaitForRecords(
      [](const std::vector<Emulator::TLogRecord>& records) { return Requests(records, GetTable) >= 3; }, 20000));
  reader.Signal(SIGINT);
  const TRun run = reader.Wait();
  EXPECT_EQ(1, run.Status);
  EXPECT_THAT(run.Err, HasSubstr("(-5) Работа драйвера прервана пользователем"));
  // A cancelled reading prints no part of the table, whereas a cancelled write lists what the
  // register has already taken.
  EXPECT_EQ("", run.Out);
  // The full table takes 30 rows of 2 fields, 60 requests, so fewer prove that the job stopped
  // early.
  EXPECT_LT(Requests(*Emu, GetTable), 60u);
}

TEST_F(CliTest, InitTablesWithoutConfirmationSendsNothing) {
  const TRun run = Run({"init-tables"});
  EXPECT_EQ(1, run.Status);
  // The child has the null device as its input, so it cannot ask; it treats that as a refusal and
  // names the option that confirms.
  EXPECT_THAT(run.Err, HasSubstr("(-5) Работа драйвера прервана пользователем (no terminal to ask: confirm with --yes)"));
}

TEST_F(CliTest, DumpFileHoldsTheRawBlocks) {
  const TRun whole = Run({"dump", "clock", "-o", File("clock.dmp")});
  ASSERT_EQ(0, whole.Status) << whole.Err;
  EXPECT_THAT(whole.Out, HasSubstr("Записано байт  : 64"));
  // Device 2 has the blocks 0 and 1, and the file is their bytes one after the other with nothing
  // added.
  EXPECT_EQ(EmuState::DumpBlock(2, 0) + EmuState::DumpBlock(2, 1), ReadAll(Dir / "clock.dmp"));

  // Both ends of the range belong to it: 3 to 5 gives three blocks.
  const TRun range = Run({"dump", "1", "--from", "3", "--to", "5", "-o", File("fm.dmp"), "--json"});
  ASSERT_EQ(0, range.Status) << range.Err;
  EXPECT_THAT(range.Out, HasSubstr("\"LastBlock\": 5"));
  EXPECT_EQ(EmuState::DumpBlock(1, 3) + EmuState::DumpBlock(1, 4) + EmuState::DumpBlock(1, 5), ReadAll(Dir / "fm.dmp"));

  // A range past the end stops at the device's last block.
  const TRun tail = Run({"dump", "clock", "--from", "1", "--to", "9", "-o", File("tail.dmp")});
  ASSERT_EQ(0, tail.Status) << tail.Err;
  EXPECT_EQ(EmuState::DumpBlock(2, 1), ReadAll(Dir / "tail.dmp"));

  // The command line is correct and the file system refuses, so the status is 1 and not 2.
  const TRun unwritable = Run({"dump", "clock", "-o", File("no-such-folder/clock.dmp")});
  EXPECT_EQ(1, unwritable.Status);
  EXPECT_THAT(unwritable.Err, HasSubstr("clock.dmp: No such file or directory"));
}

TEST_F(CliTest, DevicesGoThroughTheRegistry) {
  Expect({{"devices", "add"}, 0, {"Добавлено устройство : 2", "2  Касса 2"}, {}}, Run({"devices", "add", "Касса 2"}));
  // The rate is given in baud but kept as a code; the JSON check below finds 115200 as 8.
  Expect({{"devices", "set"}, 0, {}, {}}, Run({"devices", "set", "2", "baud", "115200"}));
  Expect({{"devices", "set"}, 0, {}, {}}, Run({"devices", "set", "2", "fuel", "on"}));
  // A new process reads the list from the registry store.
  Expect({{"devices"}, 0, {"2  Касса 2          1    115200      2  да       нет"}, {}}, Run({"devices"}));
  Expect({{"devices", "--json"}, 0, {"\"Name\": \"Касса 2\"", "\"BaudRate\": 8"}, {}}, Run({"devices", "--json"}));
  Expect({{"devices", "select", "2"}, 0, {}, {}}, Run({"devices", "select", "2"}));
  Expect({{"devices", "rename"}, 0, {"2  Касса у окна"}, {}}, Run({"devices", "rename", "2", "Касса у окна"}));
  // The new name has 25 characters. The driver refuses it, so this is a failed operation with
  // status 1 and not a usage error.
  Expect({{"devices", "rename"}, 1, {}, {"(-6) Недопустимое значение"}},
         Run({"devices", "rename", "2", "Название длиннее двадцати"}));
  // Device 2 was selected before, so the deletion of device 1 leaves the current device in the
  // list.
  Expect({{"devices", "delete"}, 0, {}, {}}, Run({"devices", "delete", "1"}));
  const TRun last = Run({"devices", "--json"});
  EXPECT_THAT(last.Out, Not(HasSubstr("Без названия")));
  EXPECT_THAT(last.Out, HasSubstr("\"Current\": true"));
  // Device 2 is now the last one, and the driver does not give up the last device.
  Expect({{"devices", "delete"}, 1, {}, {"(-8) Невозможно удалить устройство"}}, Run({"devices", "delete", "2"}));
}

TEST_F(CliTest, DeviceNamesAreWindows1251AndShownWithoutControlCharacters) {
  Expect({{"devices", "add"}, 2, {}, {"NAME has characters the register cannot hold", "usage: zelvo devices add"}},
         Run({"devices", "add", "Касса 日"}));
  // These four bytes are one character in UTF-8, and the 8-bit code page has none for it.
  Expect({{"devices", "rename"}, 2, {}, {"NAME has characters the register cannot hold"}},
         Run({"devices", "rename", "1", "\xF0\x9F\x98\x80"}));
  // The refused names have neither been added nor put in place of the old one.
  Expect({{"devices"}, 0, {"1  Без названия"}, {}}, Run({"devices"}));
  EXPECT_THAT(Run({"devices", "--json"}).Out, Not(HasSubstr("\"Number\": 2")));
  // A name may hold control characters; the terminal gets them escaped, JSON as JSON escapes.
  ASSERT_EQ(0, Run({"devices", "rename", "1", "a\x1B[2Jb\tc"}).Status);
  const TRun shown = Run({"devices"});
  EXPECT_THAT(shown.Out, HasSubstr("a\\x1b[2Jb\\x09c"));
  // A raw escape byte would make the terminal carry out the sequence in the name, here one that
  // clears the screen.
  EXPECT_THAT(shown.Out, Not(HasSubstr("\x1B")));
  EXPECT_THAT(Run({"devices", "--json"}).Out, HasSubstr("a\\u001b[2Jb\\tc"));
}

// Programs changing different devices at the same time keep each other's
// changes, and a program reading meanwhile sees whole lists only.
TEST_F(CliTest, ConcurrentDeviceChangesAllSurvive) {
  constexpr int PerWriter = 40;
  // Each thread runs its children in a folder of its own, because TChild gives its output files
  // the same names in each folder it is handed. Failures are counted and not asserted, so a thread
  // runs all its rounds.
  auto writer = [&](const std::string& name, int& failures) {
    fs::create_directory(Dir / name);
    for (int i = 0; i < PerWriter; ++i) failures += TChild(Dir / name, {"devices", "add", name}).Wait().Status != 0;
  };
  // One counter for each writer, read after both threads have been joined, so the counters need no
  // lock.
  int failuresA = 0, failuresB = 0;
  std::atomic<bool> writing{true};
  std::vector<int> seen;
  std::thread reader([&] {
    fs::create_directory(Dir / "r");
    while (writing) {
      const TRun run = TChild(Dir / "r", {"devices", "--json"}).Wait();
      int count = 0;
      // The search text includes both quotation marks, so it finds the key "Number" and passes
      // over "PortNumber", which leaves one hit for each device.
      for (std::size_t at = run.Out.find("\"Number\""); at != std::string::npos; at = run.Out.find("\"Number\"", at + 1))
        ++count;
      // A failed read is stored as -1, which is below any earlier count and fails the comparison
      // at the end.
      seen.push_back(run.Status == 0 ? count : -1);
    }
  });
  std::thread a([&] { writer("A", failuresA); });
  std::thread b([&] { writer("B", failuresB); });
  a.join();
  b.join();
  // The reader is told to stop after both writers have finished, so its reads cover the whole time
  // of the changes; it still completes the read in progress.
  writing = false;
  reader.join();
  EXPECT_EQ(0, failuresA + failuresB);
  const std::string all = Run({"devices", "--json"}).Out;
  int count = 0;
  for (std::size_t at = all.find("\"Number\""); at != std::string::npos; at = all.find("\"Number\"", at + 1)) ++count;
  // The default device and 40 from each of the two writers: 81. A change lost between two
  // processes would make it fewer.
  EXPECT_EQ(1 + 2 * PerWriter, count);
  ASSERT_FALSE(seen.empty());
  // Each read sees every device added before it: never fewer than the last read.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The first read is compared with 1, for the default device, and each later one with the read
    // before it.
    EXPECT_GE(seen[i], i ? seen[i - 1] : 1) << "read " << i;
  }
}

TEST_F(CliTest, UnreadableStoreIsReportedAsSuch) {
  // A folder in place of the store exists but cannot be read as a file, also for root, for whom
  // removed permissions would make no difference.
  fs::create_directory(Dir / "store-folder.reg");
  setenv("ZELVO_REGISTRY", File("store-folder.reg").c_str(), 1);
  const TRun run = Run({"devices"});
  setenv("ZELVO_REGISTRY", File("registry.reg").c_str(), 1);
  EXPECT_EQ(1, run.Status);
  EXPECT_THAT(run.Err, HasSubstr("store-folder.reg: cannot be read: Is a directory"));
  EXPECT_THAT(run.Err, HasSubstr("the registry store cannot be read"));
  // Advice to register the driver would mislead here, as the registration may well be in a store
  // that just could not be read.
  EXPECT_THAT(run.Err, Not(HasSubstr("is not registered")));
}

TEST_F(CliTest, DeviceSelectionAndOverridesAreForOneRunOnly) {
  // Added without a name, the device gets the default one, which the listing below shows.
  ASSERT_EQ(0, Run({"devices", "add"}).Status);
  ASSERT_EQ(0, Run({"devices", "set", "2", "port", "5"}).Status);
  // Device 2 is on COM5, where nothing answers.
  Expect({{"info"}, 1, {}, {"(-3)"}}, Run({"info", "--device", "2", "--repeat", "1"}));
  // The port of the command line replaces the stored COM5 for this run, so the register on COM1
  // answers through device 2.
  Expect({{"info"}, 0, {"ZELVO-EMU"}, {}}, Run({"info", "--device", "2", "--port", "1"}));
  // The stored port is still 5 after the run that used another.
  Expect({{"devices"}, 0, {"2  Без названия     5"}, {}}, Run({"devices"}));
  Expect({{"info"}, 1, {}, {"(-9) Логическое устройство не найдено"}}, Run({"info", "--device", "3"}));
}

TEST_F(CliTest, DeviceListImageIsExportedAndImported) {
  ASSERT_EQ(0, Run({"devices", "export", File("default.img")}).Status);
  const std::string image = ReadAll(Dir / "default.img");
  ASSERT_EQ(182u, image.size());
  // The expected text contains zero bytes, so its length of 30 is given explicitly; without it the
  // string would end at the first of them.
  EXPECT_EQ(std::string("\xFF\x0A\x00TSAVEZELVODEVICES\x00\x30\x10\x9B\x00\x00\x00TPF0", 30), image.substr(0, 30));

  ASSERT_EQ(0, Run({"devices", "add", "Вторая"}).Status);
  // An import replaces the list and does not add to it: the device added after the export is gone.
  Expect({{"devices", "import"}, 0, {"1  Без названия"}, {}}, Run({"devices", "import", File("default.img")}));
  const TRun after = Run({"devices", "--json"});
  EXPECT_THAT(after.Out, Not(HasSubstr("Вторая")));
  ASSERT_EQ(0, Run({"devices", "export", File("again.img")}).Status);
  // Export, import and export again give the same bytes, so the image loses nothing of the list.
  EXPECT_EQ(image, ReadAll(Dir / "again.img"));

  // A file that is no image changes nothing.
  std::ofstream(Dir / "bad.img") << "TPF0 and nothing else";
  Expect({{"devices", "import"}, 1, {}, {"is not a device list the driver accepts"}},
         Run({"devices", "import", File("bad.img")}));
  Expect({{"devices"}, 0, {"1  Без названия"}, {}}, Run({"devices"}));
}

TEST_F(CliTest, PortMapIsKeptInTheRegistry) {
  Expect({{"ports", "map"}, 0, {"COM7  /dev/null"}, {}}, Run({"ports", "map", "7", "/dev/null"}));
  Expect({{"ports", "--json"}, 0, {"\"Port\": \"COM7\"", "\"Path\": \"/dev/null\""}, {}}, Run({"ports", "--json"}));
  Expect({{"ports", "unmap"}, 0, {}, {}}, Run({"ports", "unmap", "7"}));
  EXPECT_THAT(Run({"ports"}).Out, Not(HasSubstr("COM7")));
  // The entry is already gone, so a second removal is an error and not a silent success.
  Expect({{"ports", "unmap"}, 1, {}, {"COM7 is not in the port map"}}, Run({"ports", "unmap", "7"}));
  Expect({{"ports", "map"}, 2, {}, {"absolute path"}}, Run({"ports", "map", "7", "ttyUSB0"}));
}

TEST_F(CliTest, ANetworkPortIsCheckedMappedAndReadThroughATerminalServer) {
  Expect({{"ports", "map"}, 2, {}, {"bad port \"0\" (1-65535)"}}, Run({"ports", "map", "7", "tcp://127.0.0.1:0"}));
  Expect({{"ports", "map"}, 2, {}, {"unknown scheme \"udp\""}}, Run({"ports", "map", "7", "udp://till:4001"}));
  // A refused address leaves no entry behind.
  EXPECT_THAT(Run({"ports"}).Out, Not(HasSubstr("COM7")));
  // The checks above need no terminal server and have run by now; the rest of the test is skipped
  // with the reason when something it needs is absent.
  if (!Ser2net::Missing().empty()) GTEST_SKIP() << Ser2net::Missing();
  // The register's pseudo-terminal behind ser2net, whose line starts at
  // another speed than the register's: the driver's settings bring it there.
  Ser2net::TSer2net server(Emu->PortPath(), true, 1200);
  Expect({{"ports", "map"}, 0, {"COM7", server.Url(), "сеть"}, {}}, Run({"ports", "map", "7", server.Url()}));
  Expect({{"--port", "7", "state"}, 0, {"Номер оператора : 1", "Режим ККМ       : режим регистрации"}, {}},
         Run({"--port", "7", "state"}));
}

TEST_F(CliTest, ListenAnswersFromTheAnswersFile) {
  // The listener must run while the emulator sends its requests, so it is started directly. It
  // ends by itself after two requests, and Wait below collects it.
  TChild listener(Dir, {"listen", "--answers", ZELVO_ANSWERS_EXAMPLE, "--count", "2", "--json"});
  Emulator::TPetrolOptions patient;
  // Up to 30 tries of 300 ms give the listener about nine seconds to start and open its port.
  patient.TimeoutMs = 300;
  patient.RepeatCount = 30;  // until the listener has its port open
  const auto found = Emu->SendPetrolRequest(2, Emulator::TPetrolKind::RBCode,
                                            {{"Barcode", "4601234567893"}, {"Quantity", 1000}}, patient);
  // Without an answer there is no value, and the lines below would read from nothing.
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(0, found->Result);
  EXPECT_EQ("Бензин АИ-92", found->Fields["WareName"]);
  EXPECT_EQ(4250, found->Fields["Price"]);
  EXPECT_EQ(1, found->Fields["Tax1"]);
  const auto unknown = Emu->SendPetrolRequest(2, Emulator::TPetrolKind::RBCode,
                                              {{"Barcode", "0000000000000"}, {"Quantity", 1000}}, patient);
  ASSERT_TRUE(unknown.has_value());
  // The example file gives 1 as its result for wares that are not found, as the test of that file
  // checks.
  EXPECT_EQ(1, unknown->Result);
  const TRun run = listener.Wait();
  EXPECT_EQ(0, run.Status) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("\"Request\":\"RBCode\""));
  EXPECT_THAT(run.Out, HasSubstr("\"Barcode\":\"4601234567893\""));
  EXPECT_THAT(run.Out, HasSubstr("\"WareName\":\"Бензин АИ-92\""));
}

// A request the register repeats because the answer came too late for it is
// answered again but counts once, so the listener still hears the next one.
TEST_F(CliTest, ListenCountsARepeatedRequestOnce) {
  // Three different requests are sent below. Were the repeats of the second counted too, the
  // listener would end before the third.
  TChild listener(Dir, {"listen", "--answers", ZELVO_ANSWERS_EXAMPLE, "--count", "3", "--json", "--timeout", "50"});
  Emulator::TPetrolOptions patient;
  patient.TimeoutMs = 300;
  patient.RepeatCount = 30;  // until the listener has its port open
  const auto send = [&](const char* barcode, const Emulator::TPetrolOptions& options) {
    return Emu->SendPetrolRequest(2, Emulator::TPetrolKind::RBCode, {{"Barcode", barcode}, {"Quantity", 1000}},
                                  options);
  };
  ASSERT_TRUE(send("4601234567893", patient).has_value());
  // Waits shorter than the answer usually takes: the transmissions that
  // follow the first before its answer lands are repeats.
  Emulator::TPetrolOptions hasty;
  hasty.TimeoutMs = 1;
  hasty.RepeatCount = 200;
  // The outcome is ignored on purpose: with waits of 1 ms the sender may give up before an answer
  // arrives. What matters is that the listener has received repeats.
  send("4601234567893", hasty);
  const auto last = send("0000000000000", patient);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(1, last->Result);
  const TRun run = listener.Wait();
  EXPECT_EQ(0, run.Status) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("\"Barcode\":\"0000000000000\""));
}

TEST_F(CliTest, ListenRefusesABadAnswersFile) {
  // The misspelt key must be reported with its place; passed over in silence, it would leave the
  // ware without the price its author meant to give.
  std::ofstream(Dir / "answers.json") << R"({"wares": [{"code": 1, "prise": 10}]})";
  Expect({{"listen"}, 1, {}, {"answers.json: wares[0]: unknown key \"prise\""}},
         Run({"listen", "--answers", File("answers.json")}));
  // Leaving out the required option is a usage error with status 2, whereas the faulty file above
  // was a failure of the command, status 1.
  Expect({{"listen"}, 2, {}, {"--answers FILE"}}, Run({"listen"}));
}

// The files the commands read: a FIFO blocked them, /dev/zero filled the
// memory, a folder as --set-file was not the usage error a missing file is.
TEST_F(CliTest, OnlyBoundedRegularFilesAreRead) {
  // Nothing ever writes to this pipe, so a plain open for reading would wait for ever.
  ASSERT_EQ(0, mkfifo(File("fifo").c_str(), 0600));
  const std::string folder = Dir.string();
  std::ofstream(Dir / "huge.json").close();
  // The shift binds before the or: 4194304 | 1 is 4194305, one byte more than the limit in the
  // message. The file is extended without being written, so it costs hardly any disk space.
  fs::resize_file(Dir / "huge.json", std::uintmax_t{4} << 20 | 1);
  // A wrong file for --set-file counts as a usage error, status 2, while listen and devices import
  // report it as a failure, status 1.
  const std::vector<TCase> cases = {
      {{"table", "2", "--set-file", folder}, 2, {}, {"cannot read " + folder + ": not a regular file", "usage: zelvo table"}},
      {{"table", "2", "--set-file", File("fifo")}, 2, {}, {"cannot read " + File("fifo") + ": not a regular file"}},
      {{"table", "2", "--set-file", "/dev/zero"}, 2, {}, {"cannot read /dev/zero: not a regular file"}},
      {{"table", "2", "--set-file", File("missing.json")}, 2, {}, {"cannot read " + File("missing.json") + ": No such file"}},
      {{"table", "2", "--set-file", File("huge.json")}, 2, {}, {File("huge.json") + ": larger than 4194304 bytes"}},
      {{"listen", "--answers", File("fifo")}, 1, {}, {File("fifo") + ": cannot be read: not a regular file"}},
      {{"listen", "--answers", "/dev/zero"}, 1, {}, {"/dev/zero: cannot be read: not a regular file"}},
      {{"devices", "import", File("fifo")}, 1, {}, {File("fifo") + ": not a regular file"}},
      {{"devices", "import", folder}, 1, {}, {folder + ": not a regular file"}},
  };
  // That the runs end at all is part of the check: one that blocked would be killed after a minute
  // and give 137.
  for (const TCase& c : cases) Expect(c, Run(c.Args));
  EXPECT_EQ(0u, Requests(*Emu, SetTable));
}

TEST_F(CliTest, DemoRunsToTheEndOnAFreshStore) {
  // The demo's store is its own: the one named here must stay untouched.
  setenv("ZELVO_REGISTRY", File("user-store.reg").c_str(), 1);
  // The demo brings its own emulator, store and files and puts them into the folder named here,
  // which the fixture removes with the rest.
  const TRun run = Run({"demo", "--dir", File("demo")});
  EXPECT_EQ(0, run.Status) << run.Err;
  EXPECT_THAT(run.Out, HasSubstr("Название устройства : ZELVO-EMU ККМ"));
  EXPECT_THAT(run.Out, HasSubstr("Режим ККМ       : режим регистрации"));
  EXPECT_THAT(run.Out, HasSubstr("WareName=Бензин АИ-95"));
  EXPECT_THAT(run.Out, HasSubstr("Done in"));
  EXPECT_EQ(64u, fs::file_size(Dir / "demo" / "clock.dmp"));
  // The store named in the environment did not exist before, and a demo that used it would have
  // created it.
  EXPECT_FALSE(fs::exists(Dir / "user-store.reg"));
}

// The answers file: what a wrong one says.
TEST(AnswersFile, MistakesNameTheirPlace) {
  struct TBad {
    const char* Text;
    const char* Message;
  };
  // Parse gets "f" as the name of the file, so each message starts with it. Mistakes of content
  // are placed by a path such as wares[0].name, mistakes of syntax by the line number: 1e400
  // stands on the second line, hence f:2. The long name has 41 characters, one more than allowed.
  const TBad cases[] = {
      {"[1]", "f: must be an object"},
      {"{\"wares\": [{\"price\": 5}]}", "f: wares[0]: needs a code or a barcode"},
      {"{\"wares\": [{\"code\": 1, \"name\": \"1234567890123456789012345678901234567890X\"}]}",
       "f: wares[0].name: is longer than 40 characters"},
      {"{\"discountQuery\": {\"text\": \"ab\\u0000cd\"}}", "f: discountQuery.text: holds a NUL character"},
      {"{\"wares\": [{\"code\": 1, \"department\": 256}]}", "f: wares[0].department: must be from 0 to 255"},
      {"{\"payment\": {\"summ\": 2147483648}}", "f: payment.summ: must be from 0 to 2147483647"},
      {"{\"results\": {\"Sale\": 0}}", "f: results: unknown request \"Sale\""},
      {"{\"taxSums\": [1, 2]}", "f: taxSums: must be a list of 4 numbers"},
      {"{", "f:1: not JSON"},
      {"{\n\"notFound\": 1e400}", "f:2: not JSON: number overflow parsing '1e400'"},
  };
  for (const TBad& c : cases) {
    try {
      // Reaching the line after the call means that the mistake was accepted, which is itself a
      // failure.
      cliAnswers::TAnswers::Parse(c.Text, "f");
      ADD_FAILURE() << c.Text;
    } catch (const cliAnswers::EAnswersError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.Message)) << c.Text;
    }
  }
}

TEST(CliText, ControlCharactersAreEscapedForTheTerminal) {
  const struct {
    const char* Text;
    const char* Shown;
  } cases[] = {
      {"Касса №1 «У окна»", "Касса №1 «У окна»"},
      {"a\x1B[2Jb", "a\\x1b[2Jb"},
      {"\r\n\x7F", "\\x0d\\x0a\\x7f"},
      {"x\xC2\x85y\xC2\x9B", "x\\u0085y\\u009b"},  // C1: NEL, CSI
      {"\xC2\xA0", "\xC2\xA0"},                     // no-break space stays
  };
  for (const auto& c : cases) EXPECT_EQ(cliText::Printable(c.Text), c.Shown) << c.Text;
}

TEST(AnswersFile, ExampleLooksUpWaresAndDiscounts) {
  const cliAnswers::TAnswers a = cliAnswers::TAnswers::Load(ZELVO_ANSWERS_EXAMPLE);
  // The lookups return a null pointer when nothing matches, so each is asserted before its result
  // is used.
  ASSERT_NE(nullptr, a.WareByCode(95));
  EXPECT_EQ(4600, a.WareByCode(95)->Price);
  ASSERT_NE(nullptr, a.WareByBarcode("2200501000004"));
  EXPECT_EQ(2, a.WareByBarcode("2200501000004")->Department);
  EXPECT_EQ(nullptr, a.WareByCode(0));
  ASSERT_NE(nullptr, a.DiscountByBarcode("2000000000077"));
  EXPECT_EQ(250, a.DiscountByBarcode("2000000000077")->Summ);
  EXPECT_FALSE(a.PaySumm().has_value());
  EXPECT_EQ(1, a.NotFound());
}

}  // namespace

// Three lines at once: COM1 (the fixture's register at 4800), COM2 with a
// register at 19200 and COM3 with two registers at 4800.
class CliSearchTest : public CliTest {
protected:
  void SetUp() override {
    // The base class comes first: it sets up the store and the environment that the two other
    // emulators also use. Code 5 is 19200 baud and code 3 is 4800.
    CliTest::SetUp();
    Line2 = StartLine(2, {3}, 5);
    Line3 = StartLine(3, {4, 6}, 3);
  }
  void TearDown() override {
    // Taken down in the reverse order, and before the base class removes the folder.
    Line3.reset();
    Line2.reset();
    CliTest::TearDown();
  }
  static std::unique_ptr<Emulator::TEmulator> StartLine(int com, std::vector<BYTE> addresses, BYTE baudCode) {
    Emulator::TOptions options;
    options.BindCom = com;
    auto emu = std::make_unique<Emulator::TEmulator>(options);
    for (BYTE address : addresses) {
      EmuState::TState state = EmuState::DefaultState();
      state.Address = address;
      // The rate is set for the port the register's state names as its own, which is the one the
      // search will reach it through.
      state.Ports[state.Port].BaudRate = baudCode;
      emu->AddRegister(address, state);
    }
    emu->Start();
    return emu;
  }
  // A new process lists the devices, so the result shows what was saved and not what an earlier
  // run held in memory.
  nlohmann::json Devices() {
    const TRun run = Run({"devices", "--json"});
    EXPECT_EQ(0, run.Status) << run.Err;
    return nlohmann::json::parse(run.Out);
  }
  // Builds the complete entry for one device. The comparison covers the whole object, so a field
  // too many or too few fails as well as a wrong value.
  static nlohmann::json Device(int number, const char* name, int port, int baud, int address, bool current) {
    return {{"Number", number}, {"Name", name},         {"PortNumber", port}, {"BaudRate", baud},
            {"Address", address}, {"Fuel", false}, {"Current", current}};
  }
  std::unique_ptr<Emulator::TEmulator> Line2, Line3;
};

TEST_F(CliSearchTest, FindsTheRegistersOfEveryPortAndAddsThem) {
  // The current device is somewhere the port check does not leave it.
  ASSERT_EQ(0, Run({"devices", "set", "1", "port", "3"}).Status);
  ASSERT_EQ(0, Run({"devices", "set", "1", "address", "9"}).Status);
  // Two rates are tried on each of three ports. COM3 must yield both of its registers, so the
  // search may not stop at the first one that answers on a line.
  const TRun found = Run({"search", "--ports", "1-3", "--bauds", "3,5", "--window", "250"});
  Expect({{"search"}, 0,
          {"COM1             3      4800      2  нет               ZELVO-EMU ККМ",
           "COM2             5     19200      3  нет               ZELVO-EMU ККМ",
           "COM3             3      4800      4  нет", "COM3             3      4800      6  нет",
           "Найдено ККМ: 4"},
          {}},
         found);
  // Nothing is saved without --add.
  const nlohmann::json before = Devices();
  ASSERT_EQ(1u, before.size());
  EXPECT_EQ(Device(1, "Без названия", 3, 3, 9, true), before[0]);

  // Code 5 alone is tried, and the registers on COM3 talk at 4800, so the one on COM2 is the
  // single find and becomes device 2.
  const TRun added = Run({"search", "--ports", "2,3", "--bauds", "5", "--add", "--json", "--window", "250"});
  Expect({{"search", "--add"}, 0, {"\"Rate\": 19200", "\"Address\": 3", "\"Device\": 2"}, {}}, added);
  EXPECT_THAT(added.Out, Not(HasSubstr("\"PortNumber\": 3")));
  // The new device, and the current one as it was before the search.
  const nlohmann::json after = Devices();
  ASSERT_EQ(2u, after.size());
  // The search itself goes over ports 2 and 3 at another rate, yet the current device must come
  // back with port 3, code 3 and address 9, and stay current.
  EXPECT_EQ(Device(1, "Без названия", 3, 3, 9, true), after[0]);
  EXPECT_EQ(Device(2, "ZELVO-EMU ККМ", 2, 5, 3, false), after[1]);
  EXPECT_EQ("ZELVO-EMU ККМ", after[1]["Name"]);
}

TEST_F(CliSearchTest, DefaultPortsAreTheSerialDevicesThatOpen) {
  // No ports are named, so the program chooses them itself. At code 3, which is 4800 baud, the
  // registers on COM1 and COM3 answer.
  const TRun run = Run({"search", "--bauds", "3", "--window", "250", "--json"});
  Expect({{"search"}, 0, {"\"PortNumber\": 1", "\"PortNumber\": 3", "\"Address\": 6"}, {}}, run);
  EXPECT_THAT(run.Out, Not(HasSubstr("\"PortNumber\": 2")));  // it talks at 19200
}

TEST_F(CliSearchTest, WrongListsAndMissingPorts) {
  // A malformed list is a usage error with status 2. Port 20 is a valid number with no device
  // behind it, so that search fails with status 1.
  const std::vector<TCase> cases = {
      {{"search", "--ports", "0"}, 2, {}, {"--ports must be a whole number from 1 to 32"}},
      {{"search", "--ports", "4-2"}, 2, {}, {"runs backwards"}},
      {{"search", "--ports", "1,,2"}, 2, {}, {"is a list like 1,3,5-8"}},
      {{"search", "--bauds", "4801"}, 2, {}, {"--bauds must be a baud-rate code"}},
      {{"search", "--types", "3"}, 2, {}, {"--types must be a whole number from 1 to 2"}},
      {{"search", "--select"}, 2, {}, {"--select goes with --add"}},
      {{"search", "--ports", "20"}, 1, {}, {"Нет доступных портов для поиска."}},
  };
  for (const TCase& c : cases) Expect(c, Run(c.Args));
}
