// Figures of the registry store with many keys, printed beside their targets:
// the first read of the file (load) and one value set (a change: the lock
// taken, the file checked, the tree changed, written, synced and renamed),
// for 100 000 keys under one parent (flat) and 100 parents of 1 000 (tree),
// each key with a value; and the names of one parent's subkeys (list: the
// 100 000 of flat, 1 000 of tree), index by index as RegEnumKeyEx gives them.
// Usage: bench_store [keys] (100000 when not given)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/RegFile.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// For 100 000 keys: a load and a change (its fsync included) within the
// time of a few frames on the line; the list within a second.
constexpr double kLoadTargetMs = 40;
constexpr double kChangeTargetMs = 40;
constexpr double kListTargetMs = 1000;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A store of keys keys, parents of them below Software\Bench.
std::string StoreText(int keys, int parents) {
  RegFile::TRegKey root("HKEY_CURRENT_USER");
  RegFile::TRegKey& bench = root.AddPath({"Software", "Bench"});
  for (int i = 0; i < keys; ++i) {
    RegFile::TRegKey& parent = parents == 1 ? bench : bench.AddKey(Format("Parent%d", i % parents));
    parent.AddKey(Format("Key%d", i)).SetValue("Value", REG_DWORD, std::string(4, static_cast<char>(i)));
  }
  return RegFile::Serialize(root);
}

struct TFigures {
  double LoadMs = 1e9, ChangeMs = 1e9, ListMs = 1e9;
};

// The best of a few runs: the figures of the store, not of the machine's other work.
TFigures Measure(const std::string& path, const std::string& keyPath, const std::string& listPath, int runs) {
  TFigures best;
  for (int run = 0; run < runs; ++run) {
    RegReloadStores();
    auto start = Clock::now();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
      std::fprintf(stderr, "bench_store: %s not found in %s\n", keyPath.c_str(), path.c_str());
      std::exit(1);
    }
    best.LoadMs = std::min(best.LoadMs, MsSince(start));
    const DWORD value = static_cast<DWORD>(run);
    start = Clock::now();
    if (RegSetValueEx(key, "Changed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) !=
        ERROR_SUCCESS) {
      std::fprintf(stderr, "bench_store: the change failed\n");
      std::exit(1);
    }
    best.ChangeMs = std::min(best.ChangeMs, MsSince(start));
    RegCloseKey(key);
    TRegistry parent;
    parent.OpenKeyReadOnly(listPath);
    start = Clock::now();
    const std::size_t listed = parent.GetKeyNames().size();
    best.ListMs = std::min(best.ListMs, MsSince(start));
    if (listed == 0) std::exit(1);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  char dir[] = "/tmp/zelvo-bench-store-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string path = std::string(dir) + "/registry.reg";
  setenv("ZELVO_REGISTRY", path.c_str(), 1);
  std::printf("registry store with %d keys, best of 3\n", keys);
  std::printf("%-6s %8s %-7s %10s %10s %7s\n", "shape", "file MB", "figure", "ms", "target ms", "ratio");
  for (const int parents : {1, 100}) {
    const std::string text = StoreText(keys, parents);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    const int last = keys - 1;
    const std::string keyPath = parents == 1 ? Format("Software\\Bench\\Key%d", last)
                                             : Format("Software\\Bench\\Parent%d\\Key%d", last % parents, last);
    const std::string listPath = parents == 1 ? "Software\\Bench" : "Software\\Bench\\Parent0";
    const TFigures f = Measure(path, keyPath, listPath, 3);
    const struct {
      const char* Name;
      double Ms, TargetMs;
    } rows[] = {{"load", f.LoadMs, kLoadTargetMs}, {"change", f.ChangeMs, kChangeTargetMs}, {"list", f.ListMs, kListTargetMs}};
    for (const auto& row : rows) {
      std::printf("%-6s %8.1f %-7s %10.1f %10.0f %7.2f\n", parents == 1 ? "flat" : "tree", text.size() / 1e6,
                  row.Name, row.Ms, row.TargetMs, row.Ms / row.TargetMs);
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
