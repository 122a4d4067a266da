/*
 * Words failures in Russian: StrToInt replaces the text of a conversion error, and MessageOf swaps
 * a runtime failure's stock text for the one OleErrorText finds by code.
 */
#include "shared/untUserText.h"

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace untUserText {

std::int32_t StrToInt(const std::string& text) {
  try {
    // The leading :: picks the global function; without it this one would call itself.
    return ::StrToInt(text);
  } catch (const EConvertError&) {
    // Only the literal is converted from UTF-8; text goes in as it was given.
    throw EConvertError("'" + text + "'" + Utf8ToAnsi(" не является целым числом"));
  }
}

std::string OleErrorText(HRESULT hr) {
  static const struct {
    HRESULT Code;
    const char* Text;  // UTF-8
  } texts[] = {
      {E_FAIL, "Неопознанная ошибка"},
      {E_NOTIMPL, "Не реализовано"},
      {E_NOINTERFACE, "Интерфейс не поддерживается"},
      {E_POINTER, "Недопустимый указатель"},
      {E_OUTOFMEMORY, "Недостаточно памяти"},
      {E_INVALIDARG, "Параметр задан неверно"},
      {E_ACCESSDENIED, "Отказано в доступе"},
      {REGDB_E_CLASSNOTREG, "Класс не зарегистрирован"},
      {CLASS_E_CLASSNOTAVAILABLE, "Фабрика класса не может предоставить запрошенный класс"},
      {CO_E_DLLNOTFOUND, "Не найдена библиотека для класса"},
      {CO_E_ERRORINDLL, "Ошибка в библиотеке"},
      {CO_E_NOTINITIALIZED, "Не был вызван CoInitialize"},
      {TYPE_E_LIBNOTREGISTERED, "Библиотека типов не зарегистрирована"},
      {TYPE_E_CANTLOADLIBRARY, "Ошибка загрузки библиотеки типов"},
  };
  for (const auto& t : texts)
    if (t.Code == hr) return Utf8ToAnsi(t.Text);
  return {};
}

std::string MessageOf(const std::exception& error) {
  if (const auto* ole = dynamic_cast<const EOleSysError*>(&error)) {
    // An error whose wording differs from the system's text for its code says something of its
    // own, and keeps it.
    if (ole->what() == SysErrorMessageOf(ole->ErrorCode)) {
      const std::string text = OleErrorText(ole->ErrorCode);
      if (!text.empty()) return text;
    }
  }
  return error.what();
}

}  // namespace untUserText
