/*
 * Gives a test its own registry file in a temporary folder, with the sample server registered in
 * it. SetUp chooses the folder, points ZELVO_REGISTRY at it, starts COM and registers the library;
 * TearDown ends COM before it deletes the folder. Tests derive from the fixture, create server
 * objects through Create and inspect the registration through ClassValue.
 */
#pragma once
// A temporary registry store with the sample server registered in it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Com.h"
#include "platform/Registry.h"
#include "tests/platform/ole/SampleServer.h"

class TSampleServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder = std::filesystem::temp_directory_path() /
              ("zelvo-ole-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier process with the same id would bring its old registrations
    // along.
    std::filesystem::remove_all(FFolder);
    std::filesystem::create_directories(FFolder);
    ::setenv("ZELVO_REGISTRY", (FFolder / "registry.reg").c_str(), 1);
    // Must follow the change of the variable, so that the registration below goes to this test's
    // file.
    RegReloadStores();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    std::string message;
    ASSERT_EQ(RegisterServerLibrary(ServerPath(), false, message), S_OK) << message;
  }
  void TearDown() override {
    CoFreeUnusedLibraries();
    CoUninitialize();
    std::filesystem::remove_all(FFolder);
  }

public:
  static std::string ServerPath() { return std::filesystem::canonical(SAMPLE_SERVER_PATH); }

protected:
  const std::filesystem::path& Folder() const { return FFolder; }

  // The default value of a key under HKEY_CURRENT_USER\Software\Classes; "-"
  // when the key does not exist.
  static std::string ClassValue(const std::string& key, const std::string& name = "") {
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    if (!reg.OpenKeyReadOnly("Software\\Classes\\" + key)) return "-";
    return reg.ReadString(name);
  }

  template <class I>
  TComPtr<I> Create(REFCLSID clsid) {
    TComPtr<I> object;
    // ASSERT_EQ cannot stand here, as it returns without a value; a failure is recorded and the
    // test goes on.
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::Iid, object.PutVoid()),
              S_OK);
    return object;
  }

private:
  std::filesystem::path FFolder;
};
