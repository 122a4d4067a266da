/*
 * Refuses text that Windows-1251 cannot hold before it reaches the driver, and escapes control
 * characters in text that is shown, including the refused argument quoted in that error.
 */
#include "cli/cliText.h"

#include "cli/cliArgs.h"
#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace cliText {

TBStr RegisterText(const std::string& utf8, const std::string& what) {
  std::string ansi;
  if (!TryUtf8ToAnsi(utf8, ansi))
    throw cliArgs::EUsage(what + " has characters the register cannot hold (it keeps Windows-1251): \"" +
                          Printable(utf8) + "\"");
  return TBStr(ansi);
}

std::string Printable(const std::string& utf8) {
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0;
    if (c < 0x20 || c == 0x7F) {
      shown += Format("\\x%02x", c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F
      shown += Format("\\u%04x", next);
      ++i;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace cliText
