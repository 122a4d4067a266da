#include "driver/commands/untError.h"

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

}  // namespace

ECustomError::ECustomError(int code, const std::string& message) : Exception(message), Code(code) {}

void RaiseError(int code, const std::string& message) { throw ECustomError(code, message); }

void RaiseError(int code) { RaiseError(code, GetErrorText(code)); }

void RaiseBadData() { RaiseError(errBadData); }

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
