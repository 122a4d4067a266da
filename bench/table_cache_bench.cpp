// Figures of the table definition cache at the largest table the register's
// descriptions can carry (65535 rows x 255 fields, 16.7 M cells), printed
// beside their targets: building the table from its 255 descriptions as the
// field-description read does, loading it from the cache in the store (and,
// apart, what the store itself takes to open the set's key), and `zelvo
// tables` with that set cached. Each case runs in a process of its own, so
// that its peak memory is its own.
// Usage: bench_table_cache
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchLine.h"
#include "driver/tables/untTables.h"
#include "emulator/Emulator.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

extern char** environ;

using namespace BenchLine;
using namespace untTables;

namespace {

constexpr int BenchPort = 32;
constexpr int Rows = 65535;
constexpr int Columns = 255;
constexpr int Runs = 3;

// Targets: build and load in 300 ms and 200 MB each, the listing in 100 ms
// and 20 MB.
constexpr double BuildMs = 300, BuildMb = 200, ListMs = 100, ListMb = 20;

// The peak resident size of this process since ResetPeak, in MB.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

struct TFigures {
  double Ms = 0, Mb = 0;
};

// Runs case in a child process; its time and peak memory come back through
// a pipe. A failure ends the benchmark.
TFigures InChild(const std::function<TFigures()>& body) {
  int fds[2];
  if (pipe(fds) != 0) Fail("no pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TFigures f{};
    int status = 0;
    try {
      f = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_table_cache: %s\n", e.what());
      status = 1;
    }
    if (write(fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) status = 1;
    _exit(status);
  }
  close(fds[1]);
  TFigures f{};
  const bool got = read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("a case failed");
  return f;
}

TFigures Best(const std::function<TFigures()>& body) {
  TFigures best{1e9, 1e9};
  for (int i = 0; i < Runs; ++i) {
    const TFigures f = InChild(body);
    best = {std::min(best.Ms, f.Ms), std::min(best.Mb, f.Mb)};
  }
  return best;
}

// The table as the field-description read leaves it, its last cell given a
// value (a row made, as the editor or `zelvo table --set` does).
void Build(TTables& tables) {
  TTable& table = TTable::Create(tables, {"Largest", 1, Rows, Columns});
  for (int f = Columns; f >= 1; --f) {
    TFieldRec data;
    data.Name = Format("Field %d", f);
    data.Size = 4;
    data.Table = 1;
    data.Number = f;
    data.MinValue = 0;
    data.MaxValue = 1000000;
    TField::Create(table.Fields(), data);
  }
  table.Fields().Sort();
  table.AddRows();
  table.Fields().Items(table.Fields().Count() - 1).SetValue("7");
}

void PrintLine(const char* name, const TFigures& f, double targetMs, double targetMb) {
  std::printf("  %-28s %9.1f ms (target %4.0f, %5.2f)  %8.1f MB peak (target %4.0f, %5.2f)\n", name, f.Ms,
              targetMs, f.Ms / targetMs, f.Mb, targetMb, f.Mb / targetMb);
}

// zelvo with args, wall time and peak memory of its process.
TFigures RunZelvo(const std::vector<std::string>& args) {
  std::vector<std::string> words{ZELVO_CLI_PATH};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Fail("cannot start zelvo");
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double ms = Ms(Clock::now() - start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("zelvo failed");
  return {ms, usage.ru_maxrss / 1024.0};
}

}  // namespace

int main() {
  SetProgramName("bench_table_cache");
  const std::string dir = PrivateStore("zelvo-bench-table-cache");
  const std::string regsvr = std::string("'") + ZELVO_REGSVR_PATH + "' '" + ZELVO_DRV_PATH + "' >/dev/null";
  if (std::system(regsvr.c_str()) != 0) Fail("cannot register the driver");

  Emulator::TOptions options;
  options.BindCom = BenchPort;
  Emulator::TEmulator emulator(options);
  EmuState::TState state = EmuState::DefaultState();
  state.Ports.at(state.Port).BaudRate = static_cast<BYTE>(BaudCode(115200));
  emulator.AddRegister(state.Address, state);
  emulator.Start();
  // The version text as the driver gives it: "2.1" of the bytes '2' and '1'.
  const std::string version{state.SoftwareVersion[0], '.', state.SoftwareVersion[1]};
  const std::string key = CacheKey(version, state.SoftwareBuild);

  std::printf("table cache of one table of %d rows x %d fields (%d cells), best of %d runs, each in a process "
              "of its own\n",
              Rows, Columns, Rows * Columns, Runs);
  const TFigures build = Best([] {
    ResetPeak();
    const Clock::time_point start = Clock::now();
    TTables tables;
    Build(tables);
    return TFigures{Ms(Clock::now() - start), PeakMb()};
  });
  PrintLine("build", build, BuildMs, BuildMb);

  InChild([&key] {
    TTables tables;
    tables.SetKey(key);
    Build(tables);
    tables.Save();
    return TFigures{};
  });
  TTables probe;
  probe.SetKey(key);
  const std::string setKey = probe.RegKey();
  const TFigures store = Best([&setKey] {
    RegReloadStores();
    ResetPeak();
    const Clock::time_point start = Clock::now();
    TRegistry reg(KEY_READ);
    if (!reg.OpenKeyReadOnly(setKey)) throw Exception("the set is not in the store");
    return TFigures{Ms(Clock::now() - start), PeakMb()};
  });
  const TFigures load = Best([&key] {
    RegReloadStores();
    ResetPeak();
    const Clock::time_point start = Clock::now();
    TTables tables;
    tables.SetKey(key);
    if (!tables.Load() || tables.Count() != 1) throw Exception("the set did not load");
    TFields& fields = tables.Items(0).Fields();
    if (fields.Count() != Rows * Columns) throw Exception("the table lost cells");
    fields.Items(fields.Count() - 1).SetValue("7");
    return TFigures{Ms(Clock::now() - start), PeakMb()};
  });
  PrintLine("load from the store", load, BuildMs, BuildMb);
  std::printf("  %-28s %9.1f ms of it the store's first open of the set's key (%.1f MB peak)\n", "", store.Ms,
              store.Mb);

  std::vector<TFigures> lists;
  for (int i = 0; i < Runs; ++i) lists.push_back(RunZelvo({"tables", "--port", std::to_string(BenchPort), "--baud", "115200"}));
  std::vector<double> ms, mb;
  for (const TFigures& f : lists) {
    ms.push_back(f.Ms);
    mb.push_back(f.Mb);
  }
  PrintLine("zelvo tables, set cached", {Median(ms), Median(mb)}, ListMs, ListMb);
  std::printf("  (ratio: figure / target, 1.00 or less meets it; zelvo's time includes starting the\n"
              "   program and the driver object and reading the register's state at 115200 baud)\n");
  emulator.Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
