#pragma once
// Registry keys and value names of the driver, all under HKEY_CURRENT_USER.

namespace RegConst {

inline constexpr char REGSTR_KEY_ZELVO2[] = "Software\\Kelvora\\Zelvo\\Zelvo2";
inline constexpr char REGSTR_KEY_DEVICES[] = "Software\\Kelvora\\Zelvo\\Zelvo2\\Devices";
// One device's key: the devices key and the device's number.
inline constexpr char REGSTR_KEY_DEVICE_FMT[] = "%s\\Device%d";

inline constexpr char REGSTR_VAL_FUEL[] = "Fuel";
inline constexpr char REGSTR_VAL_ADDRESS[] = "Address";
inline constexpr char REGSTR_VAL_BAUDRATE[] = "BaudRate";
inline constexpr char REGSTR_VAL_DEVICENAME[] = "DeviceName";
inline constexpr char REGSTR_VAL_PORTNUMBER[] = "PortNumber";
inline constexpr char REGSTR_VAL_MACHINENAME[] = "MachineName";
inline constexpr char REGSTR_VAL_DEVICEENABLED[] = "DeviceEnabled";
// On a device's key its number; on the devices key the current device's.
inline constexpr char REGSTR_VAL_DEVICENUMBER[] = "DeviceNumber";

}  // namespace RegConst
