#include <gtest/gtest.h>

#include "WideText.h"

namespace {

TEST(WideTextTest, EveryWideNameComesBackUnchanged) {
  const std::u16string names[] = {
      u"Statics0.mul",
      u"St\u00e4tics0.mul",
      u"\u5730\u56f3.mul",
      u"\U0001F5FA.mul",                                   // a pair of surrogates
      std::u16string{u'a', char16_t(0xD800), u'b'},        // a lone high surrogate
      std::u16string{char16_t(0xDC00), u'.'},              // a lone low surrogate
      std::u16string{char16_t(0xDC00), char16_t(0xD800)},  // low before high: two lone ones
      u"",
  };
  for (const std::u16string& name : names) {
    const std::string narrow = NarrowFromWide(name);
    EXPECT_EQ(WideFromNarrow(narrow), name) << narrow;
  }
}

TEST(WideTextTest, Utf8IsReadAsIs) {
  EXPECT_EQ(NarrowFromWide(u"St\u00e4tics0"), "St\xc3\xa4tics0");
  EXPECT_EQ(NarrowFromWide(u"\U0001F5FA"), "\xf0\x9f\x97\xba");
  EXPECT_EQ(WideFromNarrow("\xe5\x9c\xb0"), u"\u5730");
}

// Bytes that are no UTF-8 name no file on Windows; a replacement character
// would name another one.
TEST(WideTextTest, BytesThatAreNoUtf8AreRefused) {
  const char* refused[] = {
      "caf\xe9.mul",               // Latin-1
      "\xff",                      // never in UTF-8
      "\xc3",                      // cut short
      "\xc0\xae",                  // an overlong "."
      "\xe0\x80\xae",              // an overlong "." in three bytes
      "\xf4\x90\x80\x80",          // past U+10FFFF
      "\x80",                      // a continuation alone
      "\xed\xa0\xbd\xed\xb7\xba",  // a surrogate pair spelled as two: that is one character
  };
  for (const char* text : refused) EXPECT_EQ(WideFromNarrow(text), std::nullopt) << text;
}

}  // namespace
