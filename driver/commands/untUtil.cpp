/*
 * Builds the driver's small display texts, converting Russian literals from UTF-8 to 8-bit on each
 * call.
 */
#include "driver/commands/untUtil.h"

#include "driver/commands/untCUtil.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace untUtil {

std::string FormatNumberedName(int n, const std::string& name) {
  // The space fills the place of a second digit: "№ 9 Name" and "№10 Name" keep names aligned.
  const std::string format = Utf8ToAnsi(n <= 9 ? "№ %d %s" : "№%d %s");
  return Format(format.c_str(), n, name.c_str());
}

std::string BaudRateToText(int code) {
  static constexpr const char* Rates[] = {"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"};
  // Codes start at 1: code 3 gives "4800".
  if (code >= 1 && code <= 8) return Rates[code - 1];
  return Utf8ToAnsi("Недопустимое значение");
}

std::string TrimCopy(const std::string& text, std::size_t pos, std::size_t count) {
  return Trim(untCUtil::GetBytes(text, pos, count));
}

}  // namespace untUtil
