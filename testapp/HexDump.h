#pragma once
// The hex table of dump bytes, 16 to a row, and the byte-for-byte
// comparison of two dumps.
#include <cstddef>
#include <string>

namespace HexDump {

constexpr int BytesPerRow = 16;

// Data rows for size bytes: one per 16 started, at least one.
int RowCount(std::size_t size);
// The offset of a row as at least six upper-case hex digits.
std::string OffsetText(std::size_t offset);
// The byte of data row row (from 0) and column column (0 to 15) as two
// upper-case hex digits; empty where the data has no byte.
std::string CellText(const std::string& data, int row, int column);

enum class TComparison { Equal, Different, SizeDiffers };
TComparison Compare(const std::string& data, const std::string& file);

}  // namespace HexDump
