#pragma once
// Names and data of the registry calls handed out into a caller's buffers,
// as the Win32 calls do; the same for the store's calls and the system's.
#include <string_view>

#include "platform/WinTypes.h"

namespace RegBuffer {

// A name into buffer, of *length characters with the terminator; on return
// *length is the name's length without it. ERROR_MORE_DATA (buffer and
// *length untouched) when it does not fit.
LONG HandOutName(std::string_view name, char* buffer, DWORD* length);

// bytes, and a terminating zero when terminate, into data of *length bytes:
// *length gets the size needed always, ERROR_MORE_DATA when data is too
// small; without data only the size.
LONG HandOutData(std::string_view bytes, bool terminate, BYTE* data, DWORD* length);

}  // namespace RegBuffer
