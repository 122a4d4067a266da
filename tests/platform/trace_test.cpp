/*
 * Checks where OutputDebugString sends its lines: to a sink function, a file, stderr or nowhere.
 * ZELVO_TRACE names the target, and the tests call ReloadTraceTarget after each change of it. A
 * sink gets the code-page bytes unchanged, while the file receives UTF-8.
 */
#include "platform/Trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TraceTest : public testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/zelvo-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    FDir = dir;
    FFile = FDir + "/trace.log";
  }
  void TearDown() override {
    // The sink and the environment variable belong to the process, not the fixture, and would
    // carry over into the next test.
    SetTraceSink(nullptr);
    unsetenv("ZELVO_TRACE");
    ReloadTraceTarget();
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(FFile.c_str());
    rmdir(FDir.c_str());
  }
  std::string FDir, FFile;
};

TEST_F(TraceTest, SinkReceivesEachLineAsWritten) {
  std::vector<std::string> lines;
  SetTraceSink([&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_TRUE(TraceEnabled());
  OutputDebugString("12.34.567 Send: 02 05");
  OutputDebugString(Utf8ToAnsi("Нет связи"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "12.34.567 Send: 02 05");
  EXPECT_EQ(lines[1], Utf8ToAnsi("Нет связи"));
  SetTraceSink(nullptr);
  OutputDebugString("after removal");
  EXPECT_EQ(lines.size(), 2u);
}

TEST_F(TraceTest, FileTargetAppendsUtf8Lines) {
  { std::ofstream(FFile) << "earlier\n"; }
  setenv("ZELVO_TRACE", FFile.c_str(), 1);
  ReloadTraceTarget();
  EXPECT_TRUE(TraceEnabled());
  OutputDebugString("one");
  OutputDebugString(Utf8ToAnsi("Ошибок нет"));
  // The line written beforehand must survive, which shows that the target is opened for appending.
  EXPECT_EQ(ReadFile(FFile), "earlier\none\nОшибок нет\n");
}

TEST_F(TraceTest, DisabledChannelWritesNothing) {
  setenv("ZELVO_TRACE", FFile.c_str(), 1);
  ReloadTraceTarget();
  OutputDebugString("while on");
  unsetenv("ZELVO_TRACE");
  ReloadTraceTarget();
  EXPECT_FALSE(TraceEnabled());
  // Capturing stderr as well shows that a switched-off channel does not fall back to it.
  testing::internal::CaptureStderr();
  OutputDebugString("while off");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(FFile), "while on\n");
}

TEST_F(TraceTest, StderrTarget) {
  setenv("ZELVO_TRACE", "stderr", 1);
  ReloadTraceTarget();
  testing::internal::CaptureStderr();
  OutputDebugString("to stderr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");
}

}  // namespace
