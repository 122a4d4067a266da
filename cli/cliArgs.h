#pragma once
// The command line: options ("--name value", "--name=value", "-o value"),
// positional arguments, and the checks of their values. Every mistake is an
// EUsage, which the program reports with the command's usage line and exit
// status 2.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cliArgs {

// A wrong command line; the message is UTF-8.
class EUsage : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TOptionDef {
  std::string Name;        // without the dashes: "from"
  char Short = 0;          // 'o' for -o, 0 for none
  std::string Value;       // the value's name in the help ("N"); empty for a flag
  std::string Help;
};

class TParsed {
public:
  std::vector<std::string> Args;  // positional arguments in order

  bool Has(const std::string& name) const;
  // The option's value; empty when it is not given.
  std::string Value(const std::string& name) const;
  std::optional<int> Int(const std::string& name, int lo, int hi) const;

  void Set(const std::string& name, const std::string& value);

private:
  std::vector<std::pair<std::string, std::string>> FOptions;
};

// Parses tokens (the command words already taken out) against the options
// allowed; a later repetition of an option replaces the earlier value.
TParsed Parse(const std::vector<std::string>& tokens, const std::vector<TOptionDef>& defs);
// True for a token that names an option ("-5" is a number, not an option).
bool IsOption(const std::string& token);

// A decimal integer within lo..hi; what names it in the message.
int ParseInt(const std::string& text, const std::string& what, int lo, int hi);
// A baud-rate code 1..8, given as the code or as the rate in bit/s (4800).
int ParseBaud(const std::string& text, const std::string& what);
// A comma-separated list of items and ranges ("1,3,5-8"), each end parsed
// by item; the order as given, repetitions left out. Empty text is a
// mistake.
std::vector<int> ParseList(const std::string& text, const std::string& what,
                           const std::function<int(const std::string& item)>& item);
// on/off, yes/no, true/false, 1/0.
bool ParseSwitch(const std::string& text, const std::string& what);

}  // namespace cliArgs
