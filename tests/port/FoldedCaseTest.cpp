// Names compared as a drive that folds letter case compares them: letters
// beyond ASCII fold too, other characters and bytes that are no UTF-8 stay
// apart.

#include <gtest/gtest.h>

#include "CaseFolding.h"

namespace {

TEST(FoldedCaseTest, NamesAreEqualExactlyWhenTheirLettersFoldAlike) {
  struct Case {
    const char* A;
    const char* B;
    bool Equal;
  };
  const Case cases[] = {
      {"Statics0.mul", "STATICS0.MUL", true},
      {"St\xc3\xa4idx0.org", "ST\xc3\x84IDX0.ORG", true},              // a-umlaut, both cases
      {"\xce\xa3\xce\xa4\xce\x91", "\xcf\x83\xcf\x84\xce\xb1", true},  // Greek capitals, small
      {"St\xc3\xa4idx0.org", "Staidx0.org", false},                    // a-umlaut is no a
      {"Statics0.mul", "Statics0.mux", false},
      // A byte that is part of no UTF-8 character (Windows-1252's a-umlaut) is kept as it is.
      {"St\xe4idx0.org", "ST\xc4IDX0.ORG", false},
      {"St\xe4idx0.org", "ST\xe4IDX0.ORG", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.A) + " " + c.B);
#ifdef _WIN32
    // The system reads bytes that are no UTF-8 by its own rules; only UTF-8 rows hold there.
    if (std::string(c.A).find('\xe4') != std::string::npos) continue;
#endif
    EXPECT_EQ(EqualFoldingCase(c.A, c.B), c.Equal);
  }
}

}  // namespace
