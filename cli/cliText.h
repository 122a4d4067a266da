#pragma once
// Text between the command line, the register and the terminal: the register
// holds Windows-1251, the command line and the terminal speak UTF-8.
#include <string>

#include "platform/OleAuto.h"

namespace cliText {

// The argument as the driver's text, refused (a usage error, exit status 2)
// when a character of it has no Windows-1251 byte: the register would store
// a '?' in its place. what names the argument in the message.
TBStr RegisterText(const std::string& utf8, const std::string& what);

// The text as the terminal may show it: control characters, which could
// move the cursor or change the terminal's state, as \xNN (C1 ones as
// \uNNNN); everything else as it is.
std::string Printable(const std::string& utf8);

}  // namespace cliText
