// Whole files named from outside: only regular files, only up to a limit,
// each refusal naming the file and the reason.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/BoundedFile.h"

namespace {

namespace fs = std::filesystem;

class BoundedFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelvo-bounded-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    Dir = pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }
  std::string Path(const std::string& name) const { return (Dir / name).string(); }
  fs::path Dir;
};

TEST_F(BoundedFileTest, ReadsARegularFileUpToItsLimit) {
  std::ofstream(Path("ten")) << "0123456789";
  EXPECT_EQ("0123456789", BoundedFile::Read(Path("ten"), 10));
  fs::create_symlink(Path("ten"), Path("link"));
  EXPECT_EQ("0123456789", BoundedFile::Read(Path("link"), 10));
  std::ofstream(Path("empty")).close();
  EXPECT_EQ("", BoundedFile::Read(Path("empty"), 0));
}

// A FIFO would block, /dev/zero fill the memory, a folder read as empty.
TEST_F(BoundedFileTest, RefusesWhatIsNoRegularFileOrTooLarge) {
  ASSERT_EQ(0, mkfifo(Path("fifo").c_str(), 0600));
  fs::create_directory(Path("folder"));
  std::ofstream(Path("eleven")) << "0123456789A";
  // Sparse: its size says it all before a byte is read.
  { std::ofstream(Path("huge")).close(); }
  fs::resize_file(Path("huge"), std::uintmax_t{1} << 40);
  struct TCase {
    std::string Path;
    std::size_t Limit;
    std::string Reason;
  };
  const std::vector<TCase> cases = {
      {Path("fifo"), 100, "not a regular file"},
      {Path("folder"), 100, "not a regular file"},
      {"/dev/zero", 100, "not a regular file"},
      {"/dev/null", 100, "not a regular file"},
      {Path("missing"), 100, "No such file or directory"},
      {Path("eleven"), 10, "larger than 10 bytes"},
      {Path("huge"), 1 << 20, "larger than 1048576 bytes"},
      // A size of 0 by stat and more when read: the limit holds while reading.
      {"/proc/self/status", 16, "larger than 16 bytes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    try {
      BoundedFile::Read(c.Path, c.Limit);
      ADD_FAILURE() << "read";
    } catch (const BoundedFile::EFileError& e) {
      EXPECT_EQ(c.Path, e.Path);
      EXPECT_EQ(c.Reason, e.Reason);
      EXPECT_EQ(c.Path + ": " + c.Reason, e.what());
    }
  }
}

}  // namespace
