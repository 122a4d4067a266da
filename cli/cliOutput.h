#pragma once
// What a command shows: sections of name/value pairs and tables, printed as
// aligned UTF-8 text for people or as JSON for scripts. Both forms come from
// the same data, so a script sees exactly what a person sees.
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace cliOutput {

using Json = nlohmann::ordered_json;

// A value as text: strings as they are, Booleans "да"/"нет", fractions
// with at most 15 significant digits, null empty.
std::string ValueText(const Json& value);
// Width of a UTF-8 text in characters (code points).
std::size_t TextWidth(const std::string& utf8);

// A table cell: a value, and the text that shows it when not its own.
struct TCell {
  template <class T>
    requires std::is_constructible_v<Json, T>
  TCell(T&& value) : Value(std::forward<T>(value)) {}
  TCell(Json value, std::string text) : Value(std::move(value)), Text(std::move(text)) {}
  Json Value;
  std::optional<std::string> Text;
  std::string Shown() const { return Text ? *Text : ValueText(Value); }
};

struct TColumn {
  std::string Key;    // JSON member name
  std::string Label;  // heading in the text form (UTF-8)
};

class TSection {
public:
  TSection(std::string key, std::string title) : FKey(std::move(key)), FTitle(std::move(title)) {}

  // A name/value pair; text replaces the value's own text form ("не введен"
  // for a null). A pair without a label is for JSON only.
  TSection& Add(const std::string& key, const std::string& label, Json value,
                std::optional<std::string> text = std::nullopt);
  // Makes this a table; rows then follow with Row.
  TSection& Columns(std::vector<TColumn> columns);
  TSection& Row(std::vector<TCell> cells);

  const std::string& Key() const { return FKey; }
  bool IsTable() const { return !FColumns.empty(); }
  Json ToJson() const;
  void WriteText(std::ostream& out) const;

private:
  struct TPair {
    std::string Key, Label;
    Json Value;
    std::string Text;
  };
  std::string FKey, FTitle;
  std::vector<TPair> FPairs;
  std::vector<TColumn> FColumns;
  std::vector<std::vector<TCell>> FRows;
};

// The whole output of one command.
class TReport {
public:
  // Sections keep their addresses while more are added.
  TSection& Section(const std::string& key, const std::string& title = {});
  // One line of text after the sections (text form only: "Записано в ...").
  void Note(const std::string& utf8Line) { FNotes.push_back(utf8Line); }
  bool Empty() const { return FSections.empty() && FNotes.empty(); }
  // A command that has changed something before it fails marks its report,
  // which then shows what was done beside the failure.
  void KeepOnFailure() { FKeepOnFailure = true; }
  bool KeptOnFailure() const { return FKeepOnFailure; }

  // JSON: a single section as itself, several as an object by key.
  Json ToJson() const;
  void Write(std::ostream& out, bool json) const;

private:
  std::vector<std::unique_ptr<TSection>> FSections;
  std::vector<std::string> FNotes;
  bool FKeepOnFailure = false;
};

// Writes a file the user named (a dump, an export); a failure says why.
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace cliOutput
