/*
 * Sorts the tokens in one pass into positional arguments and options, then converts text values on
 * demand. Parse stores each option under its long name, whichever spelling was typed, and checks
 * only that it is known and has or lacks a value. Ranges and formats are checked later, when a
 * caller asks TParsed::Int or hands the text to one of the converters.
 */
#include "cli/cliArgs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace cliArgs {

namespace {

// The result points into defs, so it is valid only while that vector lives unchanged.
const TOptionDef* FindLong(const std::vector<TOptionDef>& defs, const std::string& name) {
  auto it = std::find_if(defs.begin(), defs.end(), [&](const TOptionDef& s) { return s.Name == name; });
  return it == defs.end() ? nullptr : &*it;
}

const TOptionDef* FindShort(const std::vector<TOptionDef>& defs, char c) {
  auto it = std::find_if(defs.begin(), defs.end(), [&](const TOptionDef& s) { return s.Short == c; });
  return it == defs.end() ? nullptr : &*it;
}

std::string Lower(std::string text) {
  // tolower is undefined for negative values, so each byte passes through unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool TParsed::Has(const std::string& name) const {
  return std::any_of(FOptions.begin(), FOptions.end(), [&](const auto& o) { return o.first == name; });
}

std::string TParsed::Value(const std::string& name) const {
  for (const auto& [key, value] : FOptions)
    if (key == name) return value;
  return {};
}

// Only an absent option gives nullopt; one given with empty text, as in "--port=", still goes to
// ParseInt and throws.
std::optional<int> TParsed::Int(const std::string& name, int lo, int hi) const {
  if (!Has(name)) return std::nullopt;
  return ParseInt(Value(name), "--" + name, lo, hi);
}

// Replacing in place keeps one entry per name. Value returns the first match and would otherwise
// give the oldest text.
void TParsed::Set(const std::string& name, const std::string& value) {
  for (auto& option : FOptions)
    if (option.first == name) {
      option.second = value;
      return;
    }
  FOptions.emplace_back(name, value);
}

bool IsOption(const std::string& token) {
  // A lone "-" is a positional argument; "--" passes as an option, and Parse handles it before any
  // lookup.
  return token.size() > 1 && token[0] == '-' && !std::isdigit(static_cast<unsigned char>(token[1]));
}

TParsed Parse(const std::vector<std::string>& tokens, const std::vector<TOptionDef>& defs) {
  TParsed parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (optionsEnded || !IsOption(token)) {
      parsed.Args.push_back(token);
      continue;
    }
    if (token == "--") {
      optionsEnded = true;
      continue;
    }
    const TOptionDef* def = nullptr;
    std::optional<std::string> inlineValue;
    std::string shown = token;
    if (token.rfind("--", 0) == 0) {
      std::string name = token.substr(2);
      // Only the first '=' splits: "--set=2:3=5" gives the name "set" and the value "2:3=5".
      if (const std::size_t eq = name.find('='); eq != std::string::npos) {
        inlineValue = name.substr(eq + 1);
        name.resize(eq);
        shown = "--" + name;
      }
      def = FindLong(defs, name);
    } else if (token.size() == 2) {
      // A short option is exactly a dash and one character. "-oFILE" finds no definition and ends
      // as an unknown option.
      def = FindShort(defs, token[1]);
    }
    if (!def) throw EUsage("unknown option " + shown);
    if (def->Value.empty()) {
      if (inlineValue) throw EUsage(shown + " takes no value");
      parsed.Set(def->Name, {});
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= tokens.size()) throw EUsage(shown + " needs a value " + def->Value);
      // The next token is taken whatever it looks like, so a value may begin with a dash; ++i
      // keeps the loop from reading it again.
      inlineValue = tokens[++i];
    }
    parsed.Set(def->Name, *inlineValue);
  }
  return parsed;
}

namespace {

// A decimal number and nothing else: no blanks before or after it.
std::optional<long long> WholeNumber(const std::string& text) {
  // strtoll would skip leading blanks and turn empty text into 0, so both are refused here;
  // anything after the digits is caught by the test of *end.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

int ParseInt(const std::string& text, const std::string& what, int lo, int hi) {
  const std::optional<long long> value = WholeNumber(text);
  if (!value || *value < lo || *value > hi)
    throw EUsage(what + " must be a whole number from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ", not \"" + text + "\"");
  return static_cast<int>(*value);
}

int ParseBaud(const std::string& text, const std::string& what) {
  static const int Rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  if (const std::optional<long long> value = WholeNumber(text)) {
    // Codes and rates cannot be confused, since the smallest rate is 1200. The text 4800 matches
    // Rates[2] and so returns code 3.
    if (*value >= 1 && *value <= 8) return static_cast<int>(*value);
    for (int code = 1; code <= 8; ++code)
      if (Rates[code - 1] == *value) return code;
  }
  throw EUsage(what + " must be a baud-rate code 1..8 or a rate from 1200 to 115200, not \"" + text + "\"");
}

std::vector<int> ParseList(const std::string& text, const std::string& what,
                           const std::function<int(const std::string& item)>& item) {
  std::vector<int> values;
  auto add = [&](int value) {
    if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
  };
  std::size_t start = 0;
  // The <= lets an empty last part be seen: for "1,3," start becomes 4, the text's size, and the
  // empty part throws. Empty text fails the same way.
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part.empty()) throw EUsage(what + " is a list like 1,3,5-8, not \"" + text + "\"");
    // A dash after the first character parts a range ("-5" is no range).
    const std::size_t dash = part.find('-', 1);
    if (dash == std::string::npos) {
      add(item(part));
    } else {
      // Both ends are converted before they are compared, so with ParseBaud as item "1200-4800"
      // gives the codes 1, 2 and 3.
      const int first = item(part.substr(0, dash)), last = item(part.substr(dash + 1));
      if (first > last) throw EUsage(what + ": the range " + part + " runs backwards");
      for (int value = first; value <= last; ++value) add(value);
    }
    start = end + 1;
  }
  return values;
}

bool ParseSwitch(const std::string& text, const std::string& what) {
  const std::string v = Lower(text);
  if (v == "on" || v == "yes" || v == "true" || v == "1") return true;
  if (v == "off" || v == "no" || v == "false" || v == "0") return false;
  throw EUsage(what + " must be on or off, not \"" + text + "\"");
}

}  // namespace cliArgs
