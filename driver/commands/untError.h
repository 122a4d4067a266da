#pragma once
// The driver's own failures: an exception carrying a negative result code and
// the driver's message table.
#include <string>

#include "platform/SysUtils.h"

namespace untError {

constexpr int errNoErrors = 0;
constexpr int errNoConnection = -1;
constexpr int errPortUnavailable = -3;
constexpr int errUserCancel = -5;
constexpr int errInvalidValue = -6;
constexpr int errAddDevice = -7;
constexpr int errDeleteDevice = -8;
constexpr int errDeviceNotFound = -9;
constexpr int errNotEnabled = -11;
constexpr int errBadData = -199;

class ECustomError : public Exception {
public:
  ECustomError(int code, const std::string& message);
  int Code;
};

[[noreturn]] void RaiseError(int code, const std::string& message);
// Message from the driver's table (GetErrorText).
[[noreturn]] void RaiseError(int code);
// -199 "Устройство вернуло неверные данные".
[[noreturn]] void RaiseBadData();

// The driver's own text of a system error number (errno), 8-bit: Russian
// for the errors a port or a file meets, "Системная ошибка N" for the rest.
// The system's own message is not used: it follows the process's locale and
// its encoding, which need not be the driver's code page.
std::string SystemErrorText(int error);
// -3 "Порт недоступен: <SystemErrorText>": an open port failed (a hang-up,
// a refused read, write or setting).
[[noreturn]] void RaisePortFailure(int error);
// -3 "Порт недоступен: <reason>", reason in the driver's words, 8-bit.
[[noreturn]] void RaisePortUnavailable(const std::string& reason);

// The driver's own text of a socket's or the name service's error number,
// 8-bit, as SystemErrorText: on Windows Winsock's (WSAECONNREFUSED,
// WSAHOST_NOT_FOUND, ...; getaddrinfo's EAI_ codes are these), elsewhere
// errno or getaddrinfo's EAI_ code.
std::string SocketErrorText(int error);
#ifdef _WIN32
// The driver's own text of a Windows system error code (GetLastError), whose numbers
// are not those of errno: the driver's own text, not FormatMessage's, which
// follows the user's display language.
std::string Win32ErrorText(unsigned long error);
// -3 "Порт недоступен: <Win32ErrorText>".
[[noreturn]] void RaiseWin32PortFailure(unsigned long error);
#endif

// The driver's string resource with that number (untConst), 8-bit;
// empty for a number that is not in the table.
std::string LoadResString(int id);
// Text of a driver result code (0 and the negative codes), 8-bit;
// empty for a code the driver does not use.
std::string GetErrorText(int code);

}  // namespace untError
