// Our private-profile functions held against the platform's own (Wine's
// implementation under Wine): each reads what the other wrote, and both read
// the same value from the same file.

#include <gtest/gtest.h>

#include <string>

#include "Env.h"
#include "PrivateProfile.h"
#include "SystemProfile.h"
#include "support/TempDir.h"

namespace {

// Both implementations get this same size, so a long value is cut under the same limit: the 3000
// bytes of "cut to the buffer" don't fit in 2048.
constexpr size_t kBuffer = 2048;

// text in UTF-16LE behind its mark, as Notepad saves "Unicode".
std::string Utf16File(const std::string& ascii) {
  // For ASCII only: each byte becomes a unit with a zero high byte, so "[C" turns into FF FE 5B 00
  // 43 00.
  std::string out = "\xff\xfe";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// "<default>" comes back for a key that isn't found, which tells it from a key with an empty
// value. SystemRead passes the same text, as the two results are compared.
std::string OursRead(const std::string& section, const std::string& key, const std::string& file) {
  return ReadProfileValue(Env::Default(), section, key, "<default>", kBuffer, file);
}

std::string SystemRead(const std::string& section, const std::string& key,
                       const std::string& file) {
  return SystemProfileRead(section, key, "<default>", kBuffer, file);
}

struct ReadCase {
  const char* Name;
  std::string Content;  // the file's bytes; "<none>" for no file at all
  const char* Section;
  const char* Key;
};

// No case states an expected value: the platform's answer is the expectation. The explicit length
// 24 in "NUL in the value" counts 9 bytes for the section line, 9 for "Statics0=" and 6 for the
// rest, since a plain literal would end at its NUL. A \x escape takes in every hex digit that
// follows, so the character after it must not be one, as in "\xfcll".
const ReadCase kReadCases[] = {
    {"crlf", "[Custom]\r\nStatics0=C:\\game\\Statics0.mul\r\n", "Custom", "Statics0"},
    {"lf", "[Custom]\nStatics0=C:\\game\\Statics0.mul\n", "Custom", "Statics0"},
    {"no final line end", "[Custom]\nStatics0=v", "Custom", "Statics0"},
    {"blanks around", "[Custom]\n  Statics0 \t=  spaced value \t\n", "Custom", "Statics0"},
    {"case of names", "[cUSTOM]\nSTATICS0=x\n", "Custom", "Statics0"},
    {"double quotes", "[Custom]\nStatics0=\"quoted\"\n", "Custom", "Statics0"},
    {"single quotes", "[Custom]\nStatics0='single'\n", "Custom", "Statics0"},
    {"one quote", "[Custom]\nStatics0=\"open\n", "Custom", "Statics0"},
    {"first of two keys", "[Custom]\nStatics0=first\nStatics0=second\n", "Custom", "Statics0"},
    {"second section of a name", "[Custom]\nStaidx0=a\n[Custom]\nStatics0=b\n", "Custom",
     "Statics0"},
    {"comments", "; c\n[Custom]\n;Statics0=c\nStatics0=v\n", "Custom", "Statics0"},
    {"equals in the value", "[Custom]\nStatics0=a=b\n", "Custom", "Statics0"},
    {"blanks in the section line", "[ Custom ]\nStatics0=v\n", "Custom", "Statics0"},
    {"empty value", "[Custom]\nStatics0=\n", "Custom", "Statics0"},
    {"other section", "[Other]\nStatics0=v\n", "Custom", "Statics0"},
    {"before any section", "Statics0=v\n[Custom]\n", "Custom", "Statics0"},
    {"next section", "[Custom]\r\nStaidx0=i\r\n[Next]\r\nStatics0=w\r\n", "Custom", "Statics0"},
    {"empty file", "", "Custom", "Statics0"},
    {"no file", "<none>", "Custom", "Statics0"},
    {"byte above 0x7f", "[Custom]\nStatics0=C:\\M\xfcll\n", "Custom", "Statics0"},
    {"cut to the buffer", "[Custom]\nStatics0=" + std::string(3000, 'x') + "\n", "Custom",
     "Statics0"},
    {"key without equals", "[Custom]\nStatics0\nStatics0=later\n", "Custom", "Statics0"},
    {"UTF-8 mark", "\xef\xbb\xbf[Custom]\nStatics0=v\n", "Custom", "Statics0"},
    {"end-of-file mark after the value", "[Custom]\nStatics0=v\x1a\n", "Custom", "Statics0"},
    {"NUL in the value", std::string("[Custom]\nStatics0=ab\0cd\n", 24), "Custom", "Statics0"},
    {"UTF-16 file", Utf16File("[Custom]\r\nStatics0=wide\r\n"), "Custom", "Statics0"},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class SystemProfileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(SystemProfileReadTest, BothReadTheSameValue) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  if (c.Content != "<none>") WriteBytes(file, c.Content);
  const std::string ours = OursRead(c.Section, c.Key, file);
  const std::string system = SystemRead(c.Section, c.Key, file);
  EXPECT_EQ(ours, system);
}

INSTANTIATE_TEST_SUITE_P(Files, SystemProfileReadTest, testing::ValuesIn(kReadCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

struct WriteCase {
  const char* Name;
  std::string Content;  // "<none>" for no file
  const char* Key;
  const char* Value;
};

// The test reads back only the sections Custom and Other and the keys Statics0, Staidx0 and x. A
// case that touches another name needs it added to those loops, or a difference in it goes
// unnoticed.
const WriteCase kWriteCases[] = {
    {"new file", "<none>", "Statics0", "C:\\game\\Statics0.mul"},
    {"replaces the value", "[Custom]\r\nStatics0=old\r\nStaidx0=idx\r\n", "Statics0", "new"},
    {"adds a key", "[Custom]\nStatics0=data\n", "Staidx0", "C:\\game\\Staidx0.mul"},
    {"adds the section", "; mine\n[Other]\nStatics0=o\n", "Statics0", "v"},
    {"names in another case", "[custom]\nSTATICS0=old\n", "Statics0", "new"},
    {"blanks in the value", "[Custom]\nStatics0=old\n", "Statics0", "  v  "},
    {"quotes in the value", "[Custom]\nStatics0=old\n", "Statics0", "\"q\""},
    {"empty value", "[Custom]\nStatics0=old\n", "Statics0", ""},
    {"byte above 0x7f", "[Custom]\nStatics0=old\n", "Statics0", "C:\\M\xfcll"},
    {"keeps comments and blank lines", "; c\n\n[Custom]\n; k\nStatics0=old\n\n[Other]\nx=1\n",
     "Statics0", "new"},
    {"key without equals", "[Custom]\nStatics0\n", "Statics0", "new"},
    {"UTF-8 mark", "\xef\xbb\xbf[Custom]\nStatics0=old\n", "Statics0", "new"},
    {"UTF-16 file", Utf16File("[Custom]\r\nStatics0=old\r\nStaidx0=i\r\n"), "Statics0", "new"},
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.Name; }

class SystemProfileWriteTest : public testing::TestWithParam<WriteCase> {};

// Ours writes one file, the platform another from the same start; every key
// then reads the same from both files, through either implementation. The
// layouts may differ (ours ends the lines of a new file with LF, the
// platform's with CRLF): both read them alike.
TEST_P(SystemProfileWriteTest, EachReadsWhatTheOtherWrote) {
  const WriteCase& c = GetParam();
  TempDir dir;
  const std::string oursFile = dir.File("ours.ini"), systemFile = dir.File("system.ini");
  if (c.Content != "<none>") {
    WriteBytes(oursFile, c.Content);
    WriteBytes(systemFile, c.Content);
  }
  ASSERT_TRUE(WriteProfileValue(Env::Default(), "Custom", c.Key, c.Value, oursFile));
  ASSERT_TRUE(SystemProfileWrite("Custom", c.Key, c.Value, systemFile));

  std::string differences;
  for (const char* section : {"Custom", "Other"}) {
    for (const char* key : {"Statics0", "Staidx0", "x"}) {
      const std::string reads[] = {
          OursRead(section, key, oursFile), SystemRead(section, key, oursFile),
          OursRead(section, key, systemFile), SystemRead(section, key, systemFile)};
      for (const std::string& read : reads) {
        if (read != reads[0]) {
          differences += std::string(section) + "/" + key + ": ours of ours \"" + reads[0] +
                         "\", the platform's of ours \"" + reads[1] + "\", ours of its \"" +
                         reads[2] + "\", the platform's of its \"" + reads[3] + "\"\n";
          break;
        }
      }
    }
  }
  EXPECT_EQ(differences, "") << "ours wrote:\n"
                             << ReadBytes(oursFile) << "\nthe platform wrote:\n"
                             << ReadBytes(systemFile);
}

INSTANTIATE_TEST_SUITE_P(Files, SystemProfileWriteTest, testing::ValuesIn(kWriteCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           for (char& ch : name) {
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
