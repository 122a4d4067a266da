/*
 * Copies counted bytes into a caller's buffer, checking the room before any byte is written, so a
 * result that does not fit leaves the buffer untouched.
 */
#include "platform/RegBuffer.h"

#include <cstring>

namespace RegBuffer {

LONG HandOutName(std::string_view name, char* buffer, DWORD* length) {
  if (!buffer || !length) return ERROR_INVALID_PARAMETER;
  // A 3-character name needs a *length of 4 here, though 3 is reported back.
  if (name.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG HandOutData(std::string_view bytes, bool terminate, BYTE* data, DWORD* length) {
  const auto needed = static_cast<DWORD>(bytes.size() + (terminate ? 1 : 0));
  if (!data) {
    if (length) *length = needed;
    return ERROR_SUCCESS;
  }
  if (!length) return ERROR_INVALID_PARAMETER;
  // Read before the needed size overwrites it, which happens even when the data does not fit.
  const DWORD room = *length;
  *length = needed;
  if (room < needed) return ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  if (terminate) data[bytes.size()] = 0;
  return ERROR_SUCCESS;
}

}  // namespace RegBuffer
