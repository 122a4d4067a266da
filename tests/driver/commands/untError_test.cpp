#include "driver/commands/untError.h"

#include <gtest/gtest.h>

#include "driver/commands/cuErrors.h"
#include "platform/CodePage.h"

namespace {

TEST(MessageTables, EcrErrors) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0x00, "Ошибок нет"},
      {0x07, "Некорректны дата или время"},
      {0x2A, "Номер ЭКЛЗ не совпадает записью активизации"},
      {0x8A, "Команда не доступна"},
      {0x8D, "Сеть занята"},
      {0x0A, "Неизвестная ошибка ККМ"},
      {0xFF, "Неизвестная ошибка ККМ"},
      {-1, "Неизвестная ошибка ККМ"},
  };
  for (const Case& c : cases) EXPECT_EQ(AnsiToUtf8(cuErrors::GetEcrErrorText(c.code)), c.text) << c.code;
  EXPECT_EQ(cuErrors::GetEcrErrorText(0), Utf8ToAnsi("Ошибок нет"));  // 8-bit inside
}

TEST(MessageTables, DriverErrors) {
  using namespace untError;
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Ошибок нет"},
      {errNoConnection, "Нет связи"},
      {errPortUnavailable, "Порт недоступен"},
      {errUserCancel, "Работа драйвера прервана пользователем"},
      {errInvalidValue, "Недопустимое значение"},
      {errAddDevice, "Невозможно добавить устройство"},
      {errDeleteDevice, "Невозможно удалить устройство"},
      {errDeviceNotFound, "Логическое устройство не найдено"},
      {errNotEnabled, "Устройство не включено"},
      {errBadData, "Устройство вернуло неверные данные"},
      {-2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUtf8(GetErrorText(c.code)), c.text) << c.code;
    try {
      RaiseError(c.code);
    } catch (const ECustomError& e) {
      EXPECT_EQ(e.Code, c.code);
      EXPECT_EQ(e.Message(), GetErrorText(c.code));
    }
  }
  EXPECT_EQ(AnsiToUtf8(LoadResString(65524)), "Недопустимое значение");
  EXPECT_EQ(LoadResString(1), "");
}

TEST(MessageTables, RaiseErrorKeepsItsOwnText) {
  try {
    untError::RaiseError(-6, "bad baud");
  } catch (const untError::ECustomError& e) {
    EXPECT_EQ(e.Code, -6);
    EXPECT_STREQ(e.what(), "bad baud");
  }
}

}  // namespace
