/*
 * Compares names by their upper-case form, mapped in UTF-16 and converted back. A name that cannot
 * be converted or mapped comes back unchanged, so folding never fails.
 */
#include "CaseFolding.h"
#include "WideText.h"
#include "api_windows.h"

// The system's own mapping, invariant of the user's language, as the file
// systems compare names.
std::string FoldedCase(const std::string& name) {
  const std::optional<std::u16string> wide = WideFromNarrow(name);
  // LCMapStringEx rejects a source length of 0.
  if (!wide || wide->empty()) return name;
  std::wstring upper(wide->size(), L'\0');
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE,
                                reinterpret_cast<const wchar_t*>(wide->data()),
                                static_cast<int>(wide->size()), upper.data(),
                                static_cast<int>(upper.size()), nullptr, nullptr, 0);
  if (n <= 0) return name;
  // With an explicit source length no terminator is written, so n counts just the mapped units.
  upper.resize(static_cast<size_t>(n));
  return NarrowFromWide(std::u16string(upper.begin(), upper.end()));
}

bool EqualFoldingCase(const std::string& a, const std::string& b) {
  return a == b || FoldedCase(a) == FoldedCase(b);
}
