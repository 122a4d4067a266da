// The registry calls over the system's registry: what the store's tests
// check of the semantics on Linux, here against advapi32 under wine (each
// run has a wine prefix of its own).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace {

// The fixture deletes this whole tree before and after each test, so nothing worth keeping may
// live under it.
const char TestKey[] = "Software\\Kelvora\\ZelvoRegistryTest";

class WinRegistryTest : public ::testing::Test {
protected:
  // Clears what an interrupted run may have left. The result is ignored, since the key is normally
  // absent.
  void SetUp() override { RegDeleteTree(HKEY_CURRENT_USER, TestKey); }
  void TearDown() override { RegDeleteTree(HKEY_CURRENT_USER, TestKey); }

  // Creates the key along with missing parents and hands the open handle to the caller, who must
  // close it. The check is an EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  static HKEY Create(const std::string& path) {
    HKEY key = nullptr;
    DWORD how = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, nullptr, &key, &how),
              ERROR_SUCCESS);
    return key;
  }
};

TEST_F(WinRegistryTest, StringsAndNumbersKeepTheirBytesAndSizes) {
  HKEY key = Create(TestKey);
  const std::string name = Utf8ToAnsi("Имя ККМ");
  // The size of a REG_SZ value includes the terminator: seven 8-bit characters make 8 bytes.
  ASSERT_EQ(RegSetValueEx(key, "DeviceName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                          DWORD(name.size() + 1)),
            ERROR_SUCCESS);
  const DWORD seven = 7;
  ASSERT_EQ(RegSetValueEx(key, "PortNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
            ERROR_SUCCESS);

  DWORD type = 0, length = 0;
  // With a null data pointer the call only reports the type and the size needed.
  ASSERT_EQ(RegQueryValueEx(key, "DeviceName", nullptr, &type, nullptr, &length), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(length, name.size() + 1);  // 8-bit, the terminator counted
  char small[3];
  // The length is both input and output, so it is set again before a call that passes a buffer.
  // Here 3 bytes are offered for 8; the call fails but still reports 8, which then sizes the
  // vector.
  length = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key, "DeviceName", nullptr, &type, reinterpret_cast<BYTE*>(small), &length),
            ERROR_MORE_DATA);
  EXPECT_EQ(length, name.size() + 1);
  std::vector<char> text(length);
  ASSERT_EQ(RegQueryValueEx(key, "DeviceName", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &length),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(text.data()), name);

  DWORD number = 0;
  length = sizeof number;
  ASSERT_EQ(RegQueryValueEx(key, "PortNumber", nullptr, &type, reinterpret_cast<BYTE*>(&number), &length),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(number, 7u);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", nullptr, &type, nullptr, &length), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(WinRegistryTest, KeysAndValuesAreListedAndDeleted) {
  HKEY key = Create(std::string(TestKey) + "\\Devices");
  RegCloseKey(Create(std::string(TestKey) + "\\Devices\\Device1"));
  RegCloseKey(Create(std::string(TestKey) + "\\Devices\\" + Utf8ToAnsi("Устройство")));
  const DWORD one = 1;
  RegSetValueEx(key, "DeviceNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);

  char name[64];
  DWORD length = sizeof name;
  // On success the length excludes the terminator, so the name is built from pointer and length.
  ASSERT_EQ(RegEnumKeyEx(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "Device1");
  length = 4;  // too short for the name and its terminator
  EXPECT_EQ(RegEnumKeyEx(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // The failed call may have changed the length, so the full buffer size is restored before the
  // retry.
  length = sizeof name;
  ASSERT_EQ(RegEnumKeyEx(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(AnsiToUtf8(std::string(name, length)), "Устройство");
  length = sizeof name;
  // The key has two subkeys, at indexes 0 and 1, so index 2 is past the end.
  EXPECT_EQ(RegEnumKeyEx(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  DWORD type = 0, value = 0, size = sizeof value;
  // Two lengths are in play: this one is for the name buffer, size is for the data.
  length = sizeof name;
  ASSERT_EQ(RegEnumValue(key, 0, name, &length, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(name, length), "DeviceNumber");
  EXPECT_EQ(value, 1u);

  // RegDeleteKey refuses a key that still has subkeys; RegDeleteTree below removes the same branch
  // whole.
  EXPECT_NE(RegDeleteKey(HKEY_CURRENT_USER, (std::string(TestKey) + "\\Devices").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, "DeviceNumber"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, TestKey), ERROR_SUCCESS);
  // The open is expected to fail, so there is no new handle to close.
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, TestKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinRegistryTest, TRegistryReadsWhatItWrote) {
  {
    // The block ends the writer's life before the second TRegistry opens the key, so the values
    // are read back through a separate handle.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(TestKey) + "\\Device7", true));
    reg.WriteInteger("PortNumber", 5);
    reg.WriteString("DeviceName", "Shop");
    reg.WriteString("MachineName", "");
  }
  TRegistry reg(KEY_READ);
  ASSERT_TRUE(reg.OpenKeyReadOnly(std::string(TestKey) + "\\Device7"));
  EXPECT_EQ(reg.ReadInteger("PortNumber"), 5);
  EXPECT_EQ(reg.ReadString("DeviceName"), "Shop");
  EXPECT_EQ(reg.ReadString("MachineName"), "");
  // DeviceName holds a string, and reading it as an integer throws instead of converting it.
  EXPECT_THROW(reg.ReadInteger("DeviceName"), ERegistryException);
  // The empty MachineName counts too: it is a stored value, not a missing one.
  EXPECT_EQ(reg.GetValueNames().size(), 3u);
}

}  // namespace
