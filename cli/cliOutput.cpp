/*
 * Collects what a command has to show and writes it out once, as aligned text or as JSON. Sections
 * keep each value as Json, and a pair also gets its text when it is added, while cells are turned
 * into text only when the table is printed. A table needs its columns before its rows, since a row
 * is fitted to the column count on entry. Write chooses one form for the whole report.
 * WriteFileBytes stands apart and puts raw bytes into a named file.
 */
#include "cli/cliOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "cli/cliSystem.h"
#include "cli/cliText.h"

namespace cliOutput {

namespace {

// Counts characters, not bytes as std::setw would, so Cyrillic columns line up. Text wider than
// width gets no fill: the unsigned difference would wrap to a huge number.
void Pad(std::ostream& out, const std::string& text, std::size_t width, bool right) {
  const std::size_t w = TextWidth(text);
  const std::string fill(width > w ? width - w : 0, ' ');
  if (right)
    out << fill << text;
  else
    out << text << fill;
}

}  // namespace

std::string ValueText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "да" : "нет";
  if (value.is_number_float()) {
    char text[32];
    // Hides the binary tail of a double: 0.1 + 0.2 shows as 0.3, not 0.30000000000000004.
    std::snprintf(text, sizeof text, "%.15g", value.get<double>());
    return text;
  }
  return value.dump();
}

std::size_t TextWidth(const std::string& utf8) {
  // Skips continuation bytes (10xxxxxx), so "да" is 4 bytes but 2 characters.
  return static_cast<std::size_t>(std::count_if(
      utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TSection& TSection::Add(const std::string& key, const std::string& label, Json value,
                        std::optional<std::string> text) {
  // Made before value is moved into the pair below.
  std::string shown = text ? *text : ValueText(value);
  FPairs.push_back({key, label, std::move(value), std::move(shown)});
  return *this;
}

TSection& TSection::Columns(std::vector<TColumn> columns) {
  FColumns = std::move(columns);
  return *this;
}

TSection& TSection::Row(std::vector<TCell> cells) {
  // Short rows are filled with null cells, which print empty, and long ones are cut, so the
  // writers can index any row by column.
  cells.resize(FColumns.size(), TCell(nullptr));
  FRows.push_back(std::move(cells));
  return *this;
}

Json TSection::ToJson() const {
  if (IsTable()) {
    Json rows = Json::array();
    for (const std::vector<TCell>& cells : FRows) {
      Json row = Json::object();
      for (std::size_t i = 0; i < FColumns.size(); ++i) row[FColumns[i].Key] = cells[i].Value;
      rows.push_back(std::move(row));
    }
    return rows;
  }
  Json object = Json::object();
  for (const TPair& pair : FPairs) object[pair.Key] = pair.Value;
  return object;
}

void TSection::WriteText(std::ostream& out) const {
  if (!FTitle.empty()) out << FTitle << '\n';
  if (IsTable()) {
    // Each cell as printed, made once for the widths and the lines.
    std::vector<std::vector<std::string>> shown;
    shown.reserve(FRows.size());
    for (const std::vector<TCell>& cells : FRows) {
      std::vector<std::string>& texts = shown.emplace_back();
      texts.reserve(cells.size());
      for (const TCell& cell : cells) texts.push_back(cliText::Printable(cell.Shown()));
    }
    std::vector<std::size_t> widths;
    // A column is right-aligned, heading included, as long as its cells are all numbers or null;
    // one other value turns it left.
    std::vector<bool> numeric(FColumns.size(), true);
    for (std::size_t i = 0; i < FColumns.size(); ++i) {
      std::size_t w = TextWidth(FColumns[i].Label);
      for (std::size_t r = 0; r < FRows.size(); ++r) {
        w = std::max(w, TextWidth(shown[r][i]));
        if (!FRows[r][i].Value.is_number() && !FRows[r][i].Value.is_null()) numeric[i] = false;
      }
      widths.push_back(w);
    }
    auto line = [&](auto cellText) {
      std::ostringstream text;
      for (std::size_t i = 0; i < FColumns.size(); ++i) {
        if (i) text << "  ";
        Pad(text, cellText(i), widths[i], numeric[i]);
      }
      // No trailing blanks, also where the last columns are empty.
      std::string row = text.str();
      // For a row of blanks only, npos + 1 is 0 and the whole row goes.
      row.erase(row.find_last_not_of(' ') + 1);
      out << row << '\n';
    };
    line([&](std::size_t i) { return FColumns[i].Label; });
    for (const std::vector<std::string>& texts : shown) line([&](std::size_t i) { return texts[i]; });
    return;
  }
  std::size_t width = 0;
  for (const TPair& pair : FPairs) width = std::max(width, TextWidth(pair.Label));
  for (const TPair& pair : FPairs) {
    if (pair.Label.empty()) continue;
    Pad(out, pair.Label, width, false);
    out << " : " << cliText::Printable(pair.Text) << '\n';
  }
}

TSection& TReport::Section(const std::string& key, const std::string& title) {
  FSections.push_back(std::make_unique<TSection>(key, title));
  return *FSections.back();
}

Json TReport::ToJson() const {
  // Adding a second section to a command changes the shape of its JSON: the first one moves under
  // its key.
  if (FSections.size() == 1) return FSections.front()->ToJson();
  Json object = Json::object();
  for (const auto& section : FSections) object[section->Key()] = section->ToJson();
  return object;
}

void TReport::Write(std::ostream& out, bool json) const {
  if (json) {
    // Bytes that are not valid UTF-8 become U+FFFD instead of making dump throw. Notes do not
    // appear in this form.
    if (!FSections.empty()) out << ToJson().dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    return;
  }
  for (std::size_t i = 0; i < FSections.size(); ++i) {
    if (i) out << '\n';
    FSections[i]->WriteText(out);
  }
  for (const std::string& note : FNotes) out << note << '\n';
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  auto failed = [&] { return std::runtime_error("cannot write " + path + ": " + std::strerror(errno)); };
  // Cleared so that a failure is not explained by the error of some earlier call.
  errno = 0;
  std::ofstream file(cliSystem::FilePath(path), std::ios::binary | std::ios::trunc);
  if (!file) throw failed();
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing writes out what is still buffered, so a full disk may show only now; the check has to
  // follow.
  file.close();
  if (!file) throw failed();
}

}  // namespace cliOutput
