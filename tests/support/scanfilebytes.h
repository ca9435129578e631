// What tests need to know of a scan file's bytes: where the extension begins, that is where
// the layout an older reader reads ends (a file cut exactly there is a complete file of that
// layout), and the extension a scan without tables writes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/scanextension.h"

namespace testsupport {

template <class Bytes>
size_t ScanExtensionOffset(const Bytes& bytes) {
  const std::string marker = char(std::char_traits<char>::length(kScanExtensionMarker)) + std::string(kScanExtensionMarker);
  const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
  return at == bytes.end() ? std::string::npos : size_t(at - bytes.begin());
}

// Marker, frame version 2, the section count, then "schema" of eight bytes (a table count and
// a filtered-index count of 0), "freed-pages" and "collations" of four bytes each (a count of
// 0), "data-losses" of four (a table count of 0), "catalog-loss" of five (not stopped, no
// tables), "database-collation" of four (no collation read), where the format writes it
// "type-nullability" of four bytes (a type count of 0), "column-rules" of four bytes (a table
// count of 0), "type-bindings" of four bytes (a type count of 0), "view-indexes" of four bytes
// (a view count of 0), "module-settings" of four bytes (a module count of 0) and, in the format
// without "type-nullability", "table-types" and "table-type-collations" of four bytes each (a
// type count of 0), "identity-current" of four bytes (a table count of 0), and last the file's
// check with its four bytes still 0 (Sealed sets them).
inline std::string EmptySchemaExtension(bool withTypes = false) {
  std::string out("\x0ctarnwell-ext\x02\x00\x00\x00", 17);
  out += std::string(withTypes ? "\x0d" : "\x0e") + std::string(3, '\0');
  out += std::string("\x06schema\x08\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 19);
  out += std::string("\x0b" "freed-pages\x04\x00\x00\x00\x00\x00\x00\x00", 20);
  out += std::string("\x0a" "collations\x04\x00\x00\x00\x00\x00\x00\x00", 19);
  out += std::string("\x0b" "data-losses\x04\x00\x00\x00\x00\x00\x00\x00", 20);
  out += std::string("\x0c" "catalog-loss\x05\x00\x00\x00\x00\x00\x00\x00\x00", 22);
  out += std::string("\x12" "database-collation\x04\x00\x00\x00\x00\x00\x00\x00", 27);
  if (withTypes) out += std::string("\x10type-nullability\x04\x00\x00\x00\x00\x00\x00\x00", 25);
  out += std::string("\x0c" "column-rules\x04\x00\x00\x00\x00\x00\x00\x00", 21);
  out += std::string("\x0d" "type-bindings\x04\x00\x00\x00\x00\x00\x00\x00", 22);
  out += std::string("\x0c" "view-indexes\x04\x00\x00\x00\x00\x00\x00\x00", 21);
  out += std::string("\x0f" "module-settings\x04\x00\x00\x00\x00\x00\x00\x00", 24);
  if (!withTypes) out += std::string("\x0b" "table-types\x04\x00\x00\x00\x00\x00\x00\x00", 20);
  if (!withTypes) out += std::string("\x15" "table-type-collations\x04\x00\x00\x00\x00\x00\x00\x00", 30);
  out += std::string("\x10" "identity-current\x04\x00\x00\x00\x00\x00\x00\x00", 25);
  out += std::string("\x0a" "file-check\x04\x00\x00\x00\x00\x00\x00\x00", 19);
  return out;
}

// A whole file's bytes with its check set, as saving leaves them.
inline std::string Sealed(std::string bytes) {
  const DWORD value = ScanFileCheckValue(std::string_view(bytes).substr(0, bytes.size() - 4));
  for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + size_t(i)] = char(BYTE(value >> (8 * i)));
  return bytes;
}

}  // namespace testsupport
