#pragma once
// For a test program of the ZelvoDrv server through the registry: once per
// program, a temporary registry store and counters file, the server
// registered into the store by zelvo-regsvr, COM initialised for the main
// thread. The program defines ZELVO_DRV_PATH and ZELVO_REGSVR_PATH.
//
//   [[maybe_unused]] ::testing::Environment* const Environment =
//       ::testing::AddGlobalTestEnvironment(new ServerEnvironment::TServerEnvironment("automation"));
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Com.h"
#include "platform/Registry.h"

namespace ServerEnvironment {

class TServerEnvironment : public ::testing::Environment {
public:
  // name goes into the temporary folder's name.
  explicit TServerEnvironment(std::string name) : FName(std::move(name)) {}

  void SetUp() override {
    std::string pattern = "/tmp/zelvo-" + FName + "-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    FDir = pattern;
    setenv("ZELVO_REGISTRY", (FDir + "/registry.reg").c_str(), 1);
    setenv("ZELVO_COUNTERS", (FDir + "/counters.dat").c_str(), 1);
    const std::string log = FDir + "/regsvr.log";
    const std::string command = std::string("'") + ZELVO_REGSVR_PATH + "' '" + ZELVO_DRV_PATH +
                                "' >'" + log + "' 2>&1";
    ASSERT_EQ(0, std::system(command.c_str())) << "registration failed, see " << log;
    RegReloadStores();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }

private:
  std::string FName;
  std::string FDir;
};

}  // namespace ServerEnvironment
