/*
 * Checks the driver's error texts and the exceptions that carry them to callers. The table tests
 * hold number-to-text pairs in UTF-8 and pass the unit's code page result through AnsiToUtf8
 * before comparing, with the number streamed into the failure message. The raising tests catch
 * ECustomError and check both its code and its text. No state is shared, so the tests can run in
 * any order.
 */
#include "driver/commands/untError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#ifdef _WIN32
#include <winerror.h>
#else
#include <netdb.h>
#endif

#include "driver/commands/cuErrors.h"
#include "platform/CodePage.h"

#ifdef _WIN32
#include <winerror.h>  // last, as in the unit
#endif

namespace {

TEST(MessageTables, EcrErrors) {
  // The register's whole table; every other byte is unknown.
  const std::map<int, const char*> texts = {
      {0x00, "Ошибок нет"},
      {0x01, "Некорректные параметры команды"},
      {0x02, "Некорректное состояние"},
      {0x03, "Авария ЭКЛЗ"},
      {0x04, "Неверная контрольная сумма ЭКЛЗ"},
      {0x05, "Исчерпан лимит времени использования ЭКЛЗ"},
      {0x06, "Переполнение ЭКЛЗ"},
      {0x07, "Некорректны дата или время"},
      {0x08, "Нет запрошенных в ЭКЛЗ данных"},
      {0x09, "Переполнение буфера чека"},
      {0x15, "Аппаратная ошибка"},
      {0x16, "Нет установленной памяти"},
      {0x17, "Память не инициализирована"},
      {0x18, "Инициализация запрещена"},
      {0x19, "Отсутствует ФП"},
      {0x1A, "Ошибка соединения"},
      {0x1B, "Отсутствие бумаги"},
      {0x1C, "Чек не открыт"},
      {0x1D, "Некорректное значение"},
      {0x1E, "Чек открыт"},
      {0x1F, "Неверное количество"},
      {0x20, "Неверная цена"},
      {0x21, "Сумма клиента меньше итога чека"},
      {0x22, "Введена скидка/наценка"},
      {0x23, "Операция запрещена в таблице"},
      {0x24, "24 часа истекли"},
      {0x25, "Сумма сторно больше итога чека"},
      {0x26, "Переполнение регистра остатка товара"},
      {0x27, "Отсутствует ЭКЛЗ"},
      {0x28, "Нарушение контроля наличности"},
      {0x29, "Открыта смена"},
      {0x2A, "Номер ЭКЛЗ не совпадает записью активизации"},
      {0x2B, "ЭКЛЗ не активизирована"},
      {0x2C, "Архив ЭКЛЗ закрыт"},
      {0x2D, "Операция невозможна без ЭКЛЗ"},
      {0x2E, "Некорректный вид оплаты"},
      {0x2F, "ККМ не фискализирована"},
      {0x30, "Последняя запись в ФП некорректна"},
      {0x31, "Повторный ввод точки не возможен"},
      {0x32, "Нажата несекционная клавиша"},
      {0x33, "Переполнение 10 десятичных разрядов"},
      {0x34, "Отсутствует внутренний товар"},
      {0x35, "Неверный номер секции"},
      {0x81, "Неверный номер регистра"},
      {0x82, "Неверный номер таблицы"},
      {0x83, "Неверный номер ряда"},
      {0x84, "Неверный номер поля"},
      {0x85, "Неверный номер устройства"},
      {0x86, "Неверный номер блока"},
      {0x87, "Неверный номер бита"},
      {0x88, "Неверный номер порта"},
      {0x89, "Неверный код скорости"},
      {0x8A, "Команда не доступна"},
      {0x8B, "Неверный тип поля"},
      {0x8C, "Неверное значение"},
      {0x8D, "Сеть занята"},
  };
  // A std::map silently drops a repeated key, so the count guards the table against a mistyped
  // code: 10 entries for 0x00-0x09, 33 for 0x15-0x35 and 13 for 0x81-0x8D make 56.
  ASSERT_EQ(texts.size(), 56u);
  // The range runs one past a byte at both ends. A lookup that cut its argument to eight bits
  // would turn 256 into 0 and answer "Ошибок нет" instead of the unknown text.
  for (int code = -1; code <= 256; ++code) {
    // Codes in the gaps are checked too: 0x0A lies between 0x09 and 0x15, is not found here, and
    // so must give the unknown text.
    const auto known = texts.find(code);
    EXPECT_EQ(AnsiToUtf8(cuErrors::GetEcrErrorText(code)),
              known == texts.end() ? "Неизвестная ошибка ККМ" : known->second)
        << code;
  }
  // Converts the expected text instead of the result, so the raw bytes are compared and not just
  // what they decode to.
  EXPECT_EQ(cuErrors::GetEcrErrorText(0), Utf8ToAnsi("Ошибок нет"));  // 8-bit inside
}

TEST(MessageTables, DriverErrors) {
  using namespace untError;
  // The numbers themselves are the interface: clients compare with them.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Ошибок нет"},
      {-1, "Нет связи"},
      {-3, "Порт недоступен"},
      {-5, "Работа драйвера прервана пользователем"},
      {-6, "Недопустимое значение"},
      {-7, "Невозможно добавить устройство"},
      {-8, "Невозможно удалить устройство"},
      {-9, "Логическое устройство не найдено"},
      {-11, "Устройство не включено"},
      {-199, "Устройство вернуло неверные данные"},
      // Not used.
      {-2, ""},
      {-4, ""},
      {-10, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUtf8(GetErrorText(c.code)), c.text) << c.code;
    try {
      RaiseError(c.code);
    } catch (const ECustomError& e) {
      EXPECT_EQ(e.Code, c.code);
      // Without a text of its own the exception takes the table's. Both sides are in the code page
      // here, so neither is converted.
      EXPECT_EQ(e.Message(), GetErrorText(c.code));
    }
  }
  // LoadResString takes resource numbers, not error codes: 65524 gives the text that GetErrorText
  // gives for -6.
  EXPECT_EQ(AnsiToUtf8(LoadResString(65524)), "Недопустимое значение");
  EXPECT_EQ(LoadResString(1), "");
}

// A text passed along with the code replaces the table's "Недопустимое значение" for -6, while the
// code stays what clients compare with. The text is plain ASCII, so what() can be compared without
// conversion.
TEST(MessageTables, RaiseErrorKeepsItsOwnText) {
  try {
    untError::RaiseError(-6, "bad baud");
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, -6);
    EXPECT_STREQ(e.what(), "bad baud");
  }
}

}  // namespace

namespace {

TEST(MessageTables, SystemErrorsHaveTheDriversOwnTexts) {
  // Whatever the process's locale: the system's own message may be English
  // or in another encoding than the code page.
  const std::map<int, const char*> texts = {
      {EIO, "Ошибка ввода/вывода"},
      {ENOENT, "Нет такого файла или каталога"},
      {EACCES, "Отказано в доступе"},
      {EBUSY, "Устройство или ресурс занято"},
      {ENXIO, "Нет такого устройства или адреса"},
      {ENODEV, "Нет такого устройства"},
      {ETIMEDOUT, "Время ожидания соединения истекло"},
      {ECONNREFUSED, "В соединении отказано"},
      {ECONNRESET, "Соединение сброшено другой стороной"},
      {EPIPE, "Обрыв канала"},
      {EINVAL, "Недопустимый аргумент"},
      {ENOTSUP, "Операция не поддерживается"},
      {EOPNOTSUPP, "Операция не поддерживается"},
      {EAGAIN, "Ресурс временно недоступен"},
      {EWOULDBLOCK, "Ресурс временно недоступен"},
      {ENOSPC, "На устройстве не осталось свободного места"},
  };
  // Some systems give EAGAIN and EWOULDBLOCK, or ENOTSUP and EOPNOTSUPP, the same number. The map
  // then keeps the first of the pair, which is harmless because both carry the same text; where
  // the numbers differ, each is looked up. A new alias must repeat its twin's text.
  for (const auto& [error, text] : texts)
    EXPECT_EQ(text, AnsiToUtf8(untError::SystemErrorText(error))) << error;
  // A number outside the table still gets a Russian text, with the number in decimal so that the
  // cause can be traced.
  EXPECT_EQ("Системная ошибка 4095", AnsiToUtf8(untError::SystemErrorText(4095)));
}

TEST(MessageTables, SocketErrorsHaveTheWordsOfTheirErrnoOnEverySystem) {
  // Winsock's numbers on Windows; errno and getaddrinfo's codes elsewhere.
#ifdef _WIN32
  const std::map<int, const char*> texts = {
      {WSAECONNREFUSED, "В соединении отказано"},
      {WSAETIMEDOUT, "Время ожидания соединения истекло"},
      {WSAECONNRESET, "Соединение сброшено другой стороной"},
      {WSAEHOSTUNREACH, "Нет маршрута до узла"},
      {WSAENETDOWN, "Сеть не работает"},
      {WSAHOST_NOT_FOUND, "Имя узла не найдено"},
      {WSATRY_AGAIN, "Временная ошибка разрешения имени"},
      {WSANO_DATA, "Нет адреса для этого имени"},
      {WSANOTINITIALISED, "Сетевая подсистема не инициализирована"},
      {WSAEDQUOT, "Системная ошибка 10069"},
  };
#else
  // One function serves both kinds of number. In glibc the EAI codes are negative and errno values
  // positive, so they cannot collide: EAI_NONAME is -2 while ENOENT is 2.
  const std::map<int, const char*> texts = {
      {ECONNREFUSED, "В соединении отказано"},
      {ETIMEDOUT, "Время ожидания соединения истекло"},
      {ENETDOWN, "Сеть не работает"},
      {EAI_NONAME, "Имя узла не найдено"},
      {EAI_AGAIN, "Временная ошибка разрешения имени"},
  };
#endif
  // The Windows table also covers the fallback: WSAEDQUOT is 10069 and is expected as the generic
  // text with that number.
  for (const auto& [error, text] : texts)
    EXPECT_EQ(text, AnsiToUtf8(untError::SocketErrorText(error))) << error;
}

TEST(MessageTables, APortFailureIsPortUnavailableWithTheReason) {
  try {
    untError::RaisePortFailure(EIO);
    // Reached only if the call returns; without it a RaisePortFailure that did not throw would
    // pass unnoticed.
    FAIL();
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(untError::errPortUnavailable, e.Code);
    // Two texts joined by a colon and a space: the one for -3 in DriverErrors, then the one
    // SystemErrorText gives for EIO.
    EXPECT_EQ("Порт недоступен: Ошибка ввода/вывода", AnsiToUtf8(e.Message()));
  }
}

}  // namespace

#ifdef _WIN32
namespace {

// The codes GetLastError gives have their own table: their numbers are not
// errno's (5 is EIO there and ERROR_ACCESS_DENIED here).
TEST(MessageTables, WindowsErrorsHaveTheDriversOwnTexts) {
  // Keyed by unsigned long, the type behind the DWORD that GetLastError returns, where the errno
  // tables use int.
  const std::map<unsigned long, const char*> texts = {
      {ERROR_FILE_NOT_FOUND, "Не удается найти указанный файл"},
      {ERROR_ACCESS_DENIED, "Отказано в доступе"},
      {ERROR_INVALID_HANDLE, "Неверный дескриптор"},
      {ERROR_NOT_READY, "Устройство не готово"},
      {ERROR_BAD_COMMAND, "Устройство не опознает команду"},
      {ERROR_GEN_FAILURE, "Устройство, подключенное к системе, не работает"},
      {ERROR_NOT_SUPPORTED, "Запрос не поддерживается"},
      {ERROR_INVALID_PARAMETER, "Параметр задан неверно"},
      {ERROR_SEM_TIMEOUT, "Время ожидания истекло"},
      {ERROR_OPERATION_ABORTED, "Операция ввода/вывода прервана"},
      {ERROR_IO_DEVICE, "Ошибка ввода/вывода на устройстве"},
      {ERROR_DEVICE_NOT_CONNECTED, "Устройство не подключено"},
  };
  for (const auto& [error, text] : texts)
    EXPECT_EQ(text, AnsiToUtf8(untError::Win32ErrorText(error))) << error;
  EXPECT_EQ("Системная ошибка 4095", AnsiToUtf8(untError::Win32ErrorText(4095)));
  try {
    // Windows codes need this function rather than RaisePortFailure: ERROR_GEN_FAILURE is 31,
    // which read as an errno would name a different error.
    untError::RaiseWin32PortFailure(ERROR_GEN_FAILURE);
    FAIL();
  } catch (const untError::ECustomError& e) {
    // The code is the same as for an errno failure, so clients need one comparison on either
    // system; only the reason after the colon differs.
    EXPECT_EQ(untError::errPortUnavailable, e.Code);
    EXPECT_EQ("Порт недоступен: Устройство, подключенное к системе, не работает", AnsiToUtf8(e.Message()));
  }
}

}  // namespace
#endif
