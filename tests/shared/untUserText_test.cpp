// The windows' Russian texts for failures the runtime words in English.
#include "shared/untUserText.h"

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace {

std::string Utf8(const std::string& ansi) { return AnsiToUtf8(ansi); }

TEST(UserText, IntegersAndTheTextOfOneThatIsNot) {
  EXPECT_EQ(255, untUserText::StrToInt("255"));
  EXPECT_EQ(-7, untUserText::StrToInt("-7"));
  for (const char* text : {"abc", "", "12x", "99999999999"}) {
    try {
      untUserText::StrToInt(text);
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ("'" + std::string(text) + "' не является целым числом", Utf8(e.what()));
    }
  }
}

TEST(UserText, RuntimeFailuresWithTheSystemsTextGetTheRussianOne) {
  const struct {
    HRESULT Code;
    const char* Text;
  } cases[] = {{REGDB_E_CLASSNOTREG, "Класс не зарегистрирован"},
               {E_NOINTERFACE, "Интерфейс не поддерживается"},
               {E_FAIL, "Неопознанная ошибка"},
               {CO_E_NOTINITIALIZED, "Не был вызван CoInitialize"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.Text, Utf8(untUserText::MessageOf(EOleSysError(SysErrorMessageOf(c.Code), c.Code)))) << c.Code;
  // A text of the callee's own is its message; so is a code without a text here.
  EXPECT_EQ("own", untUserText::MessageOf(EOleSysError("own", REGDB_E_CLASSNOTREG)));
  const HRESULT unknown = HRESULT(0x80041234);
  EXPECT_EQ(SysErrorMessageOf(unknown), untUserText::MessageOf(EOleSysError(SysErrorMessageOf(unknown), unknown)));
  EXPECT_EQ("plain", untUserText::MessageOf(Exception("plain")));
}

}  // namespace
