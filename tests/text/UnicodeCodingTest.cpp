// The one UTF-8 and UTF-16 decoder both text mappings read with: each form at its lowest and
// highest code point, each way a sequence can be broken, and the one place where the two
// mappings part (the three-byte form of a surrogate).

#include "UnicodeCoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Utf8Case {
  std::string Bytes;
  char32_t C;              // 0 where no character is read
  size_t Length;           // 0: the front holds no character
  bool Surrogate = false;  // read only when surrogates are accepted
};

const Utf8Case kUtf8Cases[] = {
    {"\0"s, 0x00, 1},
    {"\x7F", 0x7F, 1},
    {"\xC2\x80", 0x80, 2},
    {"\xDF\xBF", 0x7FF, 2},
    {"\xE0\xA0\x80", 0x800, 3},
    {"\xEF\xBF\xBF", 0xFFFF, 3},
    {"\xF0\x90\x80\x80", 0x10000, 4},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    {"az", 'a', 1},  // only the front is read
    {"\xC3\xA4z", 0xE4, 2},
    {"\x80", 0, 0},              // a continuation alone
    {"\xC1\xBF", 0, 0},          // an overlong U+007F
    {"\xE0\x9F\xBF", 0, 0},      // an overlong U+07FF
    {"\xF0\x8F\xBF\xBF", 0, 0},  // an overlong U+FFFF
    {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
    {"\xF5\x80\x80\x80", 0, 0},  // a lead byte no code point has
    {"\xFF", 0, 0},
    {"\xE2\x82", 0, 0},      // cut short
    {"\xE2\x28\xAC", 0, 0},  // broken by a byte that is no continuation
    {"\xF0\x9F\x98", 0, 0},
    {"\xED\xA0\x80", 0xD800, 3, true},  // the lowest surrogate
    {"\xED\xBF\xBF", 0xDFFF, 3, true},  // the highest
    {"\xED\xB2\x80", 0xDC80, 3, true},  // the escape of the byte 0x80, spelled out
    {"\xED\x9F\xBF", 0xD7FF, 3},        // just below them: an ordinary character
};

TEST(UnicodeCodingTest, DecodeUtf8ReadsEachFormAndRefusesEachBrokenOne) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    const DecodedChar accepted = DecodeUtf8(c.Bytes, EncodedSurrogates::kAccepted);
    EXPECT_EQ(accepted.Length, c.Length);
    if (c.Length > 0) {
      EXPECT_EQ(accepted.Char, c.C);
    }
    const DecodedChar refused = DecodeUtf8(c.Bytes, EncodedSurrogates::kRefused);
    EXPECT_EQ(refused.Length, c.Surrogate ? 0 : c.Length);
    if (refused.Length > 0) {
      EXPECT_EQ(refused.Char, c.C);
    }
  }
}

TEST(UnicodeCodingTest, DecodeUtf16PairsOnlyAHighSurrogateBeforeALowOne) {
  struct Case {
    std::u16string Units;
    char32_t C;
    size_t Length;
  };
  const Case cases[] = {
      {u"a", 'a', 1},
      {u"\U00010000", 0x10000, 2},
      {u"\U0010FFFF", 0x10FFFF, 2},
      {{char16_t(0xD800)}, 0xD800, 1},                    // a high one at the end
      {{char16_t(0xDBFF), u'a'}, 0xDBFF, 1},              // a high one before no low one
      {{char16_t(0xDC00), char16_t(0xD800)}, 0xDC00, 1},  // low before high
      {{char16_t(0xD800), char16_t(0xD800)}, 0xD800, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Units));
    const DecodedChar d = DecodeUtf16(c.Units);
    EXPECT_EQ(d.Char, c.C);
    EXPECT_EQ(d.Length, c.Length);
  }
}

}  // namespace
