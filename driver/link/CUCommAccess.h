#pragma once
// Serial devices a user may not open: on Linux the device belongs to a group
// (dialout) the user must join. The hint says how, for the trace line of the
// failed open and for the programs that show the driver's -3.
#include <string>

namespace CUCommAccess {

// How to get access to the device at path (8-bit text), the open having
// failed with EACCES: its group, the usermod command, logging in again.
std::string AccessHint(const std::string& path);
// AccessHint when the user may not read and write the device port number n
// stands for (its port map value, else SerialDevicePath); else empty.
std::string PortAccessHint(int portNumber);
// The driver's description of -3 for port number n (8-bit), with the
// PortAccessHint after it in parentheses when there is one.
std::string WithPortAccessHint(const std::string& description, int portNumber);

}  // namespace CUCommAccess
