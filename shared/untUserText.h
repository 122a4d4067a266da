#pragma once
// Russian texts, in the 8-bit code page like every message here, for the
// failures the windows show whose system or run-time text is English: an
// edit's text that is no integer, the automation runtime's common failures.
// The reason of a system error number is the driver's own text
// (untError::SystemErrorText), one table for the driver and the windows.
#include <cstdint>
#include <exception>
#include <string>

#include "platform/ComTypes.h"

namespace untUserText {

// The decimal integer of text; anything else raises EConvertError
// "'text' не является целым числом".
std::int32_t StrToInt(const std::string& text);

// The runtime's text for hr in Russian; empty when there is none here.
std::string OleErrorText(HRESULT hr);

// What a window shows for error: its own text, except that a runtime
// failure carrying only the system's English text for its code gets the
// Russian one.
std::string MessageOf(const std::exception& error);

}  // namespace untUserText
