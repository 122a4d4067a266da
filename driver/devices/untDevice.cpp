/*
 * Keeps the list of logical devices in memory and moves it to and from the registry. TDrvDevices
 * owns the devices and marks the current one by index, so deleting or reordering affects which
 * device that index means. Values read from the registry pass through the same setters a caller
 * uses, so the same ranges apply. Loading rebuilds the list key by key, sorts it and then restores
 * the current device by number; saving replaces the whole devices key.
 */
#include "driver/devices/untDevice.h"

#include <algorithm>

#include "driver/commands/untError.h"
#include "driver/devices/RegConst.h"
#include "driver/devices/RegUtils.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/SysUtils.h"

namespace untDevice {

using namespace RegConst;
using untError::RaiseError;

namespace {

const std::string& DefaultDeviceName() {
  static const std::string name = Utf8ToAnsi("Без названия");
  return name;
}

// Setters with an equality shortcut: the same value is never checked.
void SetChecked(int& field, int value, int min, int max) {
  if (value == field) return;
  if (value < min || value > max) RaiseError(untError::errInvalidValue);
  field = value;
}

}  // namespace

// --- TDrvDevice ---

TDrvDevice::TDrvDevice(TDrvDevices& owner) : FOwner(owner), FDeviceName(DefaultDeviceName()) {}

TDrvDevice& TDrvDevice::Create(TDrvDevices& owner) {
  std::unique_ptr<TDrvDevice> item(new TDrvDevice(owner));
  // The reference is taken before ownership moves to the list; it stays valid because only the
  // pointer moves, not the device.
  TDrvDevice& device = *item;
  owner.Insert(std::move(item));
  return device;
}

void TDrvDevice::Free() {
  // The list gives up its ownership; the device dies with this pointer.
  std::unique_ptr<TDrvDevice> self = FOwner.Extract(*this);
}

void TDrvDevice::SetAddress(int value) { SetChecked(FAddress, value, MinAddress, MaxAddress); }

void TDrvDevice::SetBaudRate(int value) { SetChecked(FBaudRate, value, MinBaudRate, MaxBaudRate); }

void TDrvDevice::SetPortNumber(int value) {
  SetChecked(FPortNumber, value, MinPortNumber, MaxPortNumber);
}

void TDrvDevice::SetDeviceName(const std::string& value) {
  if (value == FDeviceName) return;
  // The limit counts bytes of the 8-bit text: 20 pass, 21 raise.
  if (value.size() > MaxDeviceNameLength) RaiseError(untError::errInvalidValue);
  FDeviceName = value;
}

void TDrvDevice::SetDeviceNumber(int value) {
  // No equality shortcut here: a new device holds 0, which is out of range, so a stored 0 must
  // raise instead of passing as unchanged.
  if (value < MinDeviceNumber || value > MaxDeviceNumber) RaiseError(untError::errInvalidValue);
  FDeviceNumber = value;
}

// The first value that cannot be read or is out of range ends the load by exception, with the
// earlier fields already changed. TDrvDevices::LoadFromRegistry then drops the device.
void TDrvDevice::LoadFromRegistry(TRegistry& reg) {
  SetFuel(reg.ReadInteger(REGSTR_VAL_FUEL) != 0);
  SetAddress(reg.ReadInteger(REGSTR_VAL_ADDRESS));
  SetBaudRate(reg.ReadInteger(REGSTR_VAL_BAUDRATE));
  SetDeviceName(reg.ReadString(REGSTR_VAL_DEVICENAME));
  SetPortNumber(reg.ReadInteger(REGSTR_VAL_PORTNUMBER));
  SetMachineName(reg.ReadString(REGSTR_VAL_MACHINENAME));
  SetDeviceNumber(reg.ReadInteger(REGSTR_VAL_DEVICENUMBER));
  SetDeviceEnabled(reg.ReadInteger(REGSTR_VAL_DEVICEENABLED) != 0);
}

void TDrvDevice::SaveToRegistry(TRegistry& reg) const {
  reg.WriteInteger(REGSTR_VAL_FUEL, FFuel ? 1 : 0);
  reg.WriteInteger(REGSTR_VAL_ADDRESS, FAddress);
  reg.WriteInteger(REGSTR_VAL_BAUDRATE, FBaudRate);
  reg.WriteString(REGSTR_VAL_DEVICENAME, FDeviceName);
  reg.WriteInteger(REGSTR_VAL_PORTNUMBER, FPortNumber);
  reg.WriteString(REGSTR_VAL_MACHINENAME, FMachineName);
  reg.WriteInteger(REGSTR_VAL_DEVICEENABLED, FDeviceEnabled ? 1 : 0);
  reg.WriteInteger(REGSTR_VAL_DEVICENUMBER, FDeviceNumber);
}

// --- TDrvDevices ---

TDrvDevices::TDrvDevices() = default;

TDrvDevices::~TDrvDevices() = default;

void TDrvDevices::Insert(std::unique_ptr<TDrvDevice> item) { FItems.push_back(std::move(item)); }

// The item must be in this list. Its pointer is moved out before the erase, which would otherwise
// destroy the device.
std::unique_ptr<TDrvDevice> TDrvDevices::Extract(const TDrvDevice& item) {
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [&item](const std::unique_ptr<TDrvDevice>& p) { return p.get() == &item; });
  std::unique_ptr<TDrvDevice> result = std::move(*it);
  FItems.erase(it);
  return result;
}

TDrvDevice& TDrvDevices::Items(int i) const {
  if (i < 0 || i >= Count()) RaiseError(untError::errDeviceNotFound);
  return *FItems[static_cast<std::size_t>(i)];
}

TDrvDevice& TDrvDevices::Current() const { return Items(FCurrentIndex); }

void TDrvDevices::SelectIndex(int i) {
  // A negative index wraps to a huge value, so one comparison covers both ends: -1 gives
  // errInvalidValue, while 5 in a list of three gives errDeviceNotFound.
  const auto index = static_cast<unsigned>(i);
  if (index > static_cast<unsigned>(MaxCount - 1)) RaiseError(untError::errInvalidValue);
  if (index >= FItems.size()) RaiseError(untError::errDeviceNotFound);
  FCurrentIndex = i;
}

void TDrvDevices::SelectNumber(int n) {
  if (n < TDrvDevice::MinDeviceNumber || n > TDrvDevice::MaxDeviceNumber)
    RaiseError(untError::errInvalidValue);
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->DeviceNumber() == n) {
      FCurrentIndex = static_cast<int>(i);
      return;
    }
  RaiseError(untError::errDeviceNotFound);
}

TDrvDevice* TDrvDevices::FindByNumber(int n) const {
  for (const auto& item : FItems)
    if (item->DeviceNumber() == n) return item.get();
  return nullptr;
}

// Numbers 1, 2 and 4 give 3. The loop ends because a finite list cannot hold every number.
int TDrvDevices::FirstFreeNumber() const {
  int n = 1;
  while (FindByNumber(n)) ++n;
  return n;
}

TDrvDevice& TDrvDevices::Add() {
  // A damaged store may have left more than MaxCount; none is ever added then.
  if (Count() >= MaxCount) RaiseError(untError::errAddDevice);
  // At most 98 devices exist here, so the free number is at most 99. It must be found before
  // Create appends the new device, which carries 0 until the next lines.
  const int number = FirstFreeNumber();
  TDrvDevice& device = TDrvDevice::Create(*this);
  device.FDeviceNumber = number;
  FCurrentIndex = Count() - 1;
  return device;
}

void TDrvDevices::Delete() {
  if (Count() <= 1) RaiseError(untError::errDeleteDevice);
  Current().Free();
  // Removal shifts the next device into the same index. Only deleting the last one needs a
  // correction: with three devices and index 2, two remain and the index becomes 1.
  if (FCurrentIndex >= Count()) FCurrentIndex = Count() - 1;
}

void TDrvDevices::Clear() {
  FItems.clear();
  FCurrentIndex = 0;
}

void TDrvDevices::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::unique_ptr<TDrvDevice>& a, const std::unique_ptr<TDrvDevice>& b) {
                     return a->DeviceNumber() < b->DeviceNumber();
                   });
}

void TDrvDevices::LoadFromRegistry() {
  Clear();
  TRegistry reg(KEY_READ);
  if (reg.OpenKeyReadOnly(REGSTR_KEY_DEVICES)) {
    const std::vector<std::string> names = reg.GetKeyNames();
    reg.CloseKey();
    for (const std::string& name : names) {
      // A device's number comes from its DeviceNumber value, not from the key's name; a key that
      // does not open is skipped.
      if (!reg.OpenKeyReadOnly(std::string(REGSTR_KEY_DEVICES) + "\\" + name)) continue;
      // The device joins the list before its values are read. Being last, it is found by
      // FindByNumber only if no earlier device has its number; otherwise the check below raises
      // and Free takes it out again.
      TDrvDevice& device = TDrvDevice::Create(*this);
      try {
        device.LoadFromRegistry(reg);
        // Two keys with one number would share one key on the next save.
        if (FindByNumber(device.DeviceNumber()) != &device) RaiseError(untError::errInvalidValue);
      } catch (const Exception&) {
        device.Free();
      }
      reg.CloseKey();
    }
    // No device can have number -1, so a missing value makes SelectNumber raise and leaves the
    // index at 0, as Clear set it.
    int current = -1;
    if (reg.OpenKeyReadOnly(REGSTR_KEY_DEVICES))
      current = RegUtils::ReadIntegerDef(reg, REGSTR_VAL_DEVICENUMBER, -1);
    reg.CloseKey();
    // Sorting moves devices but not the index, so it has to come before the current device is
    // selected.
    Sort();
    try {
      SelectNumber(current);
    } catch (const untError::ECustomError&) {
      // No stored current device: the lowest number stays current.
    }
  }
  // Also reached when the devices key does not exist, as on a first start.
  if (FItems.empty()) Add();
}

void TDrvDevices::SaveToRegistry() const {
  // Read before the store is touched: on an empty list Current raises and the stored devices stay
  // as they are.
  const int current = Current().DeviceNumber();
  // One change of the store: a reader never sees part of the list.
  TRegTransaction transaction;
  // The old keys go first, or devices deleted from the list would come back at the next load.
  RegUtils::DeleteRegKey(HKEY_CURRENT_USER, REGSTR_KEY_DEVICES);
  TRegistry reg;
  RegUtils::CreateRegKey(reg, REGSTR_KEY_DEVICES);
  reg.WriteInteger(REGSTR_VAL_DEVICENUMBER, current);
  for (const auto& item : FItems) {
    // Device number 5 is stored under the subkey Device5, so numbers must be unique within the
    // list.
    RegUtils::CreateRegKey(reg, Format(REGSTR_KEY_DEVICE_FMT, REGSTR_KEY_DEVICES, item->DeviceNumber()));
    item->SaveToRegistry(reg);
  }
  reg.CloseKey();
  transaction.Commit();
}

}  // namespace untDevice
