#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "IniFile.h"
#include "Utf16Bytes.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

struct ReadCase {
  const char* Name;
  std::optional<std::string> Content;  // nothing: no file at all
  std::string Section;
  std::string Key;
  std::string Expected;
};

// Values at and above the length limit of 2047 bytes. Globals of one source file are initialized
// in order of definition, so these strings must stay above kReadCases, which joins them into its
// rows.
const std::string k2047(2047, 'p');
const std::string k3000(3000, 'q');
// One byte short of the limit, so that a two-byte character straddles it: 2046 + 2 = 2048 bytes,
// and the cut at 2047 keeps only the first byte, \xC3.
const std::string k2046(2046, 'p');
using namespace std::string_literals;

// Together the rows fix the order of the steps on a value: end at a NUL, trim blanks, remove one
// pair of quotes, cut to 2047 bytes. For example " 'ab' \0' x" becomes " 'ab' ", then "'ab'", then
// "ab". In CutAfterQuotesRemoved the quoted text has 2049 bytes; cutting first would lose the
// closing quote and leave the opening one in the value. Rows with a NUL inside need the s suffix,
// since a plain literal would end there when converted to std::string.
const ReadCase kReadCases[] = {
    {"Plain", "[Custom]\nStatics0=/data/Statics0.mul\n", "Custom", "Statics0",
     "/data/Statics0.mul"},
    {"NamesIgnoreCase", "[cUSTOM]\nSTATICS0=x\n", "Custom", "Statics0", "x"},
    {"BlanksAroundNamesAndValue", "[ Custom ]\n \t Statics0 \t= \t a b \t\n", "Custom", "Statics0",
     "a b"},
    {"TextAfterSectionBracketIgnored", "[Custom] ; paths\nStatics0=x\n", "Custom", "Statics0", "x"},
    {"DoubleQuotesRemoved", "[Custom]\nStatics0=\" a b \"\n", "Custom", "Statics0", " a b "},
    {"SingleQuotesRemoved", "[Custom]\nStatics0='a'\n", "Custom", "Statics0", "a"},
    {"OnlyOnePairRemoved", "[Custom]\nStatics0=\"\"a\"\"\n", "Custom", "Statics0", "\"a\""},
    {"UnmatchedQuotesKept", "[Custom]\nStatics0=\"a'\n", "Custom", "Statics0", "\"a'"},
    {"LeadingQuoteOnlyKept", "[Custom]\nStatics0=\"a\n", "Custom", "Statics0", "\"a"},
    {"LoneQuoteKept", "[Custom]\nStatics0=\"\n", "Custom", "Statics0", "\""},
    {"SemicolonInsideValue", "[Custom]\nStatics0=a ; b\n", "Custom", "Statics0", "a ; b"},
    {"CommentLineIsNoKey", "[Custom]\n;Statics0=x\n  ; Statics0=y\nStatics0=z\n", "Custom",
     "Statics0", "z"},
    {"SplitAtFirstEquals", "[Custom]\nx=b=c\n", "Custom", "x", "b=c"},
    {"EmptyValue", "[Custom]\nStatics0=\nStatics0=later\n", "Custom", "Statics0", ""},
    {"CrLfLines", "[Other]\r\nStatics0=o\r\n[Custom]\r\nStatics0=v\r\n", "Custom", "Statics0", "v"},
    {"CrLines", "[Other]\rStatics0=o\r[Custom]\rStatics0=v\r", "Custom", "Statics0", "v"},
    {"MixedLinesNoFinalEnd", "[Other]\nA=1\r[Custom]\r\nStatics0=v", "Custom", "Statics0", "v"},
    {"FirstDuplicateKeyWins", "[Custom]\nStatics0=first\nstatics0=second\n", "Custom", "Statics0",
     "first"},
    {"FirstDuplicateSectionWins", "[Custom]\nA=1\n[custom]\nA=2\n", "Custom", "A", "1"},
    {"LaterDuplicateSectionNotSearched", "[Custom]\nA=1\n[Custom]\nStatics0=x\n", "Custom",
     "Statics0", ""},
    {"KeyOfAnotherSection", "[Other]\nStatics0=x\n[Custom]\nStaidx0=y\n", "Custom", "Statics0", ""},
    {"KeyBeforeAnySection", "Statics0=x\n[Custom]\n", "Custom", "Statics0", ""},
    {"Value2047Whole", "[Custom]\nStatics0=" + k2047 + "\n", "Custom", "Statics0", k2047},
    {"Value3000Cut", "[Custom]\nStatics0=" + k3000 + "\n", "Custom", "Statics0",
     k3000.substr(0, 2047)},
    {"CutAfterQuotesRemoved", "[Custom]\nStatics0=\"" + k2047 + "\"\n", "Custom", "Statics0",
     k2047},
    // A character is one 8-bit unit: the cut may split a UTF-8 sequence.
    {"CutInsideUtf8Sequence", "[Custom]\nStatics0=" + k2046 + "\xC3\xA9\n", "Custom", "Statics0",
     k2046 + "\xC3"},
    {"BytesThatAreNotUtf8", "[Custom]\nStatics0=C:\\M\xFCll\xFF\n", "Custom", "Statics0",
     "C:\\M\xFCll\xFF"},
    {"Utf16File", Utf16File(u"[Custom]\r\nStatics0=C:\\M\u00FCll\r\n"), "Custom", "Statics0",
     "C:\\M\xC3\xBCll"},
    {"Utf16FileLoneSurrogateIsItsByte", Utf16File(u"[Custom]\r\nStatics0=M\xDCFCll\r\n"), "Custom",
     "Statics0", "M\xFCll"},
    {"Utf16FileOddLastByteIgnored", Utf16File(u"[Custom]\nStatics0=v\n") + "\x41", "Custom",
     "Statics0", "v"},
    {"Utf16MarkOnlyAtStart", "[Custom]\nStatics0=\xFF\xFEv\n", "Custom", "Statics0", "\xFF\xFEv"},
    {"Utf8MarkSkipped", "\xEF\xBB\xBF[Custom]\nStatics0=x\n", "Custom", "Statics0", "x"},
    {"Utf8MarkOnlyAtStart", "[Custom]\n\xEF\xBB\xBFStatics0=x\n", "Custom", "Statics0", ""},
    {"ValueEndsAtNul", "[Custom]\nStatics0=ab\0cd\n"s, "Custom", "Statics0", "ab"},
    {"BlanksBeforeNulTrimmed", "[Custom]\nStatics0= 'ab' \0' x\n"s, "Custom", "Statics0", "ab"},
    {"MoreBlanks", "[Custom]\n\v\fStatics0\x1a=\x1a\v a\tb \f\x1a\n", "Custom", "Statics0", "a\tb"},
    {"KeyLineWithoutEqualsIsEmptyKey", "[Custom]\nStatics0\nStatics0=real\n", "Custom", "Statics0",
     ""},
    {"KeyLineWithoutEqualsBlanksTrimmed", "[Custom]\n Statics0 \nStatics0=real\n", "Custom",
     "Statics0", ""},
    {"MissingFile", std::nullopt, "Custom", "Statics0", ""},
    {"EmptyFile", "", "Custom", "Statics0", ""},
    {"MissingSection", "[Other]\nStatics0=x\n", "Custom", "Statics0", ""},
    {"MissingKey", "[Custom]\nStaidx0=x\n", "Custom", "Statics0", ""},
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.Name; }

class IniRead : public testing::TestWithParam<ReadCase> {};

TEST_P(IniRead, ReadsValue) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  if (c.Content) WriteBytes(file, *c.Content);

  EXPECT_EQ(IniFile(file).ReadString(c.Section, c.Key, ""), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniRead, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A key that is present with nothing after the equals sign counts as found: its empty value is
// returned, not the default.
TEST(IniReadDefault, MissingKeyGivesDefaultAndPresentKeyDoesNot) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\nStatics0=\n");
  IniFile ini(file);
  EXPECT_EQ(ini.ReadString("Custom", "Staidx0", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadString("Custom", "Statics0", "fallback"), "");
}

// A directory under the settings name must lead to the default, not to an exception out of
// ReadString.
TEST(IniReadDefault, DirectoryInPlaceOfFileGivesDefault) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  std::filesystem::create_directory(file);
  EXPECT_EQ(IniFile(file).ReadString("Custom", "Statics0", "d"), "d");
}

}  // namespace

namespace {

// A save cut short by a power loss may leave the settings only under the pending name: they are
// read there when nothing at all is under the file's own name, and only then.
struct PendingCase {
  const char* Name;
  // Prepares dir beside the pending file (which holds Statics0=pending) and returns the
  // settings file's name.
  std::function<std::string(const TempDir&)> Prepare;
  std::string Expected;
};

// The pending file is written after prepare has run, so in every row it is there to be read, and
// only what lies under the settings name decides.
const PendingCase kPendingCases[] = {
    {"FileThereIsRead",
     [](const TempDir& dir) {
       WriteBytes(dir.File("tarnwick.ini"), "[Custom]\nStatics0=own\n");
       return dir.File("tarnwick.ini");
     },
     "own"},
    {"EmptyFileThereIsRead",
     [](const TempDir& dir) {
       // Zero bytes still count as a file being there, so the lookup finds no key and must not go
       // on to the pending file.
       WriteBytes(dir.File("tarnwick.ini"), "");
       return dir.File("tarnwick.ini");
     },
     ""},
    {"NothingThereReadsThePending", [](const TempDir& dir) { return dir.File("tarnwick.ini"); },
     "pending"},
    {"DirectoryThereReadsNothing",
     [](const TempDir& dir) {
       std::filesystem::create_directory(dir.File("tarnwick.ini"));
       return dir.File("tarnwick.ini");
     },
     ""},
#ifndef _WIN32
    // The pending file goes with the file the link names, as the save writes it.
    {"LinkToNothingReadsThePendingBesideItsTarget",
     [](const TempDir& dir) {
       std::filesystem::create_directory(dir.File("sub"));
       // The target is relative to the link's own directory, so it means sub/tarnwick.ini, which
       // does not exist. The pending name comes from that target: sub/tarnwick.ini.saving~ and not
       // sub/link.ini.saving~.
       std::filesystem::create_symlink("tarnwick.ini", dir.File("sub/link.ini"));
       return dir.File("sub/link.ini");
     },
     "pending"},
#endif
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.Name; }

class IniReadPending : public testing::TestWithParam<PendingCase> {};

TEST_P(IniReadPending, OnlyWhenNothingIsUnderTheName) {
  TempDir dir;
  const std::string file = GetParam().Prepare(dir);
  const std::string pendingDir = std::string(GetParam().Name).starts_with("Link") ? "/sub/" : "/";
  WriteBytes(dir.Path() + pendingDir + "tarnwick.ini.saving~", "[Custom]\nStatics0=pending\n");
  EXPECT_EQ(IniFile(file).ReadString("Custom", "Statics0", ""), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniReadPending, testing::ValuesIn(kPendingCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A file that is there but cannot be read is no reason to read the pending one.
TEST(IniReadPending, NotWhenTheFileCannotBeRead) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, "[Custom]\nStatics0=own\n");
  // Both files hold the key with different values, and the default is a third one, so the result
  // shows which source was used.
  WriteBytes(file + ".saving~", "[Custom]\nStatics0=pending\n");
  FaultInjectionEnv env(Env::Default());
  env.InjectFrom(FaultOp::kReadWhole, 1);
  EXPECT_EQ(IniFile(file, env).ReadString("Custom", "Statics0", "default"), "default");
  // Proves that the read went through env and was made to fail; without it, a default returned for
  // some other reason would pass too.
  EXPECT_GE(env.FaultsFired(), 1);
}

// A read takes no lock: another program's save that moves the settings between the read's look
// and its read of the name it found is met by a look again, which finds them where the save put
// them. Each row starts where a save (or a cut inside one) left the names, and the other save
// takes its next steps just before the read.
struct MovedCase {
  const char* Name;
  std::function<void(const std::string& file)> Before;  // the names as the read's look finds them
  std::function<void(const std::string& file)> Save;    // the other save's steps
};

const MovedCase kMovedCases[] = {
    // Between renaming the old file aside and the new one in: the look finds the pending
    // file, which then takes the name.
    {"PendingRenamedIn",
     [](const std::string& file) {
       WriteBytes(file + ".saving~", "[Custom]\nStatics0=new\n");
       WriteBytes(file + ".old~", "[Custom]\nStatics0=old\n");
     },
     [](const std::string& file) {
       std::filesystem::rename(file + ".saving~", file);
       std::filesystem::remove(file + ".old~");
     }},
    // After a cut that left only the aside file: the look finds it, and a save makes the name
    // anew and removes it.
    {"AsideReplacedByANewFile",
     [](const std::string& file) { WriteBytes(file + ".old~", "[Custom]\nStatics0=old\n"); },
     [](const std::string& file) {
       WriteBytes(file, "[Custom]\nStatics0=new\n");
       std::filesystem::remove(file + ".old~");
     }},
};

class IniReadDuringASave : public testing::TestWithParam<MovedCase> {};

TEST_P(IniReadDuringASave, LooksAgainWhereTheSettingsMoved) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  GetParam().Before(file);
  FaultInjectionEnv env(Env::Default());
  env.Before(FaultOp::kReadWhole, 1, [&] { GetParam().Save(file); });
  EXPECT_EQ(IniFile(file, env).ReadString("Custom", "Statics0", "default"), "new");
}

INSTANTIATE_TEST_SUITE_P(Cases, IniReadDuringASave, testing::ValuesIn(kMovedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
