/*
 * Folds names one code point at a time through ICU, so that names differing only in case compare
 * equal; a byte that belongs to no character passes through unchanged.
 */
#include <unicode/uchar.h>

#include "CaseFolding.h"
#include "LosslessUtf16.h"
#include "UnicodeCoding.h"

std::string FoldedCase(const std::string& name) {
  std::string folded;
  folded.reserve(name.size());
  std::string_view rest = name;
  while (!rest.empty()) {
    const DecodedChar d = LosslessCharAt(rest);
    if (d.c >= 0xDC80 && d.c <= 0xDCFF && d.length == 1) {
      folded += rest.front();  // no character: the byte as it is
    } else {
      // One code point gives one code point here, so "ß" does not match "ss".
      AppendUtf8(folded,
                 static_cast<char32_t>(u_foldCase(static_cast<UChar32>(d.c), U_FOLD_CASE_DEFAULT)));
    }
    rest.remove_prefix(d.length);
  }
  return folded;
}

bool EqualFoldingCase(const std::string& a, const std::string& b) {
  return a == b || FoldedCase(a) == FoldedCase(b);
}
