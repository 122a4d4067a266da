#include "driver/commands/untError.h"

#include <cerrno>

#ifdef _WIN32
#include <winerror.h>
#else
#include <netdb.h>
#endif

#include "driver/commands/untConst.h"
#include "platform/CodePage.h"

namespace untError {

namespace {

struct TMessage {
  int Code;
  int ResId;
  const char* Text;  // UTF-8
};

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

struct TSystemMessage {
  int Error;
  const char* Text;  // UTF-8
};

// Where two names share a number (EAGAIN and EWOULDBLOCK, ENOTSUP and
// EOPNOTSUPP on Linux) the first entry answers; the Windows C runtime gives
// each its own.
constexpr TSystemMessage SystemMessages[] = {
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

// ---- Sockets and the name service (SocketErrorText) ----

// getaddrinfo's failures: its EAI_ codes, which on Windows are Winsock's
// numbers.
#ifdef _WIN32
constexpr int LookupNoName = WSAHOST_NOT_FOUND, LookupAgain = WSATRY_AGAIN, LookupFailed = WSANO_RECOVERY;
#else
constexpr int LookupNoName = EAI_NONAME, LookupAgain = EAI_AGAIN, LookupFailed = EAI_FAIL;
#endif

constexpr TSystemMessage SocketMessages[] = {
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

void RaiseError(int code, const std::string& message) { throw ECustomError(code, message); }

void RaiseError(int code) { RaiseError(code, GetErrorText(code)); }

void RaiseBadData() { RaiseError(errBadData); }

std::string SystemErrorText(int error) {
  for (const TSystemMessage& m : SystemMessages)
    if (m.Error == error) return Utf8ToAnsi(m.Text);
  return Format(Utf8ToAnsi("Системная ошибка %d").c_str(), error);
}

void RaisePortFailure(int error) { RaisePortUnavailable(SystemErrorText(error)); }

void RaisePortUnavailable(const std::string& reason) {
  RaiseError(errPortUnavailable, GetErrorText(errPortUnavailable) + ": " + reason);
}

std::string SocketErrorText(int error) {
  for (const TSystemMessage& m : SocketMessages)
    if (m.Error == error) return Utf8ToAnsi(m.Text);
#ifdef _WIN32
  for (const TSocketErrno& e : SocketErrnos)
    if (e.Socket == error) return SystemErrorText(e.Errno);
#endif
  return SystemErrorText(error);
}

std::string LoadResString(int id) {
  for (const TMessage& m : Messages)
    if (m.ResId == id) return Utf8ToAnsi(m.Text);
  return {};
}

std::string GetErrorText(int code) {
  for (const TMessage& m : Messages)
    if (m.Code == code) return LoadResString(m.ResId);
  return {};
}

}  // namespace untError
