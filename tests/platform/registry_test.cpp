/*
 * Exercises a Win32-style registry kept in REGEDIT4 text files, at three levels: the Reg calls
 * with the TRegistry wrapper, one store, and the file format alone. The fixture points two
 * environment variables at files in a fresh folder and reloads the stores, so every fixture test
 * starts empty; paths, hook and write permission are process-wide, hence the reset afterwards.
 * Tests write at one level and check at another: in the file's text, after a reload, or from a
 * forked process. The last tests need no fixture and drive the parser and the key tree in memory.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/RegFile.h"
#include "platform/RegStore.h"
#include "platform/SysUtils.h"
#include "platform/Trace.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends and every byte as stored. A file that does not exist gives an empty
// string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A file written the way another process or a text editor would: a new inode.
void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  const std::string temp = path + ".new";
  { std::ofstream(temp, std::ios::binary) << text; }
  // The stream above lives in its own block and is closed by now, so the data is complete before
  // the name moves. The rename replaces the old file in one step: a reader sees either version
  // whole.
  fs::rename(temp, path);
}

// Asks for index 0, 1, 2 and so on until a call fails. Any failure ends the list, so an invalid
// handle looks like a key without subkeys.
std::vector<std::string> SubKeys(HKEY key) {
  std::vector<std::string> names;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // The call reads the buffer size from length and writes the name's length back, so it has to
    // be set anew in every round.
    DWORD length = sizeof name;
    if (RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Returns the code unchecked, since many tests expect the write to be refused.
LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetString(HKEY key, const char* name, const std::string& value) {
  // The size includes the terminator, as Win32 expects for REG_SZ: "Arial" is stored with 6 bytes.
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
}

// Runs body in a child process (so that a hang or a kill ends only the child)
// and gives its exit status: body's return value, or 128 + the signal.
template <typename TBody>
int InChild(TBody body, unsigned seconds = 30) {
  // The child starts with a copy of this process's memory, loaded stores and write hook included;
  // what it changes there does not come back.
  const pid_t pid = fork();
  if (pid == 0) {
    // The default action of SIGALRM ends the process, so a hanging body comes out as 128 + SIGALRM
    // and not as a test run that stands still.
    alarm(seconds);
    // Ends the child on the spot. If it returned, it would run the rest of the test a second time
    // and remove the folder the parent still uses.
    _exit(body());
  }
  int status = 0;
  // -1 means that no child ran or could be waited for; no exit status or signal gives that number.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The names in a folder.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Folder order is not defined, so the names are sorted to compare equal between calls.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test has its own per-user and machine store in a fresh folder.
class RegistryTest : public testing::Test {
protected:
  // Only the folder is created, not the stores or their parent folders. The first write therefore
  // also proves that missing folders are made.
  void SetUp() override {
    // mkdtemp writes the chosen letters over the X's, so it needs an array it can change and not a
    // literal.
    char dir[] = "/tmp/zelvo-registry-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    FDir = dir;
    FUser = FDir + "/config/kelvora/registry.reg";
    FMachine = FDir + "/etc/registry.reg";
    setenv("ZELVO_REGISTRY", FUser.c_str(), 1);
    setenv("ZELVO_MACHINE_REGISTRY", FMachine.c_str(), 1);
    RegSetMachineWrites(false);
    // Comes after the variables are set: the reload is what makes the stores take up the new paths
    // and drop the contents of the test before.
    RegReloadStores();
  }
  // Undoes everything that outlives a test in this process: hook, permission, trace sink and
  // variables. The reload follows, so that the next test does not meet a store of the folder
  // removed here.
  void TearDown() override {
    RegStore::SetWriteHook(nullptr);
    RegSetMachineWrites(false);
    SetTraceSink(nullptr);
    unsetenv("ZELVO_REGISTRY");
    unsetenv("ZELVO_MACHINE_REGISTRY");
    RegReloadStores();
    fs::remove_all(FDir);
  }

  // Opens the key or creates it with all missing parents. A failure is recorded and gives a null
  // handle, so the test goes on; the caller closes the handle.
  HKEY Create(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << path;
    return key;
  }

  std::string FDir, FUser, FMachine;
};

// Writes one value of each kind, checks the exact text in the file and then reads everything back
// after a reload, so the second half depends on the file alone.
TEST_F(RegistryTest, EveryValueTypeRoundTripsThroughTheFile) {
  const std::string text = Utf8ToAnsi("Без названия \"№1\" C:\\dir\r\nвторая строка");
  // The length is given because the first byte is zero and would end a plain literal at once.
  const std::string binary("\x00\x01\xFF\x7F", 4);
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvora\\Zelvo\\Zelvo2\\Devices\\Device1");
  // Above the range of a signed integer, so the text must hold all 32 bits and ReadInteger must
  // return the same pattern, seen again after the cast.
  ASSERT_EQ(SetDword(key, "Address", 0xFFFFFFFEu), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, "DeviceName", text), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, "MachineName", ""), ERROR_SUCCESS);
  // A null name means the key's default value. The file writes it as @, and TRegistry reads it
  // with an empty name.
  ASSERT_EQ(SetString(key, nullptr, "default"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, Utf8ToAnsi("Данные").c_str(), 0, REG_BINARY,
                          reinterpret_cast<const BYTE*>(binary.data()), 4),
            ERROR_SUCCESS);
  RegCloseKey(key);

  struct stat st {};
  ASSERT_EQ(stat(FUser.c_str(), &st), 0);
  // Only the owner may read or write the per-user store.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string file = ReadText(FUser);
  EXPECT_EQ(file.rfind("REGEDIT4\n", 0), 0u);
  EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Kelvora\\Zelvo\\Zelvo2\\Devices\\Device1]\n"),
            std::string::npos);
  EXPECT_NE(file.find("\"Address\"=dword:fffffffe\n"), std::string::npos);
  // The file is UTF-8 while the values are in the code page. Quotes and backslashes get a
  // backslash in front, and the line break becomes \r\n spelled out, so a value stays on one line.
  EXPECT_NE(file.find("\"DeviceName\"=\"Без названия \\\"№1\\\" C:\\\\dir\\r\\nвторая строка\"\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("@=\"default\"\n"), std::string::npos);
  EXPECT_NE(file.find("\"Данные\"=hex:00,01,ff,7f\n"), std::string::npos);

  RegReloadStores();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Kelvora\\Zelvo\\Zelvo2\\Devices\\Device1", false));
  EXPECT_EQ(static_cast<DWORD>(reg.ReadInteger("Address")), 0xFFFFFFFEu);
  EXPECT_EQ(reg.ReadString("DeviceName"), text);
  EXPECT_EQ(reg.ReadString("MachineName"), "");
  EXPECT_EQ(reg.ReadString(""), "default");
  BYTE data[8] = {};
  DWORD type = 0, length = sizeof data;
  // Asks with a small first letter for a name written with a capital: case is ignored for Cyrillic
  // letters too.
  ASSERT_EQ(RegQueryValueEx(reg.CurrentKey(), Utf8ToAnsi("данные").c_str(), nullptr, &type, data,
                            &length),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), binary);
  // The type is kept: a string is no number and a number no string.
  EXPECT_THROW(reg.ReadInteger("DeviceName"), ERegistryException);
  EXPECT_THROW(reg.ReadString("Address"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Missing"), ERegistryException);
}

// Covers the size protocol of RegQueryValueEx and the error codes for wrong sizes and closed
// handles.
TEST_F(RegistryTest, QueryReportsSizesLikeWin32) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvora");
  SetString(key, "FontName", "Arial");
  DWORD type = 0, length = 0;
  // Without a buffer the call only reports the type and the size, which is how callers find out
  // how much to allocate.
  ASSERT_EQ(RegQueryValueEx(key, "FontName", nullptr, &type, nullptr, &length), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(length, 6u);  // the terminator is counted
  char small[3];
  length = sizeof small;
  EXPECT_EQ(RegQueryValueEx(key, "FontName", nullptr, &type, reinterpret_cast<BYTE*>(small), &length),
            ERROR_MORE_DATA);
  // When the buffer is too small, length is raised from 3 to the 6 bytes needed, so that a second
  // call can succeed.
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(RegQueryValueEx(key, "FontSize", nullptr, &type, nullptr, &length), ERROR_FILE_NOT_FOUND);
  const DWORD two = 2;
  // A REG_DWORD has to come with exactly four bytes; two are refused and not padded.
  EXPECT_EQ(RegSetValueEx(key, "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 2),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
  // A closed handle is recognised as such, both on a second close and on a write.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(key, "After", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
  HKEY key = Create(HKEY_CURRENT_USER, Utf8ToAnsi("Software\\Kelvora\\Ключ").c_str());
  SetDword(key, "DeviceNumber", 7);
  // Overwrites the data but not the name: the enumeration below finds one value, still spelled as
  // it was first written.
  SetDword(key, "DEVICENUMBER", 8);  // the same value
  RegCloseKey(key);
  HKEY again = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, Utf8ToAnsi("SOFTWARE\\kelvora\\КЛЮЧ").c_str(), 0,
                         KEY_READ, &again),
            ERROR_SUCCESS);
  DWORD value = 0, length = sizeof value;
  ASSERT_EQ(RegQueryValueEx(again, "devicenumber", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                            &length),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 8u);
  char name[32];
  DWORD nameLength = sizeof name;
  ASSERT_EQ(RegEnumValue(again, 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(name), "DeviceNumber");
  nameLength = sizeof name;
  // Index 1 is already past the end, which proves that the second spelling did not add a value.
  EXPECT_EQ(RegEnumValue(again, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
  RegCloseKey(again);
  HKEY kelvora = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "software\\KELVORA", 0, KEY_READ, &kelvora), ERROR_SUCCESS);
  // The key was opened in capitals, yet it is listed with the spelling it was created with.
  EXPECT_EQ(SubKeys(kelvora), std::vector<std::string>{Utf8ToAnsi("Ключ")});
  RegCloseKey(kelvora);
}

TEST_F(RegistryTest, EnumerationKeepsTheOrderOfCreation) {
  // The names are in neither alphabetical nor numerical order, so any sorting on the way would
  // show.
  TRegistry reg;
  for (const char* device : {"Device10", "Device2", "Device1"}) {
    ASSERT_TRUE(reg.OpenKey(std::string("Software\\Devices\\") + device, true));
  }
  // The path starts at the root key again although another key is open; it is not relative to that
  // key. With false, a missing key would not be created.
  ASSERT_TRUE(reg.OpenKey("Software\\Devices", false));
  for (const char* value : {"Zeta", "Alpha", "Mid"}) reg.WriteInteger(value, 1);
  const std::vector<std::string> keys{"Device10", "Device2", "Device1"};
  const std::vector<std::string> values{"Zeta", "Alpha", "Mid"};
  EXPECT_EQ(reg.GetKeyNames(), keys);
  EXPECT_EQ(reg.GetValueNames(), values);
  RegReloadStores();
  // The same open key is used after the reload, so this checks the order in the file as well as
  // the handle.
  EXPECT_EQ(reg.GetKeyNames(), keys);
  EXPECT_EQ(reg.GetValueNames(), values);

  // "Device10" has 8 characters and needs 9 bytes; the call reports that and does not cut the name
  // short.
  char name[8];  // "Device10" and its terminator do not fit
  DWORD length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(reg.CurrentKey(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(reg.CurrentKey(), 3, name, &length, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);
}

// One handle enumerating again sees every change since, made here, by
// another writer of the file, or in another store after a reload.
TEST_F(RegistryTest, EnumerationFollowsChanges) {
  // reg stays open on one key for the whole test, while every change comes from elsewhere: a
  // second wrapper, a replaced file, another store.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\E\\A", true));
  ASSERT_TRUE(reg.OpenKey("Software\\E", false));
  reg.WriteInteger("One", 1);
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"A"});
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"One"});
  TRegistry other;
  ASSERT_TRUE(other.OpenKey("Software\\E\\B", true));
  ASSERT_TRUE(other.OpenKey("Software\\E", false));
  other.WriteInteger("Two", 2);
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"One", "Two"}));
  // reg listed A a moment ago, so a list remembered from that call would be wrong now.
  other.DeleteKey("Software\\E\\A");
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"B"});

  WriteText(FUser, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\E\\C]\n\n");
  // No reload was asked for: the enumeration itself notices the new file. What that file lacks, A,
  // B and both values, is gone.
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"C"});
  EXPECT_TRUE(reg.GetValueNames().empty());

  const std::string second = FDir + "/second.reg";
  WriteText(second, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\E\\D]\n\"Three\"=dword:00000003\n");
  setenv("ZELVO_REGISTRY", second.c_str(), 1);
  RegReloadStores();
  // The handle now finds its key in the other file. It stands for a path, not for an object of the
  // store it was opened in.
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"D"});
}

TEST_F(RegistryTest, DeletingKeysAndTrees) {
  // The handle is the base for the next calls, whose paths are relative to it; the missing keys in
  // between are created.
  HKEY devices = Create(HKEY_CURRENT_USER, "Software\\Devices");
  RegCloseKey(Create(devices, "Device1\\Deep\\Deeper"));
  RegCloseKey(Create(devices, "Device2"));
  SetDword(devices, "DeviceNumber", 1);
  // Kept open while the tree above it is deleted, to see what becomes of a handle whose key has
  // gone.
  HKEY deep = nullptr;
  ASSERT_EQ(RegOpenKeyEx(devices, "Device1\\Deep", 0, KEY_ALL_ACCESS, &deep), ERROR_SUCCESS);

  // RegDeleteKey takes only a key without subkeys, unlike RegDeleteTree below. The refusal leaves
  // Device1 as it was.
  EXPECT_EQ(RegDeleteKey(devices, "Device1"), ERROR_ACCESS_DENIED);  // it has subkeys
  EXPECT_EQ(RegDeleteKey(devices, "Device2"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(devices, "Device2"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Devices\\Device1"), ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(devices), std::vector<std::string>{});
  // A handle to a deleted key fails until the key is there again.
  EXPECT_EQ(SetDword(deep, "X", 1), ERROR_KEY_DELETED);
  // The new key has the same path, and that is enough for the old handle to work again.
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Devices\\Device1\\Deep"));
  EXPECT_EQ(SetDword(deep, "X", 1), ERROR_SUCCESS);
  RegCloseKey(deep);

  // Without a subkey the key loses its contents but stays.
  EXPECT_EQ(RegDeleteTree(devices, nullptr), ERROR_SUCCESS);
  // With every output null the call only asks whether the value exists.
  EXPECT_EQ(RegQueryValueEx(devices, "DeviceNumber", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SubKeys(devices), std::vector<std::string>{});
  RegCloseKey(devices);
  RegReloadStores();
  EXPECT_EQ(ReadText(FUser).find("Device1"), std::string::npos);
  TRegistry reg;
  EXPECT_TRUE(reg.KeyExists("Software\\Devices"));
  // The wrapper's DeleteKey takes the whole tree, Software\Devices included, and answers false
  // when there is nothing to delete.
  EXPECT_TRUE(reg.DeleteKey("Software"));
  EXPECT_FALSE(reg.KeyExists("Software\\Devices"));
  EXPECT_FALSE(reg.DeleteKey("Software"));
}

// The wrapper opens the key with read access only, and writing through that handle has to raise
// although the key belongs to the user.
TEST_F(RegistryTest, ReadOnlyHandlesRefuseWrites) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Kelvora"));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Kelvora"));
  EXPECT_THROW(reg.WriteInteger("FontSize", 8), ERegistryException);
  EXPECT_FALSE(reg.DeleteValue("FontSize"));
  EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
  EXPECT_EQ(reg.CurrentKey() != nullptr, true);  // a failed open keeps the current key
}

// The text has what editors and people add: a byte order mark, CR LF line ends, a comment, blanks
// around the equals sign, a short dword and a hex value continued on a second line. All of it has
// to read like the canonical form.
TEST_F(RegistryTest, HandEditedFileIsRead) {
  WriteText(FUser,
            "\xEF\xBB\xBFREGEDIT4\r\n\r\n; written by hand\r\n"
            "[HKEY_CURRENT_USER\\Software\\Kelvora]\r\n"
            "\"FontName\" = \"MS Sans Serif\"\r\n"
            "\"FontSize\"=dword:8\r\n"
            "\"Logo\"=hex:01,02,\\\r\n  03,04\r\n"
            "@=\"Келвора\"\r\n");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", false));
  EXPECT_EQ(reg.ReadString("FontName"), "MS Sans Serif");
  EXPECT_EQ(reg.ReadInteger("FontSize"), 8);
  EXPECT_EQ(reg.ReadString(""), Utf8ToAnsi("Келвора"));
  BYTE logo[8];
  DWORD length = sizeof logo;
  ASSERT_EQ(RegQueryValueEx(reg.CurrentKey(), "Logo", nullptr, nullptr, logo, &length), ERROR_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(logo), length), "\x01\x02\x03\x04");
}

TEST_F(RegistryTest, OpenKeysSurviveChangesByAnotherWriter) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
  reg.WriteInteger("FontSize", 8);
  WriteText(FUser, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kelvora]\n\"FontSize\"=dword:0000000c\n");
  // No reload in between: the read notices that the file is a different one and takes the other
  // writer's 0x0c, which is 12.
  EXPECT_EQ(reg.ReadInteger("FontSize"), 12);
  reg.WriteInteger("FontColor", 1);  // written over the other writer's version, not ours
  // Drops what is in memory, so the last two checks prove that both writers' values are in the
  // file.
  RegReloadStores();
  EXPECT_EQ(reg.ReadInteger("FontSize"), 12);
  EXPECT_EQ(reg.ReadInteger("FontColor"), 1);
}

// Each write replaces the file, so a writer that worked from its own old version would wipe out
// the other's values. All 2 * 200 values can only survive if every write starts from the latest
// file and excludes the other process.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  // The key is made before the fork, so that both children can open it and race only on the
  // values.
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Shared"));
  constexpr int kValues = 200;
  std::vector<pid_t> children;
  for (const char* prefix : {"A", "B"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The children count failures and report them as their exit code; a failed test assertion in
      // a child would not reach the parent.
      int failures = 0;
      HKEY key = nullptr;
      failures += RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_ALL_ACCESS, &key) != 0;
      for (int i = 0; i < kValues; ++i) {
        failures += SetDword(key, (prefix + std::to_string(i)).c_str(), static_cast<DWORD>(i)) != 0;
      }
      // Leaves without running the rest of the test or the fixture's clean-up, which belong to the
      // parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
  EXPECT_EQ(reg.GetValueNames().size(), 2u * kValues);
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(reg.ReadInteger("A" + std::to_string(i)), i);
    EXPECT_EQ(reg.ReadInteger("B" + std::to_string(i)), i);
  }
}

// A transaction's changes reach the file together at its end; another
// process's change waits for it and then starts from what it wrote.
TEST_F(RegistryTest, TransactionWritesItsChangesAsOne) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Shared"));
  // The pipe orders the two processes: the child starts writing only after the parent has changes
  // pending in its transaction.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Forked before the transaction begins, so the child has no part in it and has to wait like any
  // other process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte = 0;
    HKEY key = nullptr;
    const bool ok = read(go[0], &byte, 1) == 1 &&
                    RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, KEY_ALL_ACCESS, &key) == 0 &&
                    SetDword(key, "Other", 7) == 0;
    _exit(ok ? 0 : 1);
  }
  {
    TRegTransaction transaction;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared\\List");
    EXPECT_EQ(SetDword(key, "One", 1), ERROR_SUCCESS);
    {
      TRegTransaction inner;  // joins the outer one
      EXPECT_EQ(SetDword(key, "Two", 2), ERROR_SUCCESS);
      // Ending the inner transaction writes nothing yet; the outer one decides, as the check of
      // the file further down shows.
      inner.Commit();
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Shared\\List", false));
    EXPECT_EQ(reg.ReadInteger("Two"), 2);  // this thread sees its changes
    ASSERT_EQ(write(go[1], "x", 1), 1);
    // Gives the child time to get past the pipe and reach its write, which has to block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // the other writer waits
    // The changes are visible to this thread, yet the file is still the one from before the
    // transaction.
    EXPECT_EQ(ReadText(FUser).find("List"), std::string::npos);
    RegCloseKey(key);
    transaction.Commit();
  }
  int status = 0;
  // Only after the commit can the child proceed. It adds its value to the file it finds then, so
  // One, Two and Other all survive.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(go[0]);
  close(go[1]);
  RegReloadStores();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Shared\\List", false));
  EXPECT_EQ(reg.ReadInteger("One"), 1);
  EXPECT_EQ(reg.ReadInteger("Two"), 2);
  ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
  EXPECT_EQ(reg.ReadInteger("Other"), 7);

  // Dropped, by the outer end or by an inner one: nothing is written.
  for (const bool innerCommits : {true, false}) {
    // The outer transaction is not committed in either round. The first commits the inner one,
    // which must not be enough; in the second neither is committed.
    const std::string before = ReadText(FUser);
    {
      TRegTransaction transaction;
      reg.WriteInteger("Dropped", 1);
      // Declared last and therefore ended first, as the nesting requires.
      TRegTransaction inner;
      reg.WriteInteger("AlsoDropped", 1);
      if (innerCommits) inner.Commit();
    }
    EXPECT_EQ(ReadText(FUser), before);
    // The value was visible inside the transaction, so the memory has to go back as well as the
    // file.
    EXPECT_FALSE(reg.ValueExists("Dropped"));
  }
}

TEST_F(RegistryTest, KeysDeeperThanTheLimitAreDamage) {
  std::string path;
  // Builds a path of exactly MaxDepth names. It has to be accepted, and one more level refused,
  // which fixes the limit to the exact number.
  for (std::size_t i = 0; i < RegFile::MaxDepth; ++i) path += (i ? "\\" : "") + std::string("K");
  RegCloseKey(Create(HKEY_CURRENT_USER, path.c_str()));
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, (path + "\\Deeper").c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  // Hand-made: one key far too deep, beside a good one.
  std::string deep = "[HKEY_CURRENT_USER";
  // The line grows to some 600000 characters. Code that went down one call per level would run out
  // of stack on it.
  for (int i = 0; i < 300000; ++i) deep += "\\D";
  const std::string text = "REGEDIT4\n\n" + deep + "]\n\"Lost\"=dword:00000001\n\n"
                           "[HKEY_CURRENT_USER\\Software\\Good]\n\"Kept\"=dword:00000002\n";
  WriteText(FUser, text);
  RegReloadStores();
  // Starts before the first access, because the damage is reported when the file is read.
  testing::internal::CaptureStderr();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Good", false));
  EXPECT_EQ(reg.ReadInteger("Kept"), 2);
  reg.WriteInteger("Later", 3);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("registry.reg:3: key deeper than 512 levels"), std::string::npos) << errors;
  EXPECT_EQ(ReadText(FUser + ".bad"), text);
  EXPECT_FALSE(reg.KeyExists("D"));
  // The rewritten file no longer has the long line; the full original is in the .bad copy.
  EXPECT_LT(ReadText(FUser).size(), 1000u);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Threads"));
  std::vector<std::thread> threads;
  // Four threads with 25 values each make the 100 expected below, all with different names, so a
  // lost update shows as a smaller count.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      TRegistry reg;
      // A thread that cannot open the key just leaves; its missing values then fail the count.
      if (!reg.OpenKey("Software\\Threads", false)) return;
      for (int i = 0; i < 25; ++i) reg.WriteInteger(std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Threads", false));
  EXPECT_EQ(reg.GetValueNames().size(), 100u);
}

TEST_F(RegistryTest, DamagedFileIsReportedAndKeptAside) {
  const std::string damaged =
      "REGEDIT4\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Good]\n"
      "\"Kept\"=dword:00000001\n"
      "this line is no registry line\n"
      "\"Escape\"=\"a\\qb\"\n"
      "\"Kind\"=qword:1\n"
      "\"AlsoKept\"=\"yes\"\n";
  WriteText(FUser, damaged);
  std::vector<std::string> trace;
  SetTraceSink([&trace](const std::string& line) { trace.push_back(line); });
  testing::internal::CaptureStderr();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Good", false));
  EXPECT_EQ(reg.ReadInteger("Kept"), 1);
  EXPECT_EQ(reg.ReadString("AlsoKept"), "yes");
  EXPECT_FALSE(reg.ValueExists("Escape"));
  // This write replaces the damaged file, so the original has to be saved first or the unreadable
  // lines would be lost for good.
  reg.WriteInteger("Later", 2);
  const std::string errors = testing::internal::GetCapturedStderr();

  for (const char* where : {"registry.reg:5: bad line", "registry.reg:6: bad escape",
                            "registry.reg:7: unknown value type"}) {
    EXPECT_NE(errors.find(where), std::string::npos) << where << "\n" << errors;
    int inTrace = 0;
    // Every complaint has to be in the trace exactly once, although the store was used several
    // times.
    for (const std::string& line : trace) inTrace += line.find(where) != std::string::npos;
    EXPECT_EQ(inTrace, 1) << where;
  }
  // First and last occurrence at one position means that there is only one.
  EXPECT_EQ(errors.find("registry.reg:5:"), errors.rfind("registry.reg:5:"));  // once
  EXPECT_EQ(ReadText(FUser + ".bad"), damaged);
  RegReloadStores();
  ASSERT_TRUE(reg.OpenKey("Software\\Good", false));
  EXPECT_EQ(reg.ReadInteger("Later"), 2);
  EXPECT_EQ(reg.ReadString("AlsoKept"), "yes");
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  // HKEY_CLASSES_ROOT has no store of its own: it shows Software\Classes of the machine with that
  // of the user laid over it.
  WriteText(FMachine,
            "REGEDIT4\n\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Addin.Zelvo]\n@=\"machine\"\n\"Machine\"=\"m\"\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Classes\\Port]\n@=\"port\"\n");
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Classes\\addin.zelvo");
  SetString(user, nullptr, "user");
  RegCloseKey(user);

  // The user's keys come first and in the user's spelling; the machine's Addin.Zelvo is the same
  // key and is not listed again.
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), (std::vector<std::string>{"addin.zelvo", "Port"}));
  TRegistry reg;
  reg.RootKey = HKEY_CLASSES_ROOT;
  ASSERT_TRUE(reg.OpenKey("Addin.Zelvo", false));
  EXPECT_EQ(reg.ReadString(""), "user");
  // The merge works value by value: the user's key hides the machine's default value but not the
  // values it lacks itself.
  EXPECT_EQ(reg.ReadString("Machine"), "m");
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"", "Machine"}));
  ASSERT_TRUE(reg.OpenKey("Port", false));
  EXPECT_EQ(reg.ReadString(""), "port");
  // Writes through the merged view go to the per-user store.
  reg.WriteString("Written", "here");
  // Port was only in the machine store, so the write had to create the key on the user's side.
  EXPECT_NE(ReadText(FUser).find("[HKEY_CURRENT_USER\\Software\\Classes\\Port]"), std::string::npos);
  EXPECT_EQ(ReadText(FMachine).find("Written"), std::string::npos);
  // Deleting removes the user's part; the machine's stays visible.
  EXPECT_EQ(RegDeleteValue(reg.CurrentKey(), "Written"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "Port"), ERROR_SUCCESS);
  EXPECT_EQ(ReadText(FUser).find("Classes\\Port"), std::string::npos);
  EXPECT_TRUE(reg.KeyExists("Port"));
  // Now only the machine's part is left, and it may not be changed here. The refusal differs from
  // the success above, where there was a user's part to remove.
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, "Port"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, MachineStoreIsWrittenOnlyWhenEnabled) {
  const std::string machine = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\n\"Shared\"=dword:00000001\n";
  WriteText(FMachine, machine);
  HKEY key = nullptr;
  // Opening for full access succeeds even while writes are off; the refusal comes with each
  // change, so existing programs can still open and read.
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Kelvora", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key, "Shared", 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(key, "Shared"), ERROR_ACCESS_DENIED);
  HKEY created = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           &created, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software"), ERROR_ACCESS_DENIED);
  // Compares the whole text: refused changes must not even rewrite the file with the same
  // contents.
  EXPECT_EQ(ReadText(FMachine), machine);

  RegSetMachineWrites(true);
  // The handle opened earlier can write now, so the permission is looked up at each write and not
  // when the key is opened.
  EXPECT_EQ(SetDword(key, "Shared", 2), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_NE(ReadText(FMachine).find("\"Shared\"=dword:00000002"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(FMachine.c_str(), &st), 0);
  // These are the read bits of group and others, which the per-user store does not grant.
  EXPECT_EQ(st.st_mode & 0044, 0044u);  // the machine store stays readable for every user
}

// With machine writes on, a transaction holds both stores' changes to its
// end: committed, both files have them; dropped, neither.
TEST_F(RegistryTest, TransactionTakesTheMachineStoreWhenItIsWritten) {
  RegSetMachineWrites(true);
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Kelvora"));
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "Software\\Kelvora"));
  // The dropped round goes first, while the value is in neither file; after a committed round the
  // check for its absence could not work.
  for (const bool commit : {false, true}) {
    const std::string user = ReadText(FUser), machine = ReadText(FMachine);
    ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
    // One transaction spans both roots, so neither file may change before its end.
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      TRegistry reg;
      reg.RootKey = root;
      ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", false));
      reg.WriteInteger("InTransaction", 1);
    }
    EXPECT_EQ(ReadText(FUser), user);
    EXPECT_EQ(ReadText(FMachine), machine);
    ASSERT_EQ(RegEndTransaction(commit), ERROR_SUCCESS);
    for (const std::string& file : {FUser, FMachine}) {
      // A single comparison covers both rounds: the value is in the file exactly when the
      // transaction was committed.
      EXPECT_EQ(ReadText(file).find("InTransaction") != std::string::npos, commit) << file << " " << commit;
    }
  }
}

TEST_F(RegistryTest, DamagedMachineStoreIsRepairedOnlyWhenWritesAreEnabled) {
  const std::string damaged =
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kelvora]\n\"Shared\"=dword:00000001\nno line\n";
  WriteText(FMachine, damaged);
  testing::internal::CaptureStderr();
  TRegistry reg;
  reg.RootKey = HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", false));
  EXPECT_EQ(reg.ReadInteger("Shared"), 1);
  // With writes off, the readable part is used and the file stays as it is, without a copy or a
  // lock file beside it. A user without rights in that folder can thus still read the store.
  EXPECT_EQ(ReadText(FMachine), damaged);
  EXPECT_FALSE(fs::exists(FMachine + ".bad"));
  EXPECT_FALSE(fs::exists(FMachine + ".lock"));

  RegSetMachineWrites(true);
  // The first permitted write also does the repair: original to .bad, then a new file.
  reg.WriteInteger("Shared", 2);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("registry.reg:5: bad line"), std::string::npos) << errors;
  EXPECT_EQ(ReadText(FMachine + ".bad"), damaged);
  EXPECT_NE(ReadText(FMachine).find("\"Shared\"=dword:00000002"), std::string::npos);
}

// A store path that names no regular file, directly or through a link, is
// refused: never read (a FIFO would never answer) nor replaced by a file.
TEST_F(RegistryTest, StoreThatIsNoRegularFileIsRefused) {
  // The cases fill this folder, while the FIFO that the link leads to lies outside it, so the
  // folder's listing shows just what the store adds.
  const std::string folder = fs::path(FUser).parent_path();
  const std::string fifo = FDir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* Name;
    // Puts the object in the place of the store; the folder is emptied and made again before each
    // call.
    std::function<void()> Make;
    mode_t Kind;  // of the path, after the calls
    const char* Reason;
  } cases[] = {
      {"folder", [&] { fs::create_directories(FUser); }, S_IFDIR, "Is a directory"},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(FUser.c_str(), 0600), 0); }, S_IFIFO, "not a regular file"},
      {"link to a FIFO", [&] { fs::create_symlink("../../fifo", FUser); }, S_IFLNK, "not a regular file"},
  };
  for (const auto& c : cases) {
    // Clears away the object of the case before, which would otherwise make the next one fail.
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.Make();
    RegReloadStores();
    testing::internal::CaptureStderr();
    // Opening a FIFO without a writer can block for good, so the attempt runs in a child, where
    // the alarm would end it.
    const int status = InChild([] {
      HKEY key = nullptr;
      const LONG created = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Kelvora", 0, nullptr, 0, KEY_ALL_ACCESS,
                                          nullptr, &key, nullptr);
      const std::string failure = RegStoreFailure();
      const bool named = failure.find("Cannot read the registry store") != std::string::npos &&
                         failure.find("registry.reg") != std::string::npos;
      // The child can only return a number, so it checks the code and the text itself: a bad
      // database, with the file named in the failure text.
      return created == ERROR_BADDB && named ? 0 : 1;
    });
    // The child inherited the redirected error stream, so its messages arrive here too.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0) << c.Name;
    EXPECT_NE(errors.find(std::string("registry.reg: cannot be read: ") + c.Reason), std::string::npos)
        << c.Name << ": " << errors;
    struct stat st {};
    // lstat looks at the path itself and not at what a link leads to, so a link replaced by a
    // plain file would show.
    ASSERT_EQ(lstat(FUser.c_str(), &st), 0) << c.Name;
    EXPECT_EQ(st.st_mode & S_IFMT, c.Kind) << c.Name;
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{"registry.reg"}) << c.Name << ": no lock, no copy";
  }
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  // The object at the far end of the link has to be untouched as well.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A store that is a link is read, locked, written and replaced at its target,
// so a program given the link and one given the target share one store.
TEST_F(RegistryTest, LinkedStoreIsChangedAtItsTarget) {
  const std::string target = FDir + "/real/registry.reg";
  WriteText(target, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Shared]\n\"Before\"=dword:00000001\n");
  fs::create_directories(fs::path(FUser).parent_path());
  // A relative target counts from the link's own folder, two levels below FDir, not from the
  // working directory.
  fs::create_symlink("../../real/registry.reg", FUser);
  constexpr int kValues = 100;
  std::vector<pid_t> children;
  // One child gets the link and the other the target. If each locked beside its own path, the
  // locks would differ and the writes would overwrite each other.
  for (const std::string& path : {FUser, target}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child inherited the parent's paths and stores; the reload makes it use the path it was
      // given.
      setenv("ZELVO_REGISTRY", path.c_str(), 1);
      RegReloadStores();
      TRegistry reg;
      if (!reg.OpenKey("Software\\Shared", false)) _exit(1);
      // The prefix tells the children apart, T for the target and L for the link, so no value can
      // stand in for another.
      for (int i = 0; i < kValues; ++i) reg.WriteInteger((path == target ? "T" : "L") + std::to_string(i), i);
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_TRUE(fs::is_symlink(FUser));
  EXPECT_TRUE(fs::exists(target + ".lock"));
  // No lock beside the link: both children used the one at the target.
  EXPECT_FALSE(fs::exists(FUser + ".lock"));
  setenv("ZELVO_REGISTRY", target.c_str(), 1);
  RegReloadStores();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Shared", false));
  // The value that was there at first, plus 100 from each child.
  EXPECT_EQ(reg.GetValueNames().size(), 1u + 2 * kValues);
  for (int i = 0; i < kValues; ++i) {
    EXPECT_EQ(reg.ReadInteger("L" + std::to_string(i)), i);
    EXPECT_EQ(reg.ReadInteger("T" + std::to_string(i)), i);
  }
}

// The repair of a damaged store that is a link keeps the original beside
// the target and replaces the target: the link stays a link.
TEST_F(RegistryTest, DamagedLinkedStoreIsRepairedAtItsTarget) {
  const std::string target = FDir + "/real/registry.reg";
  const std::string damaged =
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Good]\n\"Kept\"=dword:00000001\nno registry line\n";
  WriteText(target, damaged);
  fs::create_directories(fs::path(FUser).parent_path());
  fs::create_symlink("../../real/registry.reg", FUser);
  testing::internal::CaptureStderr();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Good", false));
  // The key could be opened from the readable part; it is this write that replaces the file.
  reg.WriteInteger("Later", 2);
  // Ends the capture and drops the messages, which other tests check, so that they do not appear
  // in the output of the run.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::is_symlink(FUser));
  EXPECT_EQ(ReadText(target + ".bad"), damaged);
  EXPECT_FALSE(fs::exists(FUser + ".bad"));
  EXPECT_EQ(ReadText(target).find("no registry line"), std::string::npos);
  RegReloadStores();
  ASSERT_TRUE(reg.OpenKey("Software\\Good", false));
  EXPECT_EQ(reg.ReadInteger("Kept"), 1);
  EXPECT_EQ(reg.ReadInteger("Later"), 2);
}

// A writer killed with its copy written but not yet renamed leaves the store
// as it was and a copy that the next writer removes; copies of live writers,
// of other stores and other files stay.
TEST_F(RegistryTest, CopiesOfKilledWritersAreRemovedByTheNextWriter) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
  // Creates the store, so that the listing taken next has everything a normal write leaves behind.
  reg.WriteInteger("Value", 1);
  const std::string folder = fs::path(FUser).parent_path();
  const std::vector<std::string> before = FolderNames(folder);
  const int status = InChild([] {
    RegStore::SetWriteHook([](RegStore::TWriteStage stage) {
      // Kills the process at the worst moment: the copy is complete but the store is still the old
      // one. Returning 0 at the other stages lets the write go on.
      if (stage == RegStore::TWriteStage::Written) raise(SIGKILL);
      return 0;
    });
    TRegistry child;
    if (child.OpenKey("Software\\Kelvora", false)) child.WriteInteger("Value", 2);
    return 0;
  });
  // Proves that the hook was reached. A child that ended normally would leave nothing to clean up
  // and make the rest meaningless.
  ASSERT_EQ(status, 128 + SIGKILL);
  std::vector<std::string> left = FolderNames(folder);
  // Takes the earlier names out of the list, so that only what the killed child added remains.
  // Every earlier file must still be there for this.
  for (const std::string& name : before) left.erase(std::find(left.begin(), left.end(), name));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].rfind("registry.reg.tmp.", 0), 0u) << left[0];
  // The values 1 and 2 take the same number of digits in the file, so a complete copy is exactly
  // as long as the store.
  EXPECT_EQ(fs::file_size(folder + "/" + left[0]), ReadText(FUser).size()) << "a full copy";
  EXPECT_EQ(reg.ReadInteger("Value"), 1);

  // The number in a copy's name is the process that writes it. The parent of this test is alive,
  // so a copy with its number must be left alone.
  const std::string live = Format("registry.reg.tmp.%ld.abcdef", static_cast<long>(getppid()));
  // The others must stay for other reasons: one belongs to a different store, one is no copy by
  // its name, and one has no process number.
  const std::vector<std::string> kept = {live, "other.reg.tmp.999999999.abcdef", "registry.reg.backup",
                                         "registry.reg.tmp.x.abcdef"};
  for (const std::string& name : kept) WriteText(folder + "/" + name, "REGEDIT4\n");
  RegReloadStores();
  reg.WriteInteger("Value", 3);
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), kept.begin(), kept.end());
  std::sort(expected.begin(), expected.end());
  // Only the killed child's copy has gone; everything placed here and everything from before is
  // still there.
  EXPECT_EQ(FolderNames(folder), expected);
  EXPECT_EQ(reg.ReadInteger("Value"), 3);
}

// A write that cannot be kept says which file and why, and leaves the file
// and no copy behind.
TEST_F(RegistryTest, WriteFailuresNameTheFileAndTheReason) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
  reg.WriteInteger("Value", 1);
  const std::string original = ReadText(FUser);
  // The listing before the failures, to be compared afterwards: a failed write must not leave its
  // copy behind.
  const std::vector<std::string> files = FolderNames(fs::path(FUser).parent_path());

  // An error number returned by the hook makes the write fail as if the system had reported it.
  // ENOSPC has to come out as ERROR_DISK_FULL.
  RegStore::SetWriteHook([](RegStore::TWriteStage stage) { return stage == RegStore::TWriteStage::Written ? ENOSPC : 0; });
  EXPECT_EQ(SetDword(reg.CurrentKey(), "Value", 2), ERROR_DISK_FULL);
  const std::string full = "Cannot write the registry store " + FUser + ": No space left on device";
  EXPECT_EQ(RegStoreFailure(), full);
  try {
    // Inside a transaction the write itself succeeds and the failure shows at the commit, as an
    // exception with the same text.
    TRegTransaction transaction;
    reg.WriteInteger("Value", 3);
    transaction.Commit();
    ADD_FAILURE() << "the commit succeeded";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), full);
  }
  RegStore::SetWriteHook(nullptr);
  EXPECT_EQ(ReadText(FUser), original);
  EXPECT_EQ(FolderNames(fs::path(FUser).parent_path()), files);
  EXPECT_EQ(SetDword(reg.CurrentKey(), "Other", 2), ERROR_SUCCESS);
  // A success clears the text of the last failure, so it can be asked for after any call.
  EXPECT_EQ(RegStoreFailure(), "");

  // A real limit: files of at most a few bytes.
  const int status = InChild([this] {
    // By default this signal kills the process when a file grows past its limit. Ignored, it lets
    // the write fail with an error that can be reported.
    signal(SIGXFSZ, SIG_IGN);
    // Sixteen bytes are less than any store with a key needs. The limit is set in a child, since
    // it would otherwise hold for all tests that follow.
    const rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    TRegistry child;
    const bool failed = child.OpenKey("Software\\Kelvora", false) &&
                        SetDword(child.CurrentKey(), "Value", 4) == ERROR_WRITE_FAULT;
    return failed && RegStoreFailure() == "Cannot write the registry store " + FUser + ": File too large" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);

  // A lock that cannot be taken fails the write as a write does.
  fs::remove(FUser + ".lock");
  // A folder under the lock's name cannot be opened for writing, not even with full rights, so
  // this fails whoever runs the test.
  fs::create_directory(FUser + ".lock");
  EXPECT_EQ(SetDword(reg.CurrentKey(), "Value", 5), ERROR_WRITE_FAULT);
  EXPECT_EQ(RegStoreFailure(), "Cannot lock the registry store " + FUser + ".lock: Is a directory");
  fs::remove(FUser + ".lock");
  RegReloadStores();
  // After all the failed writes the file still has the value from the start.
  EXPECT_EQ(reg.ReadInteger("Value"), 1);
}

// The file is read again when another process changed it, never after this
// process's own write or when nothing changed.
TEST_F(RegistryTest, StoreRereadsOnlyWhatOthersWrote) {
  // Works on a store object of its own, beside the one TRegistry uses in this process, so that its
  // loads can be counted.
  RegStore::TRegStore store(FUser, "HKEY_CURRENT_USER", 0600, 0700);
  // Modify passes the callback the current tree. The callback has to set changed for the result to
  // be written, and its code is what Modify returns.
  auto set = [&store](const char* name, DWORD value) {
    return store.Modify([&](RegFile::TRegKey& root, bool& changed) {
      root.AddPath({"Software"}).SetValue(name, REG_DWORD, std::string(reinterpret_cast<char*>(&value), 4));
      changed = true;
      return ERROR_SUCCESS;
    });
  };
  // Gives the lowest data byte, enough for the small numbers used here, or -1 when the key or
  // value is missing. Read looks for changes by others first.
  auto value = [&store](const char* name) {
    const RegFile::TRegKey* key = store.Read().FindPath({"Software"});
    const RegFile::TRegValue* found = key ? key->FindValue(name) : nullptr;
    return found ? static_cast<unsigned char>(found->Data[0]) : -1;
  };
  ASSERT_EQ(set("Own", 1), ERROR_SUCCESS);
  // The base for all later counts, taken after the first write so that loads made while the store
  // was set up do not matter.
  const std::uint64_t loads = store.Loads();
  ASSERT_EQ(set("Own", 2), ERROR_SUCCESS);
  EXPECT_EQ(value("Own"), 2);
  ASSERT_EQ(set("Own", 3), ERROR_SUCCESS);
  EXPECT_EQ(value("Own"), 3);
  EXPECT_EQ(store.Loads(), loads) << "its own writes were read again";

  ASSERT_EQ(InChild([this] {
              TRegistry other;
              if (!other.OpenKey("Software", false)) return 1;
              other.WriteInteger("Other", 7);
              return 0;
            }),
            0);
  EXPECT_EQ(value("Other"), 7);
  EXPECT_EQ(value("Own"), 3);
  // Two reads followed the other process's write, but only the first had to load the file.
  EXPECT_EQ(store.Loads(), loads + 1);
  ASSERT_EQ(set("Own", 4), ERROR_SUCCESS);
  EXPECT_EQ(store.Loads(), loads + 1);
  // An editor's change, and a writer that does not count its writes.
  WriteText(FUser, "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software]\n\"Own\"=dword:00000005\n");
  ASSERT_EQ(set("New", 6), ERROR_SUCCESS);
  // The 5 came from the replaced file, so Modify had read it before applying its own change and
  // did not write back the 4 it remembered.
  EXPECT_EQ(value("Own"), 5);
  EXPECT_EQ(value("New"), 6);
  EXPECT_EQ(store.Loads(), loads + 2);
}

// Restores an environment variable when the test is over.
class TEnvGuard {
public:
  // Keeps a copy of the text, because setenv may invalidate the pointer that getenv returned. FHad
  // tells a variable that was not set from an empty one.
  explicit TEnvGuard(const char* name) : FName(name) {
    const char* value = std::getenv(name);
    FHad = value != nullptr;
    if (FHad) FValue = value;
  }
  // A variable that was not set is removed again and not left empty, since programs may treat the
  // two differently.
  ~TEnvGuard() {
    if (FHad) {
      setenv(FName, FValue.c_str(), 1);
    } else {
      unsetenv(FName);
    }
  }

private:
  // Only the pointer is kept, so the name has to outlive the guard; the string literals used here
  // do.
  const char* FName;
  bool FHad = false;
  std::string FValue;
};

TEST_F(RegistryTest, DefaultLocationFollowsTheConfigFolder) {
  TEnvGuard xdg("XDG_CONFIG_HOME"), home("HOME");
  // The variable from the fixture would take precedence over the default location being tested.
  unsetenv("ZELVO_REGISTRY");
  const std::string locations[][2] = {
      {"XDG_CONFIG_HOME", FDir + "/xdg"},  // -> $XDG_CONFIG_HOME/kelvora/registry.reg
      {"HOME", FDir + "/home"},            // -> ~/.config/kelvora/registry.reg
  };
  const std::string expected[] = {FDir + "/xdg/kelvora/registry.reg",
                                  FDir + "/home/.config/kelvora/registry.reg"};
  for (int i = 0; i < 2; ++i) {
    // Cleared in both rounds, because XDG_CONFIG_HOME goes before HOME and would otherwise hide it
    // in the second.
    unsetenv("XDG_CONFIG_HOME");
    setenv(locations[i][0].c_str(), locations[i][1].c_str(), 1);
    RegReloadStores();
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Kelvora", true));
    // A different number in each round, 8 and then 9, so the text found below cannot come from the
    // wrong file.
    reg.WriteInteger("FontSize", 8 + i);
    struct stat st {};
    ASSERT_EQ(stat(expected[i].c_str(), &st), 0) << expected[i];
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The store creates missing folders for the owner only, matching the file's own mode.
    ASSERT_EQ(stat(fs::path(expected[i]).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(ReadText(expected[i]).find(Format("\"FontSize\"=dword:%08x", 8 + i)), std::string::npos);
  }
}

TEST(RegFileFormat, ParseKeepsTheReadablePartAndNamesTheLines) {
  const struct {
    const char* Text;
    int Line;
    const char* Message;
  } cases[] = {
      {"[HKEY_CURRENT_USER\\A]\n", 1, "REGEDIT4 header missing"},
      {"REGEDIT4\n\"V\"=dword:1\n", 2, "value outside a key"},
      {"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", 2, "key outside HKEY_CURRENT_USER"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A\n", 2, "bad key line"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A\\\\B]\n", 2, "bad key name"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"open\n", 3, "unterminated text"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=dword:123456789\n", 3, "bad dword"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex:0g\n", 3, "bad hex byte"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=hex(1):41,00\n", 3, "unknown value type"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"x\" junk\n", 3, "text after the value"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"\xC3\"\n", 3, "text that the 8-bit code page cannot hold"},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"\xE4\xB8\xAD\"\n", 3, "text that the 8-bit code page cannot hold"},
  };
  for (const auto& c : cases) {
    // The parser does not give up on a fault: it returns a tree with what it could read, together
    // with the list of errors.
    const RegFile::TParseResult result = RegFile::Parse(c.Text, "HKEY_CURRENT_USER");
    ASSERT_EQ(result.Errors.size(), 1u) << c.Text;
    EXPECT_EQ(result.Errors[0].Line, c.Line) << c.Text;
    EXPECT_EQ(result.Errors[0].Message, c.Message) << c.Text;
  }
  const RegFile::TParseResult partial = RegFile::Parse(
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"Bad\"=\"a\\x\"\n\"Good\"=dword:2\n[nonsense\n\"Lost\"=dword:3\n"
      "[HKEY_CURRENT_USER\\B]\n@=\"b\"\n",
      "HKEY_CURRENT_USER");
  // Only two, although three entries are lost: the bad escape and the broken key line are
  // reported, while Lost falls under that broken key and is dropped without a message. It must not
  // be added to A, the key before.
  EXPECT_EQ(partial.Errors.size(), 2u);
  const RegFile::TRegKey* a = partial.Root->FindKey("A");
  ASSERT_NE(a, nullptr);
  // Just Good: neither Bad nor Lost got in.
  EXPECT_EQ(a->Values().size(), 1u);
  EXPECT_NE(a->FindValue("Good"), nullptr);
  ASSERT_NE(partial.Root->FindKey("B"), nullptr);
  EXPECT_NE(partial.Root->FindKey("B")->FindValue(""), nullptr);
  // What Serialize writes, Parse reads back to the same text.
  const std::string text = RegFile::Serialize(*partial.Root);
  const RegFile::TParseResult again = RegFile::Parse(text, "HKEY_CURRENT_USER");
  EXPECT_TRUE(again.Errors.empty());
  EXPECT_EQ(RegFile::Serialize(*again.Root), text);
}

// A value over many lines, as exports write long binaries: each line's mark
// and blanks go, the bytes stay in order.
TEST(RegFileFormat, ContinuedValueKeepsEveryByte) {
  // 20000 lines with ten bytes each. Joining them by copying the whole text again for every line
  // would take time that grows with the square of their number.
  std::string expected, text = "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"Blob\"=hex:\\\n";
  for (int row = 0; row < 20000; ++row) {
    text += "  ";
    for (int i = 0; i < 10; ++i) {
      // Runs through all byte values, so a lost or swapped byte shifts the pattern and shows in
      // the comparison.
      const int byte = (row * 10 + i) % 256;
      expected += static_cast<char>(byte);
      text += Format("%02x", byte) + (i < 9 ? "," : "");
    }
    // Alternates the two forms of a break: even rows have no comma before the mark, odd rows have
    // one, with blanks around the mark and CR LF. The last row has no mark, which ends the value.
    text += row == 19999 ? "\n" : row % 2 ? ", \\ \r\n" : "\\\n";
  }
  text += "\"After\"=dword:00000001\n";
  const RegFile::TParseResult result = RegFile::Parse(text, "HKEY_CURRENT_USER");
  EXPECT_TRUE(result.Errors.empty());
  const RegFile::TRegKey* key = result.Root->FindKey("A");
  ASSERT_NE(key, nullptr);
  ASSERT_NE(key->FindValue("Blob"), nullptr);
  EXPECT_EQ(key->FindValue("Blob")->Data, expected);
  // The value on the next line is found, so the parser resumed at the right place.
  EXPECT_NE(key->FindValue("After"), nullptr);
}

// A key named twice in a file is one key: the later lines' values and
// subkeys join the first, in a short list of subkeys and in a long one; a
// value named twice keeps its first place and its last data.
TEST(RegFileFormat, KeyNamedTwiceIsOneKey) {
  // Both list lengths have to give the same result, whichever way a name is looked up in them.
  for (const int others : {2, 40}) {
    std::string text =
        "REGEDIT4\n[HKEY_CURRENT_USER\\A\\B]\n\"X\"=dword:00000001\n\"Y\"=dword:00000001\n\"x\"=dword:00000005\n";
    for (int i = 0; i < others; ++i) text += Format("[HKEY_CURRENT_USER\\A\\K%d]\n", i);
    text += "[HKEY_CURRENT_USER\\a\\b]\n\"Y\"=dword:00000002\n\"Z\"=dword:00000002\n[HKEY_CURRENT_USER\\A\\B\\D]\n";
    text += "[HKEY_CURRENT_USER\\A\\K0]\n[HKEY_CURRENT_USER\\A\\B]\n\"W\"=dword:00000003\n";
    const RegFile::TParseResult result = RegFile::Parse(text, "HKEY_CURRENT_USER");
    EXPECT_TRUE(result.Errors.empty());
    const RegFile::TRegKey* a = result.Root->FindKey("A");
    ASSERT_NE(a, nullptr);
    // B plus the others: naming K0, A\B and a\b again must not add any.
    ASSERT_EQ(a->SubKeys().size(), 1u + others) << others;
    EXPECT_EQ(a->SubKeys()[0]->Name(), "B");
    EXPECT_EQ(a->SubKeys()[1]->Name(), "K0");
    const RegFile::TRegKey* b = a->FindKey("b");
    // The lookup in another case gives the same object that is first in the list, not just an
    // equal one.
    ASSERT_EQ(b, a->SubKeys()[0].get());
    std::string values;
    for (const RegFile::TRegValue& value : b->Values()) values += value.Name + std::to_string(value.Data[0]) + " ";
    // X starts at 1 and is set to 5 through "x", Y goes from 1 to 2, Z joins at the second naming
    // and W at the third. Names and places are those of the first mention.
    EXPECT_EQ(values, "X5 Y2 Z2 W3 ") << others;
    EXPECT_NE(b->FindKey("D"), nullptr);
    for (int i = 0; i < others; ++i) EXPECT_NE(a->FindKey(Format("k%d", i)), nullptr) << i;
  }
}

// A chain far deeper than any stack would hold frames for.
TEST(RegFileFormat, DeepTreesAreFreedWithoutRecursion) {
  for (const bool cleared : {false, true}) {
    auto root = std::make_unique<RegFile::TRegKey>("HKEY_CURRENT_USER");
    RegFile::TRegKey* key = root.get();
    // Each key owns the next, a million levels in a row, so freeing the root has to free them all.
    for (int i = 0; i < 1000000; ++i) key = &key->AddKey("D");
    // Two ways lead to the release, Clear and the destructor, and each is tried with the full
    // chain.
    if (cleared) root->Clear();
    root.reset();
  }
}

// Subkeys and values are found by name, whatever their case and number.
TEST(RegFileFormat, NamesAreIndexedAcrossChanges) {
  RegFile::TRegKey key("K");
  for (int i = 0; i < 1000; ++i) {
    key.AddKey(Format("Sub%d", i));
    // The byte wraps at 256: value 999 holds 999 - 3 * 256 = 231 four times.
    key.SetValue(Format("Val%d", i), 4, std::string(4, static_cast<char>(i)));
  }
  EXPECT_TRUE(key.RemoveKey("SUB10"));
  // Removing a value from the middle moves all later ones down by one, which an index by name has
  // to follow.
  EXPECT_TRUE(key.RemoveValue("val10"));
  EXPECT_FALSE(key.RemoveValue("Val10"));
  EXPECT_EQ(key.FindKey("sub10"), nullptr);
  ASSERT_NE(key.FindKey("sub999"), nullptr);
  EXPECT_EQ(key.FindKey("sub999")->Name(), "Sub999");
  // Adding a name that is there returns the existing key and keeps its spelling.
  EXPECT_EQ(&key.AddKey("SUB999"), key.FindKey("Sub999"));
  // The values after a removed one keep being found at their new places.
  ASSERT_NE(key.FindValue("VAL11"), nullptr);
  EXPECT_EQ(key.FindValue("VAL11")->Name, "Val11");
  EXPECT_EQ(key.FindValue("Val999")->Data, std::string(4, static_cast<char>(999)));
  key.SetValue("VAL11", 1, "x");
  // Val11 was at place 11 and moved to 10 when Val10 went. Setting it again changes its type and
  // data but neither its name nor its place.
  EXPECT_EQ(key.Values()[10].Name, "Val11");
  EXPECT_EQ(key.Values()[10].Data, "x");
  EXPECT_EQ(key.Values().size(), 999u);
  EXPECT_EQ(key.SubKeys().size(), 999u);
}

}  // namespace
