#pragma once

#include <string>

// Letter case as a drive that folds it compares names (exFAT, FAT, NTFS, a
// case-insensitive directory): Unicode simple case folding of each character,
// from a kept library (ICU on Linux, the system on Windows), never a table of
// our own. On Linux the characters are those the bytes encode as UTF-8, and a
// byte that is part of no UTF-8 character stays as it is; on Windows they are
// the path's characters as the system reads them. The one place that knows
// letter case for names: every comparison of names for a case-folding
// directory goes through it.
std::string FoldedCase(const std::string& name);

// Whether a and b name one entry in a directory that folds case.
bool EqualFoldingCase(const std::string& a, const std::string& b);
