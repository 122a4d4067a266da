/*
 * Turns the driver's result codes and system error numbers into 8-bit Russian texts and throws
 * them as ECustomError. The shorter raising functions fetch or build their message first and all
 * end in RaiseError(code, message), which holds the one throw statement. Both tables are constant
 * UTF-8; a text is converted to the driver's code page at each lookup.
 */
#include "driver/commands/untError.h"

#include <cerrno>

#include "driver/commands/untConst.h"
#include "platform/CodePage.h"

namespace untError {

namespace {

struct TMessage {
  int Code;
  int ResId;
  const char* Text;  // UTF-8
};

// A row ties a result code to its resource number and text, so one table serves GetErrorText by
// code and LoadResString by number. Both stop at the first match, so a code or number must not
// appear in two rows.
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
};

}  // namespace

ECustomError::ECustomError(int code, const std::string& message) : Exception(message), Code(code) {}

void RaiseError(int code, const std::string& message) { throw ECustomError(code, message); }

// A code without a row still throws, with that code and an empty message.
void RaiseError(int code) { RaiseError(code, GetErrorText(code)); }

void RaiseBadData() { RaiseError(errBadData); }

std::string SystemErrorText(int error) {
  for (const TSystemMessage& m : SystemMessages)
    if (m.Error == error) return Utf8ToAnsi(m.Text);
  // The number stays in the text, so 9999 gives "Системная ошибка 9999".
  return Format(Utf8ToAnsi("Системная ошибка %d").c_str(), error);
}

// Both halves are already 8-bit, so they join without conversion: EIO gives "Порт недоступен:
// Ошибка ввода/вывода". Code is -3 whatever the system error was; the system number itself is not
// kept.
void RaisePortFailure(int error) {
  RaiseError(errPortUnavailable, GetErrorText(errPortUnavailable) + ": " + SystemErrorText(error));
}

std::string LoadResString(int id) {
  for (const TMessage& m : Messages)
    if (m.ResId == id) return Utf8ToAnsi(m.Text);
  return {};
}

std::string GetErrorText(int code) {
  // Searches twice: -199 leads to 65529 here, then LoadResString finds the row by that number and
  // converts its text.
  for (const TMessage& m : Messages)
    if (m.Code == code) return LoadResString(m.ResId);
  return {};
}

}  // namespace untError
