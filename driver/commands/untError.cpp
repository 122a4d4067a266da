/*
 * Turns error numbers into the driver's own texts and raises the driver's failures as
 * ECustomError. Constant tables pair each number with a UTF-8 text, which is converted to the
 * 8-bit code page only when a lookup returns it. The driver's result codes, errno values, Windows
 * error codes and socket errors are looked up separately, because the same number can mean
 * different things among them. The port failures first make a reason text from such a number, then
 * put it behind the message for errPortUnavailable and throw.
 */
#include "driver/commands/untError.h"

#include <cerrno>
#include <cstddef>

#ifndef _WIN32
#include <netdb.h>
#endif

#include "driver/commands/untConst.h"
#include "platform/CodePage.h"

namespace untError {

namespace {

// One row serves two lookups: GetErrorText finds it by Code, LoadResString by ResId.
struct TMessage {
  int Code;
  int ResId;
  const char* Text;  // UTF-8
};

// Codes and resource numbers are each unique here, so the first match is the only one. Code 0 has
// a row too, so success yields a text and not an empty string.
constexpr TMessage Messages[] = {
    {errNoErrors, untConst::SNoErrors, "Ошибок нет"},
    {errNoConnection, untConst::SNoConnection, "Нет связи"},
    {errPortUnavailable, untConst::SPortUnavailable, "Порт недоступен"},
    {errUserCancel, untConst::SUserCancel, "Работа драйвера прервана пользователем"},
    {errInvalidValue, untConst::SInvalidValue, "Недопустимое значение"},
    {errAddDevice, untConst::SAddDevice, "Невозможно добавить устройство"},
    {errDeleteDevice, untConst::SDeleteDevice, "Невозможно удалить устройство"},
    {errDeviceNotFound, untConst::SDeviceNotFound, "Логическое устройство не найдено"},
    {errNotEnabled, untConst::SNotEnabled, "Устройство не включено"},
    {errBadData, untConst::SBadData, "Устройство вернуло неверные данные"},
};

// The number's type is a parameter because errno is int while Windows error codes are unsigned
// long. FindText deduces it from both the table and the number, so passing a number of the other
// type does not compile.
template <typename TCode>
struct TSystemMessage {
  TCode Error;
  const char* Text;  // UTF-8
};

// Where two names share a number (EAGAIN and EWOULDBLOCK, ENOTSUP and
// EOPNOTSUPP on Linux) the first entry answers; the Windows C runtime gives
// each its own.
constexpr TSystemMessage<int> SystemMessages[] = {
    {EIO, "Ошибка ввода/вывода"},
    {ENOENT, "Нет такого файла или каталога"},
    {EACCES, "Отказано в доступе"},
    {EPERM, "Операция не позволена"},
    {EBUSY, "Устройство или ресурс занято"},
    {ENXIO, "Нет такого устройства или адреса"},
    {ENODEV, "Нет такого устройства"},
    {ENOTTY, "Устройство не является терминалом"},
    {ETIMEDOUT, "Время ожидания соединения истекло"},
    {ECONNREFUSED, "В соединении отказано"},
    {ECONNRESET, "Соединение сброшено другой стороной"},
    {ECONNABORTED, "Соединение прервано"},
    {EPIPE, "Обрыв канала"},
    {ENETUNREACH, "Сеть недоступна"},
    {EHOSTUNREACH, "Нет маршрута до узла"},
    {EADDRINUSE, "Адрес уже используется"},
    {EADDRNOTAVAIL, "Не удается назначить запрошенный адрес"},
    {EAGAIN, "Ресурс временно недоступен"},
    {EINTR, "Прерван системный вызов"},
    {EINVAL, "Недопустимый аргумент"},
    {ENOTSUP, "Операция не поддерживается"},
    {ENOMEM, "Недостаточно памяти"},
    {ENOSPC, "На устройстве не осталось свободного места"},
    {EROFS, "Файловая система доступна только для чтения"},
    {EISDIR, "Это каталог"},
    {ENOTDIR, "Это не каталог"},
    {EEXIST, "Файл уже существует"},
    {EMFILE, "Слишком много открытых файлов"},
    {ENFILE, "Слишком много открытых файлов в системе"},
    {EBADF, "Неверный дескриптор файла"},
    {EWOULDBLOCK, "Ресурс временно недоступен"},
    {EOPNOTSUPP, "Операция не поддерживается"},
    {ENETDOWN, "Сеть не работает"},
    {ENOBUFS, "Недостаточно места в буфере"},
    {ENOTCONN, "Конечная точка передачи не подсоединена"},
};

#ifdef _WIN32
// What the serial, file and device calls of Windows report: a port that is
// missing, busy or unplugged, a setting its driver refuses, an operation
// cut short.
constexpr TSystemMessage<unsigned long> Win32Messages[] = {
    {ERROR_INVALID_FUNCTION, "Неверная функция"},
    {ERROR_FILE_NOT_FOUND, "Не удается найти указанный файл"},
    {ERROR_PATH_NOT_FOUND, "Не удается найти указанный путь"},
    {ERROR_TOO_MANY_OPEN_FILES, "Слишком много открытых файлов"},
    {ERROR_ACCESS_DENIED, "Отказано в доступе"},
    {ERROR_INVALID_HANDLE, "Неверный дескриптор"},
    {ERROR_NOT_ENOUGH_MEMORY, "Недостаточно памяти"},
    {ERROR_OUTOFMEMORY, "Недостаточно памяти"},
    {ERROR_NOT_READY, "Устройство не готово"},
    {ERROR_BAD_COMMAND, "Устройство не опознает команду"},
    {ERROR_WRITE_FAULT, "Ошибка записи на устройство"},
    {ERROR_READ_FAULT, "Ошибка чтения с устройства"},
    {ERROR_GEN_FAILURE, "Устройство, подключенное к системе, не работает"},
    {ERROR_SHARING_VIOLATION, "Файл занят другим процессом"},
    {ERROR_NOT_SUPPORTED, "Запрос не поддерживается"},
    {ERROR_INVALID_PARAMETER, "Параметр задан неверно"},
    {ERROR_BROKEN_PIPE, "Канал закрыт"},
    {ERROR_SEM_TIMEOUT, "Время ожидания истекло"},
    {ERROR_INVALID_NAME, "Неверное имя файла или устройства"},
    {ERROR_BUSY, "Устройство или ресурс занято"},
    {ERROR_OPERATION_ABORTED, "Операция ввода/вывода прервана"},
    {ERROR_IO_DEVICE, "Ошибка ввода/вывода на устройстве"},
    {ERROR_DEVICE_NOT_CONNECTED, "Устройство не подключено"},
    {ERROR_TIMEOUT, "Время ожидания истекло"},
    {ERROR_DEVICE_REMOVED, "Устройство удалено"},
};
#endif

// The table's text of error, nullptr when it has none.
template <typename TCode, std::size_t N>
const char* FindText(const TSystemMessage<TCode> (&table)[N], TCode error) {
  // Scans in table order and stops at the first hit, which is what lets two rows hold the same
  // number.
  for (const TSystemMessage<TCode>& m : table)
    if (m.Error == error) return m.Text;
  // A null result, unlike TextOf's numbered text, lets SocketErrorText go on to its next table.
  return nullptr;
}

// Always yields a text: an unlisted number is shown as digits, so errno 33 (EDOM) comes out as
// "Системная ошибка 33".
template <typename TCode, std::size_t N>
std::string TextOf(const TSystemMessage<TCode> (&table)[N], TCode error) {
  if (const char* text = FindText(table, error)) return Utf8ToAnsi(text);
  return Utf8ToAnsi("Системная ошибка ") + std::to_string(error);
}

// ---- Sockets and the name service (SocketErrorText) ----

// getaddrinfo's failures: its EAI_ codes, which on Windows are Winsock's
// numbers.
#ifdef _WIN32
constexpr int LookupNoName = WSAHOST_NOT_FOUND, LookupAgain = WSATRY_AGAIN, LookupFailed = WSANO_RECOVERY;
#else
// In glibc these codes are negative and errno values positive, so there a single int can carry
// either kind without a clash.
constexpr int LookupNoName = EAI_NONAME, LookupAgain = EAI_AGAIN, LookupFailed = EAI_FAIL;
#endif

constexpr TSystemMessage<int> SocketMessages[] = {
    {LookupNoName, "Имя узла не найдено"},
    {LookupAgain, "Временная ошибка разрешения имени"},
    {LookupFailed, "Неисправимая ошибка разрешения имени"},
#ifdef _WIN32
    {WSANO_DATA, "Нет адреса для этого имени"},
    {WSAEHOSTDOWN, "Узел не работает"},
    {WSAESHUTDOWN, "Передача по соединению уже закрыта"},
    {WSANOTINITIALISED, "Сетевая подсистема не инициализирована"},
    {WSASYSNOTREADY, "Сетевая подсистема не готова"},
#endif
};

#ifdef _WIN32
// Winsock's numbers of the BSD socket errors speak with the text of the C
// runtime's errno of the same name: a network port fails with the same
// words on every system.
struct TSocketErrno {
  int Socket;
  int Errno;
};

// Each errno on the right needs a row in SystemMessages. Without one the text would show the errno
// number, not the Winsock number that was reported.
constexpr TSocketErrno SocketErrnos[] = {
    {WSAECONNREFUSED, ECONNREFUSED},
    {WSAETIMEDOUT, ETIMEDOUT},
    {WSAECONNRESET, ECONNRESET},
    {WSAECONNABORTED, ECONNABORTED},
    {WSAEHOSTUNREACH, EHOSTUNREACH},
    {WSAENETUNREACH, ENETUNREACH},
    {WSAENETDOWN, ENETDOWN},
    {WSAEADDRINUSE, EADDRINUSE},
    {WSAEADDRNOTAVAIL, EADDRNOTAVAIL},
    {WSAENOBUFS, ENOBUFS},
    {WSAENOTCONN, ENOTCONN},
    {WSAEWOULDBLOCK, EWOULDBLOCK},
    {WSAEACCES, EACCES},
    {WSAEINTR, EINTR},
    {WSAEINVAL, EINVAL},
    {WSAEMFILE, EMFILE},
    {WSAEBADF, EBADF},
};
#endif

}  // namespace

ECustomError::ECustomError(int code, const std::string& message) : Exception(message), Code(code) {}

// The other raising functions all end here, so this is the one throw for the driver's codes.
void RaiseError(int code, const std::string& message) { throw ECustomError(code, message); }

// A code without a row in Messages is still thrown, but with an empty message.
void RaiseError(int code) { RaiseError(code, GetErrorText(code)); }

void RaiseBadData() { RaiseError(errBadData); }

std::string SystemErrorText(int error) { return TextOf(SystemMessages, error); }

void RaisePortFailure(int error) { RaisePortUnavailable(SystemErrorText(error)); }

// The reason must already be in the 8-bit code page, since it is joined to converted text as it
// is. With EIO from RaisePortFailure the message is "Порт недоступен: Ошибка ввода/вывода" and the
// code -3.
void RaisePortUnavailable(const std::string& reason) {
  RaiseError(errPortUnavailable, GetErrorText(errPortUnavailable) + ": " + reason);
}

#ifdef _WIN32
// Needs its own table: 5 is ERROR_ACCESS_DENIED here, but EIO as an errno, so SystemErrorText
// would give the wrong words.
std::string Win32ErrorText(unsigned long error) { return TextOf(Win32Messages, error); }

void RaiseWin32PortFailure(unsigned long error) { RaisePortUnavailable(Win32ErrorText(error)); }
#endif

std::string SocketErrorText(int error) {
  // Name service failures and socket errors with no errno row are tried first; otherwise they
  // would end up as a bare number.
  if (const char* text = FindText(SocketMessages, error)) return Utf8ToAnsi(text);
#ifdef _WIN32
  // WSAECONNREFUSED (10061) becomes ECONNREFUSED and so "В соединении отказано"; untranslated, it
  // would match no errno row.
  for (const TSocketErrno& e : SocketErrnos)
    if (e.Socket == error) return SystemErrorText(e.Errno);
#endif
  // Takes plain errno values, and gives the numbered text to whatever no table holds.
  return SystemErrorText(error);
}

std::string LoadResString(int id) {
  for (const TMessage& m : Messages)
    if (m.ResId == id) return Utf8ToAnsi(m.Text);
  return {};
}

// Goes from code to resource number to text: -1 gives 65521, then "Нет связи". A code with no row,
// such as -2, gives an empty string.
std::string GetErrorText(int code) {
  for (const TMessage& m : Messages)
    if (m.Code == code) return LoadResString(m.ResId);
  return {};
}

}  // namespace untError
