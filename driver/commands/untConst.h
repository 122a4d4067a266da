#pragma once
// Numbers of the driver's string resources. The driver's result texts are
// looked up by these numbers (untError::LoadResString).

namespace untConst {

constexpr int SNoErrors = 65520;          // 0
constexpr int SNoConnection = 65521;      // -1
constexpr int SPortUnavailable = 65522;   // -3
constexpr int SUserCancel = 65523;        // -5
constexpr int SInvalidValue = 65524;      // -6
constexpr int SAddDevice = 65525;         // -7
constexpr int SDeleteDevice = 65526;      // -8
constexpr int SDeviceNotFound = 65527;    // -9
constexpr int SNotEnabled = 65528;        // -11
constexpr int SBadData = 65529;           // -199

}  // namespace untConst
