#pragma once
// Registry keys and value names of the driver, all under HKEY_CURRENT_USER.

namespace RegConst {

inline constexpr char REGSTR_KEY_ZELVO2[] = "Software\\Kelvora\\Zelvo\\Zelvo2";
inline constexpr char REGSTR_KEY_DEVICES[] = "Software\\Kelvora\\Zelvo\\Zelvo2\\Devices";
// One device's key: the devices key and the device's number.
inline constexpr char REGSTR_KEY_DEVICE_FMT[] = "%s\\Device%d";

// The table definition cache: a key per cache key text, below it a key per
// table number with the row-1 field descriptions in FIELDDEFS\{index}.
inline constexpr char REGSTR_KEY_TABLEDEFS[] = "Software\\Kelvora\\Zelvo\\Zelvo2\\TableDefs";
inline constexpr char REGSTR_KEY_FIELDDEFS[] = "FIELDDEFS";

inline constexpr char REGSTR_VAL_FUEL[] = "Fuel";
inline constexpr char REGSTR_VAL_ADDRESS[] = "Address";
inline constexpr char REGSTR_VAL_BAUDRATE[] = "BaudRate";
inline constexpr char REGSTR_VAL_DEVICENAME[] = "DeviceName";
inline constexpr char REGSTR_VAL_PORTNUMBER[] = "PortNumber";
inline constexpr char REGSTR_VAL_MACHINENAME[] = "MachineName";
inline constexpr char REGSTR_VAL_DEVICEENABLED[] = "DeviceEnabled";
// On a device's key its number; on the devices key the current device's.
inline constexpr char REGSTR_VAL_DEVICENUMBER[] = "DeviceNumber";

inline constexpr char REGSTR_VAL_ROWCOUNT[] = "RowCount";
inline constexpr char REGSTR_VAL_FIELDCOUNT[] = "FieldCount";
inline constexpr char REGSTR_VAL_TABLENAME[] = "TableName";
inline constexpr char REGSTR_VAL_TABLENUMBER[] = "TableNumber";
inline constexpr char REGSTR_VAL_NAME[] = "Name";
inline constexpr char REGSTR_VAL_SIZE[] = "Size";
inline constexpr char REGSTR_VAL_NUMBER[] = "Number";
inline constexpr char REGSTR_VAL_TYPE[] = "Type";
inline constexpr char REGSTR_VAL_MINVALUE[] = "MinValue";
inline constexpr char REGSTR_VAL_MAXVALUE[] = "MaxValue";

}  // namespace RegConst
