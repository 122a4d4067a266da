/*
 * Checks that an address inside a program or shared library leads to the path of its file, and
 * that a four-part version can be read from a module file. Files without a version must be refused
 * and leave zeros behind. The expected library name and version come from macros, so they follow
 * the project's settings.
 */
#include "platform/Module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace {

// Only its address is used: it lies in the test program, so looking it up must give the
// executable's path.
void FunctionOfThisProgram() {}

std::string VersionText(const TModuleVersion& v) {
  return Format("%d.%d.%d.%d", v.Major, v.Minor, v.Release, v.Build);
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The size comparison must come first, since the subtraction would wrap around for a tail longer
  // than the text.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Module, PathsOfTheProgramAndOfTheLibrary) {
  const std::string program = GetExecutablePath();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program[0], '/');
  EXPECT_TRUE(EndsWith(program, "/test_platform")) << program;
  EXPECT_EQ(GetModulePath(reinterpret_cast<const void*>(&FunctionOfThisProgram)), program);
  const std::string library = GetModulePath(reinterpret_cast<const void*>(&OutputDebugString));
  EXPECT_TRUE(EndsWith(library, "/" ZELVO_PLATFORM_FILE)) << library;
  EXPECT_EQ(GetModulePath(nullptr), "");
}

TEST(Module, EmbeddedVersionReadsBackFromTheFile) {
  TModuleVersion version;
  ASSERT_TRUE(ReadModuleVersion(GetExecutablePath(), version));
  EXPECT_EQ(VersionText(version), ZELVO_PROJECT_VERSION);
  TModuleVersion own;
  ASSERT_TRUE(GetModuleVersion(reinterpret_cast<const void*>(&FunctionOfThisProgram), own));
  EXPECT_EQ(VersionText(own), ZELVO_PROJECT_VERSION);
}

TEST(Module, FilesWithoutAVersionGiveZeros) {
  char dir[] = "/tmp/zelvo-module-XXXXXX";
  // mkdtemp writes the final name over the X's, so dir has to be a writable array.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string text = std::string(dir) + "/text.txt";
  const std::string truncated = std::string(dir) + "/truncated";
  { std::ofstream(text) << "ZELVOVER not a module\n"; }
  {
    std::ifstream in(GetExecutablePath(), std::ios::binary);
    // The first 200 bytes of the executable make a file that starts like a module but breaks off
    // early.
    std::string head(200, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(truncated, std::ios::binary) << head;
  }
  const std::string files[] = {GetModulePath(reinterpret_cast<const void*>(&OutputDebugString)),
                               text, truncated, std::string(dir) + "/missing", "/bin/sh"};
  for (const std::string& file : files) {
    TModuleVersion version{1, 2, 3, 4};
    EXPECT_FALSE(ReadModuleVersion(file, version)) << file;
    EXPECT_EQ(VersionText(version), "0.0.0.0") << file;
  }
  // rmdir removes only an empty directory, so the files go first.
  std::remove(text.c_str());
  std::remove(truncated.c_str());
  rmdir(dir);
}

}  // namespace
