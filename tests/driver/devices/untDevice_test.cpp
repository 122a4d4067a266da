/*
 * Checks the device list and its registry form: loading, numbering, selection, value ranges, error
 * codes and the stored layout. Tests write keys through TRegistry and load them into a TDrvDevices
 * list, or change a list, save it and read the keys back. The parent key holds the number of the
 * current device and each device has a subkey with its own values. The fixture points
 * ZELVO_REGISTRY at a fresh file and reloads the stores before the test body runs, so tests do not
 * see each other's keys.
 */
#include "driver/devices/untDevice.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/commands/untError.h"
#include "driver/devices/RegConst.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"

namespace {

using untDevice::TDrvDevice;
using untDevice::TDrvDevices;
using namespace RegConst;

// A std::string, so that subkey names can be appended with +.
const std::string DevicesKey = REGSTR_KEY_DEVICES;

// Every test works on a store of its own.
class DevicesTest : public ::testing::Test {
protected:
  // mkdtemp fills in the X characters of the template in place. The reload has to follow setenv,
  // so that the stores are taken from the new path and not from memory.
  void SetUp() override {
    std::string dir = (std::filesystem::temp_directory_path() / "zelvo-devices-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    FDir = dir;
    setenv("ZELVO_REGISTRY", (FDir / "registry.reg").c_str(), 1);
    RegReloadStores();
  }
  void TearDown() override {
    unsetenv("ZELVO_REGISTRY");
    // Reloading comes before the directory is removed, so the stores let go of this test's file
    // first.
    RegReloadStores();
    std::filesystem::remove_all(FDir);
  }

  // A device key with valid values; reg is left open on it for changes.
  static void WriteDeviceKey(TRegistry& reg, const std::string& name, int number) {
    // The previous call leaves its key open, so it is closed before the next one is opened.
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey(DevicesKey + "\\" + name, true));
    // The values follow from the number and stay in range for numbers 1 to 99. Number 10 gives
    // Fuel 0, address 20, baud rate 1 + 10 % 8 = 3 and port 11, which the loading test expects.
    reg.WriteInteger(REGSTR_VAL_FUEL, number % 2);
    reg.WriteInteger(REGSTR_VAL_ADDRESS, 10 + number);
    reg.WriteInteger(REGSTR_VAL_BAUDRATE, 1 + number % 8);
    reg.WriteString(REGSTR_VAL_DEVICENAME, "ECR " + std::to_string(number));
    reg.WriteInteger(REGSTR_VAL_PORTNUMBER, 1 + number % 32);
    reg.WriteString(REGSTR_VAL_MACHINENAME, "host");
    reg.WriteInteger(REGSTR_VAL_DEVICEENABLED, 1);
    reg.WriteInteger(REGSTR_VAL_DEVICENUMBER, number);
  }
  // Uses the same value name as a device key, but in the parent key, where it means the current
  // device. Afterwards reg is open on the parent, so changes to a device key have to be made
  // before this call.
  static void WriteCurrentNumber(TRegistry& reg, int number) {
    reg.CloseKey();
    ASSERT_TRUE(reg.OpenKey(DevicesKey, true));
    reg.WriteInteger(REGSTR_VAL_DEVICENUMBER, number);
  }
  // Returns the numbers in list order, unsorted, so that tests can see where a device stands.
  static std::vector<int> Numbers(const TDrvDevices& list) {
    std::vector<int> result;
    for (int i = 0; i < list.Count(); ++i) result.push_back(list.Items(i).DeviceNumber());
    return result;
  }
  // A list with devices 1 to count, device 1 current.
  static void Fill(TDrvDevices& list, int count) {
    // With an empty store the load gives device 1, and each Add takes the lowest free number,
    // which leads to 1 to count without gaps.
    list.LoadFromRegistry();
    while (list.Count() < count) list.Add();
    // Add moves the selection to the new device, so the first one is selected again.
    list.SelectIndex(0);
  }

  std::filesystem::path FDir;
};

// Runs the action and expects an ECustomError with this code and with the text that belongs to it.
// An exception of another type is not caught here and fails the test through GoogleTest.
void ExpectDriverError(int code, const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no error, expected " << code;
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, code);
    EXPECT_EQ(e.Message(), untError::GetErrorText(code));
  }
}

TEST_F(DevicesTest, NoStoreGivesOneDefaultDevice) {
  TDrvDevices list;
  list.LoadFromRegistry();
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.CurrentIndex(), 0);
  const TDrvDevice& device = list.Current();
  EXPECT_EQ(device.DeviceNumber(), 1);
  EXPECT_EQ(device.DeviceName(), Utf8ToAnsi("Без названия"));
  EXPECT_EQ(device.PortNumber(), 1);
  EXPECT_EQ(device.BaudRate(), 3);
  EXPECT_EQ(device.Address(), 2);
  EXPECT_FALSE(device.Fuel());
  EXPECT_EQ(device.MachineName(), "");
  EXPECT_FALSE(device.DeviceEnabled());
  // Compares addresses: a device refers to the very list that holds it.
  EXPECT_EQ(&device.Owner(), &list);
}

// Key names sort as text, with Device10 before Device2, so the order 1, 2, 10 shows that the load
// sorts by number. The current index is 1 because the stored value 2 is a device number, not a
// position.
TEST_F(DevicesTest, LoadsInNumberOrderWithStoredCurrentDevice) {
  {
    TRegistry reg;
    WriteDeviceKey(reg, "Device1", 1);
    WriteDeviceKey(reg, "Device10", 10);  // listed before device 2
    WriteDeviceKey(reg, "Device2", 2);
    WriteCurrentNumber(reg, 2);
  }
  TDrvDevices list;
  list.LoadFromRegistry();
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 2, 10}));
  EXPECT_EQ(list.CurrentIndex(), 1);
  const TDrvDevice& ten = list.Items(2);
  EXPECT_FALSE(ten.Fuel());
  EXPECT_EQ(ten.Address(), 20);
  EXPECT_EQ(ten.BaudRate(), 3);
  EXPECT_EQ(ten.DeviceName(), "ECR 10");
  EXPECT_EQ(ten.PortNumber(), 11);
  EXPECT_EQ(ten.MachineName(), "host");
  EXPECT_TRUE(ten.DeviceEnabled());
  EXPECT_TRUE(list.Items(0).Fuel());
}

TEST_F(DevicesTest, WithoutValidStoredCurrentTheLowestNumberIsCurrent) {
  // 5 is a valid number that no device has, 0 is out of range, and -1 marks the case in which the
  // value is deleted.
  for (int stored : {5, 0, -1}) {
    SCOPED_TRACE(stored);
    {
      TRegistry reg;
      WriteDeviceKey(reg, "Device7", 7);
      WriteDeviceKey(reg, "Device3", 3);
      WriteCurrentNumber(reg, stored);
      // WriteCurrentNumber left reg open on the parent key, so this deletes the stored current
      // number and not the number of a device.
      if (stored == -1) {
        ASSERT_TRUE(reg.DeleteValue(REGSTR_VAL_DEVICENUMBER));
      }
    }
    TDrvDevices list;
    list.LoadFromRegistry();
    EXPECT_EQ(Numbers(list), (std::vector<int>{3, 7}));
    EXPECT_EQ(list.CurrentIndex(), 0);
  }
}

// Each case damages the key of device 2; device 1 still loads.
struct DamagedKey {
  const char* Name;
  std::function<void(TRegistry&)> Damage;
};

TEST_F(DevicesTest, DeviceWithBadKeyIsDropped) {
  // The numeric cases lie just outside the limits or have the wrong type: addresses run from 2 to
  // 255, baud rates from 1 to 8, ports from 1 to 32, numbers from 1 to 99, and names have up to 20
  // characters. A number already in use also drops the later device.
  const std::vector<DamagedKey> cases = {
      {"address 1", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_ADDRESS, 1); }},
      {"address 256", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_ADDRESS, 256); }},
      {"baud rate missing", [](TRegistry& r) { r.DeleteValue(REGSTR_VAL_BAUDRATE); }},
      {"baud rate 9", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_BAUDRATE, 9); }},
      {"port 33", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_PORTNUMBER, 33); }},
      {"port as text", [](TRegistry& r) { r.WriteString(REGSTR_VAL_PORTNUMBER, "1"); }},
      {"name of 21", [](TRegistry& r) { r.WriteString(REGSTR_VAL_DEVICENAME, std::string(21, 'x')); }},
      {"fuel missing", [](TRegistry& r) { r.DeleteValue(REGSTR_VAL_FUEL); }},
      {"enabled missing", [](TRegistry& r) { r.DeleteValue(REGSTR_VAL_DEVICEENABLED); }},
      {"number 0", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_DEVICENUMBER, 0); }},
      {"number 100", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_DEVICENUMBER, 100); }},
      {"number of device 1", [](TRegistry& r) { r.WriteInteger(REGSTR_VAL_DEVICENUMBER, 1); }},
  };
  for (const DamagedKey& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts the case with no device keys, so that it does not inherit damage from the one before.
    RegDeleteTree(HKEY_CURRENT_USER, DevicesKey.c_str());
    {
      TRegistry reg;
      WriteDeviceKey(reg, "Device1", 1);
      WriteDeviceKey(reg, "Device2", 2);
      // Has to run here, while reg is still open on the key of device 2; the next call moves it to
      // the parent key.
      c.Damage(reg);
      WriteCurrentNumber(reg, 2);
    }
    TDrvDevices list;
    list.LoadFromRegistry();
    EXPECT_EQ(Numbers(list), (std::vector<int>{1}));
    EXPECT_EQ(list.Items(0).DeviceName(), "ECR 1");
    // The stored current number 2 belongs to the dropped device, so the selection falls back to
    // the lowest number left.
    EXPECT_EQ(list.CurrentIndex(), 0);
  }
}

TEST_F(DevicesTest, MissingTextsReadEmptyAndKeyNamesAreNotInterpreted) {
  {
    TRegistry reg;
    // The key name says nothing about the number: 7 comes from the value inside. A missing text
    // reads as empty, while a missing integer or Boolean value drops the device.
    WriteDeviceKey(reg, "anything", 7);
    reg.DeleteValue(REGSTR_VAL_DEVICENAME);
    reg.DeleteValue(REGSTR_VAL_MACHINENAME);
  }
  TDrvDevices list;
  list.LoadFromRegistry();
  ASSERT_EQ(Numbers(list), (std::vector<int>{7}));
  EXPECT_EQ(list.Current().DeviceName(), "");
  EXPECT_EQ(list.Current().MachineName(), "");
}

TEST_F(DevicesTest, OnlyBadKeysGiveOneDefaultDevice) {
  {
    TRegistry reg;
    WriteDeviceKey(reg, "Device4", 4);
    // Address 0 makes the only device invalid. The list is then filled as if the store were empty,
    // and the stored current number 4 has no effect.
    reg.WriteInteger(REGSTR_VAL_ADDRESS, 0);
    WriteCurrentNumber(reg, 4);
  }
  TDrvDevices list;
  list.LoadFromRegistry();
  EXPECT_EQ(Numbers(list), (std::vector<int>{1}));
  EXPECT_EQ(list.Current().Address(), 2);
}

TEST_F(DevicesTest, AddTakesTheFirstFreeNumberAndBecomesCurrent) {
  TDrvDevices list;
  Fill(list, 3);
  // Deleting device 2 leaves a gap in the numbers, which the next Add has to fill.
  list.SelectNumber(2);
  list.Delete();
  ASSERT_EQ(Numbers(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(list.FirstFreeNumber(), 2);
  TDrvDevice& added = list.Add();
  // Add appends at the end even when the number belongs further up; the order changes only with
  // Sort.
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(list.CurrentIndex(), 2);
  EXPECT_EQ(&list.Current(), &added);
  EXPECT_EQ(list.FindByNumber(3), &list.Items(1));
  EXPECT_EQ(list.FindByNumber(4), nullptr);
  // Numbers 1 to 3 are taken again, so the next free one is 4.
  EXPECT_EQ(list.Add().DeviceNumber(), 4);
  list.Sort();
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.CurrentIndex(), 3);
}

TEST_F(DevicesTest, DeleteMovesTheCurrentIndex) {
  TDrvDevices list;
  Fill(list, 4);
  list.SelectIndex(1);
  list.Delete();  // the next device takes the place
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 3, 4}));
  EXPECT_EQ(list.Current().DeviceNumber(), 3);
  list.SelectIndex(2);
  list.Delete();  // the last one: the new last becomes current
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 3}));
  EXPECT_EQ(list.CurrentIndex(), 1);
  list.Delete();
  EXPECT_EQ(Numbers(list), (std::vector<int>{1}));
  EXPECT_EQ(list.CurrentIndex(), 0);
  // The last remaining device cannot be deleted, and the refused call leaves it in the list.
  ExpectDriverError(untError::errDeleteDevice, [&] { list.Delete(); });
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(DevicesTest, ErrorCodesAndTexts) {
  const struct {
    int Code;
    const char* Text;
  } texts[] = {
      {untError::errInvalidValue, "Недопустимое значение"},
      {untError::errAddDevice, "Невозможно добавить устройство"},
      {untError::errDeleteDevice, "Невозможно удалить устройство"},
      {untError::errDeviceNotFound, "Логическое устройство не найдено"},
  };
  for (const auto& t : texts) EXPECT_EQ(untError::GetErrorText(t.Code), Utf8ToAnsi(t.Text)) << t.Code;

  TDrvDevices list;
  Fill(list, 3);
  // Index 1 rather than 0, so that a selection wrongly reset to the start by a refused call would
  // show.
  list.SelectIndex(1);
  const struct {
    const char* Name;
    int Code;
    std::function<void()> Action;
  } cases[] = {
      {"SelectNumber(0)", untError::errInvalidValue, [&] { list.SelectNumber(0); }},
      {"SelectNumber(100)", untError::errInvalidValue, [&] { list.SelectNumber(100); }},
      {"SelectNumber(5)", untError::errDeviceNotFound, [&] { list.SelectNumber(5); }},
      {"SelectIndex(99)", untError::errInvalidValue, [&] { list.SelectIndex(99); }},
      {"SelectIndex(-1)", untError::errInvalidValue, [&] { list.SelectIndex(-1); }},
      {"SelectIndex(3)", untError::errDeviceNotFound, [&] { list.SelectIndex(3); }},
      {"SelectIndex(98)", untError::errDeviceNotFound, [&] { list.SelectIndex(98); }},
      {"Items(3)", untError::errDeviceNotFound, [&] { list.Items(3); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectDriverError(c.Code, c.Action);
    EXPECT_EQ(list.CurrentIndex(), 1);
  }
  // Clear may empty the list, which Delete refuses to do. Without devices, Current has nothing to
  // return and raises the error.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  ExpectDriverError(untError::errDeviceNotFound, [&] { list.Current(); });
}

TEST_F(DevicesTest, SettersCheckTheRangeAndKeepTheOldValue) {
  TDrvDevices list;
  list.LoadFromRegistry();
  TDrvDevice& d = list.Current();
  // The upper limits are set first. They differ from the defaults, so the checks after the refused
  // calls show that the old value was kept and not replaced by a default.
  d.SetAddress(255);
  d.SetBaudRate(8);
  d.SetPortNumber(32);
  d.SetDeviceName(std::string(20, 'n'));
  d.SetDeviceNumber(99);
  const struct {
    const char* Name;
    std::function<void()> Action;
  } refused[] = {
      {"Address 1", [&] { d.SetAddress(1); }},
      {"Address 256", [&] { d.SetAddress(256); }},
      {"BaudRate 0", [&] { d.SetBaudRate(0); }},
      {"BaudRate 9", [&] { d.SetBaudRate(9); }},
      {"PortNumber 0", [&] { d.SetPortNumber(0); }},
      {"PortNumber 33", [&] { d.SetPortNumber(33); }},
      {"DeviceName of 21", [&] { d.SetDeviceName(std::string(21, 'x')); }},
      {"DeviceNumber 0", [&] { d.SetDeviceNumber(0); }},
      {"DeviceNumber 100", [&] { d.SetDeviceNumber(100); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    ExpectDriverError(untError::errInvalidValue, c.Action);
  }
  EXPECT_EQ(d.Address(), 255);
  EXPECT_EQ(d.BaudRate(), 8);
  EXPECT_EQ(d.PortNumber(), 32);
  EXPECT_EQ(d.DeviceName(), std::string(20, 'n'));
  EXPECT_EQ(d.DeviceNumber(), 99);
  // Now the lower limits, which must be accepted just like the upper ones; an empty name is valid
  // too.
  d.SetAddress(2);
  d.SetBaudRate(1);
  d.SetPortNumber(1);
  d.SetDeviceName("");
  d.SetDeviceNumber(1);
  EXPECT_EQ(d.Address(), 2);
  EXPECT_EQ(d.BaudRate(), 1);
  EXPECT_EQ(d.PortNumber(), 1);
  EXPECT_EQ(d.DeviceName(), "");
  EXPECT_EQ(d.DeviceNumber(), 1);
}

TEST_F(DevicesTest, HundredthAddIsRefused) {
  TDrvDevices list;
  // Uses up the numbers 1 to 99, so the next Add finds none left.
  Fill(list, 99);
  EXPECT_EQ(list.Items(98).DeviceNumber(), 99);
  ExpectDriverError(untError::errAddDevice, [&] { list.Add(); });
  EXPECT_EQ(list.Count(), 99);
  // With no number free the result is 100, one past the valid range, and no error is raised.
  EXPECT_EQ(list.FirstFreeNumber(), 100);
}

TEST_F(DevicesTest, SaveWritesTheLayoutAndLoadsBack) {
  {
    // The list lives in its own block, so the checks below depend on the registry alone.
    TDrvDevices list;
    Fill(list, 2);
    TDrvDevice& d = list.Add();  // number 3, current
    d.SetFuel(true);
    d.SetAddress(200);
    d.SetBaudRate(8);
    d.SetDeviceName(Utf8ToAnsi("Касса №3"));
    d.SetPortNumber(17);
    d.SetMachineName("pos-3");
    d.SetDeviceEnabled(true);
    list.SaveToRegistry();
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(DevicesKey));
  // Holds 3 because Add made the third device current before the save.
  EXPECT_EQ(reg.ReadInteger(REGSTR_VAL_DEVICENUMBER), 3);
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Device1", "Device2", "Device3"}));
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKeyReadOnly(DevicesKey + "\\Device3"));
  // The expected values in the order in which they are stored, with their types; the Boolean ones
  // are stored as REG_DWORD. The names are collected in the loop and compared with the key's own
  // list, so a surplus or moved value also fails.
  const struct {
    const char* Name;
    DWORD Type;
  } values[] = {{REGSTR_VAL_FUEL, REG_DWORD},         {REGSTR_VAL_ADDRESS, REG_DWORD},
                {REGSTR_VAL_BAUDRATE, REG_DWORD},     {REGSTR_VAL_DEVICENAME, REG_SZ},
                {REGSTR_VAL_PORTNUMBER, REG_DWORD},   {REGSTR_VAL_MACHINENAME, REG_SZ},
                {REGSTR_VAL_DEVICEENABLED, REG_DWORD}, {REGSTR_VAL_DEVICENUMBER, REG_DWORD}};
  std::vector<std::string> names;
  for (const auto& v : values) {
    names.push_back(v.Name);
    DWORD type = REG_NONE;
    // With null for the data and its size, the call reports just the type. REG_NONE as the start
    // value makes sure a failed query does not look like a match.
    EXPECT_EQ(RegQueryValueEx(reg.CurrentKey(), v.Name, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, v.Type) << v.Name;
  }
  EXPECT_EQ(reg.GetValueNames(), names);
  EXPECT_EQ(reg.ReadInteger(REGSTR_VAL_FUEL), 1);
  EXPECT_EQ(reg.ReadString(REGSTR_VAL_DEVICENAME), Utf8ToAnsi("Касса №3"));
  reg.CloseKey();

  TDrvDevices loaded;
  loaded.LoadFromRegistry();
  EXPECT_EQ(Numbers(loaded), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(loaded.CurrentIndex(), 2);
  const TDrvDevice& d = loaded.Current();
  EXPECT_TRUE(d.Fuel());
  EXPECT_EQ(d.Address(), 200);
  EXPECT_EQ(d.BaudRate(), 8);
  EXPECT_EQ(d.DeviceName(), Utf8ToAnsi("Касса №3"));
  EXPECT_EQ(d.PortNumber(), 17);
  EXPECT_EQ(d.MachineName(), "pos-3");
  EXPECT_TRUE(d.DeviceEnabled());
  // The first device was never changed, so its flags must come back false and not take over those
  // of the third.
  EXPECT_FALSE(loaded.Items(0).Fuel());
  EXPECT_FALSE(loaded.Items(0).DeviceEnabled());
}

TEST_F(DevicesTest, SaveRemovesKeysOfDevicesNoLongerInTheList) {
  {
    TRegistry reg;
    WriteDeviceKey(reg, "Device1", 1);
    WriteDeviceKey(reg, "Device2", 2);
    WriteDeviceKey(reg, "Device3", 3);
    reg.CloseKey();
    // A key that is no device and has a subkey of its own, so the save has to remove a whole
    // branch and not just a leaf.
    ASSERT_TRUE(reg.OpenKey(DevicesKey + "\\Stale\\Deeper", true));
    reg.WriteInteger("X", 1);
  }
  TDrvDevices list;
  list.LoadFromRegistry();
  // Deleting device 2 hands its place, and with it the selection, to device 3, which is why 3 is
  // stored as the current number below.
  list.SelectNumber(2);
  list.Delete();
  list.SaveToRegistry();

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(DevicesKey));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Device1", "Device3"}));
  EXPECT_EQ(reg.ReadInteger(REGSTR_VAL_DEVICENUMBER), 3);
  TDrvDevices again;
  again.LoadFromRegistry();
  EXPECT_EQ(Numbers(again), (std::vector<int>{1, 3}));
  EXPECT_EQ(again.Current().DeviceNumber(), 3);
}

TEST_F(DevicesTest, ItemsBelongToTheirList) {
  TDrvDevices list;
  Fill(list, 3);
  // Create puts the new device into the list by itself but, unlike Add, gives it no number, so it
  // starts with 0.
  TDrvDevice& created = TDrvDevice::Create(list);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(&list.Items(3), &created);
  EXPECT_EQ(created.DeviceNumber(), 0);
  // Free takes the device out of its list as well, here number 2. References to it must not be
  // used afterwards.
  list.Items(1).Free();
  EXPECT_EQ(Numbers(list), (std::vector<int>{1, 3, 0}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.CurrentIndex(), 0);
  // Clear also frees the numbers, so counting starts again at 1.
  EXPECT_EQ(list.Add().DeviceNumber(), 1);
}

}  // namespace
