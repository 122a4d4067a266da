// The file version of the module the reader is linked into.
#include "shared/untVInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(FileVersion, IsTheOneEmbeddedIntoThisProgram) {
  const untVInfo::TFileVersion v = untVInfo::GetFileVersion();
  EXPECT_EQ(ZELVO_VERSION_MAJOR, v.Major);
  EXPECT_EQ(ZELVO_VERSION_MINOR, v.Minor);
  EXPECT_EQ(ZELVO_VERSION_PATCH, v.Release);
  EXPECT_EQ(ZELVO_VERSION_TWEAK, v.Build);
  EXPECT_EQ(ZELVO_VERSION_TEXT, untVInfo::GetFileVersionStr());
}

}  // namespace
