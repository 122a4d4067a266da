/*
 * Parses a JSON text with the nlohmann library and reports the first fault as a line and a short
 * reason. Parse feeds the library's SAX parser into TBuilder, whose parse_error builds the error
 * through ErrorAt, LineAt and Reason.
 */
#include "emulator/EmuJson.h"

#include <algorithm>

namespace EmuJson {

namespace {

using json = nlohmann::json;

// The library's document builder, with the fault kept instead of thrown: a
// number out of range reaches a builder as a fault but no exception of the
// parse_error kind.
class TBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
public:
  // The false switches off the base class's throwing, so faults arrive through parse_error.
  TBuilder(const std::string& text, json& result, TError& error)
      : json_sax_dom_parser(result, false), FText(text), FError(error) {}

  template <class TException>
  bool parse_error(std::size_t position, const std::string&, const TException& e) {
    // Returning false after this stops the parse, so the first fault is the one kept.
    FError = ErrorAt(FText, position, e);
    return false;
  }

private:
  const std::string& FText;
  TError& FError;
};

}  // namespace

int LineAt(const std::string& text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::string Reason(const nlohmann::json::exception& e) {
  std::string reason = e.what();
  // The search starts back from the first space, so a "] " later in the message is not taken for
  // the tag's end.
  const std::size_t tag = reason.rfind("] ", reason.find(' '));
  if (reason.compare(0, 1, "[") == 0 && tag != std::string::npos) reason = reason.substr(tag + 2);
  const std::size_t column = reason.find("column ");
  const std::size_t colon = column == std::string::npos ? std::string::npos : reason.find(": ", column);
  if (colon != std::string::npos) reason = reason.substr(colon + 2);
  return reason;
}

TError ErrorAt(const std::string& text, std::size_t position, const nlohmann::json::exception& e) {
  // Position 0 is kept apart because the unsigned subtraction would wrap.
  return {LineAt(text, position > 0 ? position - 1 : 0), Reason(e)};
}

bool Parse(const std::string& text, json& result, TError& error) {
  result = json();
  TBuilder builder(text, result, error);
  if (json::sax_parse(text, &builder)) return true;
  if (error.Reason.empty()) error = {LineAt(text, text.size()), "not JSON"};
  // Drops the partly built document.
  result = json();
  return false;
}

}  // namespace EmuJson
