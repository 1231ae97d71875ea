/*
 * Checks that bytes turned into UTF-16 and back lose nothing. Well-formed UTF-8 becomes its
 * characters; a byte that belongs to none becomes a lone low surrogate, 0xDC00 plus the byte, so
 * 0xFC gives 0xDCFC. The table fixes exact results in both directions, the loops check only the
 * round trip, and the last test starts from text instead of bytes.
 */
#include "LosslessUtf16.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace std::string_literals;

struct MappingCase {
  const char* Name;
  std::string Bytes;
  std::u16string Text;
};

// Must stay above kMappingCases: the globals of one file are initialized in order, and the table
// copies these. One more byte makes 2,047.
const std::string k2046(2046, 'p');
const std::u16string k2046Text(2046, u'p');

const MappingCase kMappingCases[] = {
    {"Empty", "", u""},
    {"Ascii", "C:\\Games\\Statics0.mul", u"C:\\Games\\Statics0.mul"},
    {"Nul", "a\0b"s, u"a\0b"s},
    {"Utf8TwoBytes", "M\xC3\xBCll", u"M\u00FCll"},
    {"Utf8ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
    {"Utf8FourBytesIsAPair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"Utf8Largest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"Latin1Byte", "C:\\M\xFCll", u"C:\\M\xDCFCll"},
    {"LoneContinuation", "\x80", u"\xDC80"},
    {"HighestByte", "\xFF", u"\xDCFF"},
    {"CutTwoByteSequence", "a\xC3", u"a\xDCC3"},
    {"CutThreeByteSequence", "\xE2\x82z", u"\xDCE2\xDC82z"},
    {"OverlongSlash", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"OverlongThreeBytes", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"AboveUnicode", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"EscapesBetweenCharacters", "\xC3\xBC\xFC\xC3\xBC", u"\u00FC\xDCFC\u00FC"},
    // The settings read cuts at 2,047 bytes, which may split a character.
    {"CutAt2047InsideCharacter", k2046 + "\xC3", k2046Text + u"\xDCC3"},
    {"Whole2047", k2046 + "\x7F", k2046Text + u"\x7F"},
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.Name; }

class LosslessUtf16Mapping : public testing::TestWithParam<MappingCase> {};

TEST_P(LosslessUtf16Mapping, MapsBothWays) {
  const MappingCase& c = GetParam();
  EXPECT_EQ(Utf16FromBytes(c.Bytes), c.Text);
  EXPECT_EQ(BytesFromUtf16(c.Text), c.Bytes);
}

// The names become part of the test names, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LosslessUtf16Mapping, testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Whatever the bytes, they come back: every string of up to two bytes, then random ones
// that lean to the bytes of multi-byte sequences.
TEST(LosslessUtf16RoundTrip, EveryByteStringComesBack) {
  for (int a = 0; a < 256; ++a) {
    // -1 stands for no second byte, so each a gives 257 strings.
    for (int b = -1; b < 256; ++b) {
      std::string bytes(1, static_cast<char>(a));
      if (b >= 0) bytes += static_cast<char>(b);
      ASSERT_EQ(BytesFromUtf16(Utf16FromBytes(bytes)), bytes) << a << " " << b;
    }
  }
  // The fixed seed gives the same strings in every run.
  std::mt19937 random(11);
  const unsigned char kLeaning[] = {0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF,
                                    0xF0, 0xF4, 0xF5, 0xA0, 0x9F, 0x90, 0x8F};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 12, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random() % 2 ? kLeaning[random() % sizeof kLeaning] : random() % 256);
    }
    ASSERT_EQ(BytesFromUtf16(Utf16FromBytes(bytes)), bytes) << testing::PrintToString(bytes);
  }
}

// Text that no byte string gives (a lone surrogate outside the escapes) is not dropped.
TEST(LosslessUtf16RoundTrip, OtherLoneSurrogatesKeepTheirThreeByteForm) {
  EXPECT_EQ(BytesFromUtf16(u"a\xD800z"), "a\xED\xA0\x80z");
  // 0xDC7F is just below the lowest escape, 0xDC80, so it must not become the byte 0x7F. Its bits
  // 1101 110001 111111 fill the three-byte form as ED B1 BF.
  EXPECT_EQ(BytesFromUtf16(u"\xDC7F"), "\xED\xB1\xBF");
  EXPECT_EQ(BytesFromUtf16(u"\xD83D"), "\xED\xA0\xBD");
}

}  // namespace
