/*
 * Folds names with ICU's simple mapping, one character to one, so "ß" does not match "ss". Bytes
 * outside UTF-8 are copied unchanged and so still tell names apart.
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
    if (d.Char >= 0xDC80 && d.Char <= 0xDCFF && d.Length == 1) {
      folded += rest.front();  // no character: the byte as it is
    } else {
      AppendUtf8(folded, static_cast<char32_t>(
                             u_foldCase(static_cast<UChar32>(d.Char), U_FOLD_CASE_DEFAULT)));
    }
    rest.remove_prefix(d.Length);
  }
  return folded;
}

// Identical bytes settle it without building the two folded copies.
bool EqualFoldingCase(const std::string& a, const std::string& b) {
  return a == b || FoldedCase(a) == FoldedCase(b);
}
