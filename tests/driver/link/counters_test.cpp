// The sequence counters and their file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "driver/link/untECR.h"

using namespace untECR;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty temporary folder. Path names a file in it that does not exist yet, so a
// test decides itself whether the counters start from nothing or from prepared bytes.
class CountersFile : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/zelvo-counters-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Dir = pattern;
    Path = (Dir / "host.dat").string();
  }
  void TearDown() override { fs::remove_all(Dir); }

  std::string Contents() const {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path Dir;
  std::string Path;
};

// Sets or clears one environment variable for the life of the object.
class EnvVar {
public:
  EnvVar(const char* name, const char* value) : FName(name) {
    // The old value is copied because setenv may invalidate the pointer from getenv.
    if (const char* old = getenv(name)) FOld = old, FHad = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Objects for the same variable nest: they are destroyed in reverse order, so the outermost
  // restores the value from before the test.
  ~EnvVar() {
    if (FHad) setenv(FName, FOld.c_str(), 1);
    else unsetenv(FName);
  }

private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

}  // namespace

TEST_F(CountersFile, SurviveARestartAtTheirFileOffsets) {
  {
    TCounters counters({Path});
    EXPECT_EQ(counters.FileName(), Path);
    EXPECT_EQ(counters.RequestNo(9), 0);
    counters.Set(TCounter::RequestNo, 9, 0x11);
    counters.Set(TCounter::RequestAck, 9, 0x22);
    counters.Set(TCounter::PeerRequestNo, 255, 0x33);
    counters.Set(TCounter::PeerReplyNo, 0, 0x44);
    counters.Set(TCounter::RequestNo, 2, 255);
    // One byte per counter: 255 + 1 is stored as 0. The block then ends, so the file is read back
    // after the object is gone.
    counters.Increment(TCounter::RequestNo, 2);
  }
  const std::string file = Contents();
  ASSERT_EQ(file.size(), TCounters::FileSize);
  EXPECT_EQ(file[9], '\x11');
  // Four tables of 256 bytes, indexed by address: the offset is table × 256 + address, so the
  // second table's entry for address 9 is at 265.
  EXPECT_EQ(file[256 + 9], '\x22');
  EXPECT_EQ(file[512 + 255], '\x33');
  EXPECT_EQ(file[768], '\x44');

  TCounters again({Path});
  EXPECT_EQ(again.RequestNo(9), 0x11);
  EXPECT_EQ(again.RequestAck(9), 0x22);
  EXPECT_EQ(again.PeerRequestNo(255), 0x33);
  EXPECT_EQ(again.PeerReplyNo(0), 0x44);
  EXPECT_EQ(again.RequestNo(2), 0);  // wrapped from 255
}

TEST_F(CountersFile, ANewOrShortFileIsExtendedWithZeros) {
  {
    TCounters counters({Path});
    // Read while the object lives: construction alone has to extend the file.
    EXPECT_EQ(Contents(), std::string(TCounters::FileSize, '\0'));
  }
  std::ofstream(Path, std::ios::binary) << std::string(300, '\x05');
  TCounters counters({Path});
  EXPECT_EQ(counters.RequestNo(255), 5);
  // 300 bytes cover the first table and 300 - 256 = 44 entries of the second, so address 43 is the
  // last one holding 5.
  EXPECT_EQ(counters.RequestAck(43), 5);
  EXPECT_EQ(counters.RequestAck(44), 0);
  EXPECT_EQ(counters.PeerReplyNo(7), 0);
  EXPECT_EQ(Contents(), std::string(300, '\x05') + std::string(TCounters::FileSize - 300, '\0'));
}

TEST_F(CountersFile, FallBackToTheNextPlaceThenToMemory) {
  // A path below a regular file can never be opened.
  std::ofstream(Dir / "plain") << "x";
  const std::string blocked = (Dir / "plain" / "host.dat").string();
  {
    TCounters counters({blocked, Path});
    EXPECT_EQ(counters.FileName(), Path);
    counters.Set(TCounter::RequestNo, 3, 7);
  }
  // A new object fails on the first path again and finds the value in the second.
  EXPECT_EQ(TCounters({blocked, Path}).RequestNo(3), 7);

  TCounters memory({blocked});
  // An empty name marks counters held in memory, which last only as long as the object.
  EXPECT_EQ(memory.FileName(), "");
  memory.Set(TCounter::PeerReplyNo, 3, 9);
  EXPECT_EQ(memory.PeerReplyNo(3), 9);
}

TEST_F(CountersFile, AStateFolderBacksUpTheProgramFolder) {
  // Cleared first, because a value from the caller's environment would replace the list tested
  // here.
  EnvVar named("ZELVO_COUNTERS", nullptr);
  EnvVar state("XDG_STATE_HOME", Dir.c_str());
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed array and the spare byte supply it.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  const fs::path program = exe;
  const std::vector<std::string> paths = TCounters::CandidatePaths();
  ASSERT_EQ(paths.size(), 2u);
  // The extension is replaced: /opt/prog gives /opt/prog.dat, then kelvora/prog.dat in the state
  // folder.
  EXPECT_EQ(paths[0], (program.parent_path() / program.stem()).string() + ".dat");
  EXPECT_EQ(paths[1], (Dir / "kelvora" / program.stem()).string() + ".dat");

  EnvVar given("ZELVO_COUNTERS", Path.c_str());
  EXPECT_EQ(TCounters::CandidatePaths(), std::vector<std::string>{Path});
  EXPECT_EQ(TCounters().FileName(), Path);
}
