// Figures of the emulator's state loader, printed: the time and the peak
// memory of loading (or refusing) large state files. Each case runs in a
// child process of its own, so that its peak memory is its own.
//   registers   65 535 each of money, operational and stock registers, one a
//               line (196 605 values): loaded
//   money       200 000 money registers, one a line: refused (65 535 at most)
//   tables      100 000 one-field tables: refused (254 at most)
//   nested      40 000 nested brackets: refused
// Target for each case: at most 1000 ms and 100 MiB, printed with the ratio.
// Usage: bench_state [case...] (all when none given)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emulator/EmuState.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double TargetMs = 1000, TargetMiB = 100;

std::string Registers(const char* key, int count) {
  std::string text = std::string("\"") + key + "\": [\n";
  for (int i = 0; i < count; ++i) text += std::to_string(i % 1000) + (i + 1 < count ? ",\n" : "\n");
  return text + "]";
}

std::string ManyRegisters() {
  return "{\n" + Registers("moneyRegisters", 65535) + ",\n" + Registers("operationalRegisters", 65535) + ",\n" +
         Registers("stockRegisters", 65535) + "\n}\n";
}

std::string ManyMoney() { return "{\n" + Registers("moneyRegisters", 200000) + "\n}\n"; }

std::string ManyTables() {
  std::string text = "{\"tables\": [\n";
  for (int i = 0; i < 100000; ++i)
    text += std::string(i ? ",\n" : "") + R"({"name": "T", "fields": [{"name": "F", "type": "number", "size": 1}]})";
  return text + "\n]}\n";
}

std::string Nested() { return std::string(40000, '[') + std::string(40000, ']'); }

struct TCase {
  const char* Name;
  std::function<std::string()> Text;
};

const std::vector<TCase> Cases = {
    {"registers", ManyRegisters}, {"money", ManyMoney}, {"tables", ManyTables}, {"nested", Nested}};

void RunCase(const TCase& c) {
  const std::string text = c.Text();
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const auto start = Clock::now();
    std::string outcome = "loaded";
    try {
      EmuState::ParseState(text, "bench.json");
    } catch (const std::exception& e) {
      outcome = std::string("refused: ") + e.what();
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("%-10s %8.1f ms  (target %.0f, ratio %.2f)  %s\n", c.Name, ms, TargetMs, ms / TargetMs,
                outcome.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  const double mib = usage.ru_maxrss / 1024.0;
  std::printf("%-10s %8.1f MiB peak (target %.0f, ratio %.2f), %zu bytes of text\n", "", mib, TargetMiB,
              mib / TargetMiB, text.size());
}

}  // namespace

int main(int argc, char** argv) {
  for (const TCase& c : Cases) {
    bool wanted = argc == 1;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::string(argv[i]) == c.Name;
    if (wanted) RunCase(c);
  }
  return 0;
}
