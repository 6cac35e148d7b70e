// SPDX-License-Identifier: MIT
// The file names of Windows (mapfile/file_name_rules.h). NTFS and FAT keep the
// case of a name as it was written but find it in any case: they compare
// names after mapping every UTF-16 unit to its upper case, which
// CompareStringOrdinal does when told to ignore case (no locale's rules, no
// folding of one character into two). Either separator is taken, and '\' is
// the one the system writes.
#include "mapfile/file_name_rules.h"

#include <windows.h>

#include <optional>
#include <string>

#include "mapfile/windows/windows_text.h"

namespace fs2edit {

namespace {

// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, minus CSTR_EQUAL.
int compareNames(std::string_view a, std::string_view b) {
  const std::optional<std::wstring> wideA = utf16Of(a, InvalidUtf8::Refuse);
  const std::optional<std::wstring> wideB = utf16Of(b, InvalidUtf8::Refuse);
  if (wideA && wideB) {
    const int order = ::CompareStringOrdinal(wideA->data(), static_cast<int>(wideA->size()), wideB->data(),
                                             static_cast<int>(wideB->size()), TRUE);
    if (order != 0) return order - CSTR_EQUAL;
  }
  return a.compare(b);
}

}  // namespace

bool sameFileName(std::string_view a, std::string_view b) { return compareNames(a, b) == 0; }

bool FileNameOrder::operator()(std::string_view a, std::string_view b) const {
  return compareNames(a, b) < 0;
}

std::string_view pathSeparators() { return "\\/"; }

}  // namespace fs2edit
