#pragma once
// JSON texts of the emulator's files (and the client's answers file): the
// library's failures as a line and a reason, so that every reader reports
// its own errors, never the library's exceptions.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace EmuJson {

// The line (from 1) of a byte offset in text.
int LineAt(const std::string& text, std::size_t offset);

// The library's message without its "[json.exception...] " tag and its
// "parse error at line L, column C: " prefix.
std::string Reason(const nlohmann::json::exception& e);

struct TError {
  int Line = 0;
  std::string Reason;
};

// The fault a document builder is told of at a byte position of text: the
// line of the character before it, and the library's reason.
TError ErrorAt(const std::string& text, std::size_t position, const nlohmann::json::exception& e);

// Parses a whole text; false, with the line and reason of the first fault,
// when it is no JSON, a number out of range included.
bool Parse(const std::string& text, nlohmann::json& result, TError& error);

}  // namespace EmuJson
