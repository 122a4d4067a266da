#pragma once
// The logical devices: a numbered list of named ECR connections (port, baud
// rate, ECR address, petrol mode) with one current device, and its store in
// the current user's registry.
#include <memory>
#include <string>
#include <vector>

class TRegistry;

namespace untDevice {

class TDrvDevices;

// One logical device. It always belongs to a list: Create appends it, Free
// removes it; the list frees whatever is left when it is cleared or freed.
class TDrvDevice {
public:
  static constexpr int MinAddress = 2, MaxAddress = 255;
  static constexpr int MinBaudRate = 1, MaxBaudRate = 8;
  static constexpr int MinPortNumber = 1, MaxPortNumber = 32;
  static constexpr int MinDeviceNumber = 1, MaxDeviceNumber = 99;
  static constexpr std::size_t MaxDeviceNameLength = 20;

  // A device with the defaults (number 0), appended to owner.
  static TDrvDevice& Create(TDrvDevices& owner);
  // Removes the device from its list and frees it.
  void Free();

  TDrvDevice(const TDrvDevice&) = delete;
  TDrvDevice& operator=(const TDrvDevice&) = delete;

  TDrvDevices& Owner() const { return FOwner; }

  // The checked setters raise ECustomError errInvalidValue for a value out of
  // range and leave the old one.
  bool Fuel() const { return FFuel; }
  void SetFuel(bool value) { FFuel = value; }
  int Address() const { return FAddress; }
  void SetAddress(int value);
  int BaudRate() const { return FBaudRate; }
  void SetBaudRate(int value);
  const std::string& DeviceName() const { return FDeviceName; }
  void SetDeviceName(const std::string& value);
  int PortNumber() const { return FPortNumber; }
  void SetPortNumber(int value);
  const std::string& MachineName() const { return FMachineName; }
  void SetMachineName(const std::string& value) { FMachineName = value; }
  int DeviceNumber() const { return FDeviceNumber; }
  void SetDeviceNumber(int value);
  bool DeviceEnabled() const { return FDeviceEnabled; }
  void SetDeviceEnabled(bool value) { FDeviceEnabled = value; }

private:
  friend class TDrvDevices;
  explicit TDrvDevice(TDrvDevices& owner);

  // From / to the open key of one device, through the setters.
  void LoadFromRegistry(TRegistry& reg);
  void SaveToRegistry(TRegistry& reg) const;

  TDrvDevices& FOwner;
  bool FFuel = false;
  int FAddress = 2;
  int FBaudRate = 3;
  std::string FDeviceName;
  int FPortNumber = 1;
  std::string FMachineName;
  int FDeviceNumber = 0;
  bool FDeviceEnabled = false;
};

// The list with its current device. Operations that fail raise ECustomError
// with the driver's codes (untError).
class TDrvDevices {
public:
  static constexpr int MaxCount = 99;

  TDrvDevices();
  ~TDrvDevices();
  TDrvDevices(const TDrvDevices&) = delete;
  TDrvDevices& operator=(const TDrvDevices&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  // errDeviceNotFound when there is no device at i.
  TDrvDevice& Items(int i) const;
  // The device at the current index; errDeviceNotFound on an empty list.
  TDrvDevice& Current() const;
  int CurrentIndex() const { return FCurrentIndex; }

  // i is taken as unsigned: above 98 errInvalidValue, no device there
  // errDeviceNotFound.
  void SelectIndex(int i);
  // n outside 1..99 errInvalidValue, no such device errDeviceNotFound.
  void SelectNumber(int n);
  // The first device in list order with number n, or none.
  TDrvDevice* FindByNumber(int n) const;
  // The smallest number from 1 that no device carries.
  int FirstFreeNumber() const;

  // Appends a device with the defaults and the first free number and makes
  // it current; errAddDevice when the list is full.
  TDrvDevice& Add();
  // Frees the current device; the next one (or the new last one) becomes
  // current. errDeleteDevice for the only device.
  void Delete();
  void Clear();
  // Ascending device number; the current index stays as it is.
  void Sort();

  // Replaces the list with the devices of the registry store; a device whose
  // key cannot be read is left out, and a list that ends up empty gets one
  // default device.
  void LoadFromRegistry();
  // Replaces the store's device list with this one, in one change of the
  // store. ERegistryException when the store refuses it.
  void SaveToRegistry() const;

private:
  friend class TDrvDevice;
  void Insert(std::unique_ptr<TDrvDevice> item);
  std::unique_ptr<TDrvDevice> Extract(const TDrvDevice& item);

  std::vector<std::unique_ptr<TDrvDevice>> FItems;
  int FCurrentIndex = 0;
};

}  // namespace untDevice
