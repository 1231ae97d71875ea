/*
 * Pins which last byte makes MessageForDisplay append a period: one above 0x2E, compared as
 * unsigned. Otherwise, the empty message included, the text comes back unchanged.
 */
#include <gtest/gtest.h>

#include "ErrorText.h"

namespace {

TEST(ErrorTextTest, AddsAPeriodOnlyAboveTheFullStop) {
  struct Case {
    const char* Message;
    const char* Shown;
  };
  // A closing parenthesis is 0x29 and a newline 0x0A, both below 0x2E, so neither gains a period.
  const Case cases[] = {
      {"Cannot open file C:\\game\\Statics0.mul", "Cannot open file C:\\game\\Statics0.mul."},
      {"Cannot open file C:\\game\\Statics0 (copy)", "Cannot open file C:\\game\\Statics0 (copy)"},
      {"Range check error", "Range check error."},
      {"Done.", "Done."},
      {"", ""},
      {"a/", "a/."},  // 0x2F is above "."
      {"a-", "a-"},   // 0x2D is below
      {"a!", "a!"},
      {"line\n", "line\n"},
      {"x9", "x9."},
      {"caf\xE9", "caf\xE9."},  // bytes of 0x80 and above compare unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(MessageForDisplay(c.Message), c.Shown) << c.Message;
}

}  // namespace
