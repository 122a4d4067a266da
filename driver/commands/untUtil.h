#pragma once
// Small text helpers shared by the driver.
#include <cstddef>
#include <string>

namespace untUtil {

// Device label: "№ %d %s" for n <= 9, "№%d %s" otherwise (8-bit).
std::string FormatNumberedName(int n, const std::string& name);
// "1200" .. "115200" for the baud-rate codes 1 to 8, otherwise
// "Недопустимое значение" (8-bit).
std::string BaudRateToText(int code);
// Up to count bytes of text from pos, without blanks and control characters
// at both ends.
std::string TrimCopy(const std::string& text, std::size_t pos, std::size_t count = std::string::npos);

}  // namespace untUtil
