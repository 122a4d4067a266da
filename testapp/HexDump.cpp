/*
 * Works out the rows, offset labels and cell texts of a hex table, and compares two dumps by size
 * before content.
 */
#include "testapp/HexDump.h"

#include "platform/SysUtils.h"

namespace HexDump {

int RowCount(std::size_t size) {
  // Rounds up: 17 bytes give 32 / 16 = 2 rows.
  const std::size_t rows = (size + BytesPerRow - 1) / BytesPerRow;
  return rows == 0 ? 1 : int(rows);
}

std::string OffsetText(std::size_t offset) { return Format("%.6zX", offset); }

std::string CellText(const std::string& data, int row, int column) {
  const std::size_t index = std::size_t(row) * BytesPerRow + std::size_t(column);
  if (row < 0 || column < 0 || column >= BytesPerRow || index >= data.size()) return {};
  // Without the cast a byte such as FF could print as FFFFFFFF.
  return Format("%.2X", static_cast<unsigned char>(data[index]));
}

TComparison Compare(const std::string& data, const std::string& file) {
  if (data.size() != file.size()) return TComparison::SizeDiffers;
  return data == file ? TComparison::Equal : TComparison::Different;
}

}  // namespace HexDump
