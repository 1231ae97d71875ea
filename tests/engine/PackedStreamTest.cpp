// A file against what the normal form writes: the whole stream, a prefix of
// it, or anything else, for the packed data and for the normal index, read
// through the data's mapping and without it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "IndexEntries.h"
#include "PackedStream.h"
#include "support/FaultInjectionEnv.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"

namespace {

constexpr uint32_t kCount = 64;

// A pair whose packed data takes more than one piece of the comparison (a
// MiB), with a block named twice and bytes no entry names.
PairFixture LongPair() {
  PairFixture pair(kCount);
  pair.AddData("unreferenced");
  const uint32_t big = pair.AddBlock(1500000);
  const uint32_t small = pair.AddBlock(30);
  pair.SetEntry(1, small, 30);
  pair.SetEntry(2, big, 1500000);
  pair.SetEntry(5, small + 3, 20);
  pair.SetEntry(9, big + 7, 700000);
  return pair;
}

struct Case {
  const char* name;
  // The file compared, made from the normal form's bytes.
  std::string (*file)(const std::string& normal);
  StreamMatch expected;
};

const Case kCases[] = {
    {"the whole stream", [](const std::string& s) { return s; }, StreamMatch::kWhole},
    {"all but its last byte", [](const std::string& s) { return s.substr(0, s.size() - 1); },
     StreamMatch::kPrefix},
    {"its first byte", [](const std::string& s) { return s.substr(0, 1); }, StreamMatch::kPrefix},
    {"an empty file", [](const std::string&) { return std::string(); }, StreamMatch::kPrefix},
    {"one byte more", [](const std::string& s) { return s + "x"; }, StreamMatch::kOther},
    {"its last byte changed",
     [](const std::string& s) {
       std::string t = s;
       t.back() ^= 1;
       return t;
     },
     StreamMatch::kOther},
    {"a byte changed in a prefix",
     [](const std::string& s) {
       std::string t = s.substr(0, s.size() / 2);
       t[t.size() / 3] ^= 0x80;
       return t;
     },
     StreamMatch::kOther},
};

class PackedStreamTest : public ::testing::TestWithParam<Case> {
 protected:
  // The plan of pair over the data written to dir_, with the data opened through env.
  void Plan(const PairFixture& pair, Env& env) {
    WriteBytes(dir_.File("data"), pair.Data);
    data_ = env.OpenInput(dir_.File("data"));
    IndexBytes bytes = IndexBytes::ForOverwrite(pair.Index.size());
    std::memcpy(bytes.Bytes.get(), pair.Index.data(), pair.Index.size());
    plan_ = std::make_unique<NormalFormPlan>(std::move(bytes), data_->Size());
  }

  std::unique_ptr<InputFile> Compared(const std::string& bytes) {
    WriteBytes(dir_.File("compared"), bytes);
    return Env::Default().OpenInput(dir_.File("compared"));
  }

  TempDir dir_;
  std::unique_ptr<InputFile> data_;
  std::unique_ptr<NormalFormPlan> plan_;
};

TEST_P(PackedStreamTest, DataAndIndexAgainstTheNormalForm) {
  const Case& c = GetParam();
  const PairFixture pair = LongPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data, kCount);
  for (const bool mapped : {true, false}) {
    SCOPED_TRACE(mapped ? "data mapped" : "data read");
    FaultInjectionEnv env(Env::Default());
    if (!mapped) env.InjectFrom(FaultOp::kMap, 1, FaultMode::kShort);
    Plan(pair, env);
    EXPECT_EQ(MatchPackedData(*Compared(c.file(normal.Data)), *plan_, *data_), c.expected);
    EXPECT_EQ(MatchNormalIndex(*Compared(c.file(normal.Index)), *plan_), c.expected);
    data_.reset();  // before the layer it came from goes
  }
}

INSTANTIATE_TEST_SUITE_P(Files, PackedStreamTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

// A plan a copy cannot write has no packed data: nothing is a prefix of it,
// not even an empty file.
TEST_F(PackedStreamTest, NothingMatchesThePackedDataOfAPlanThatDoesNotFit) {
  PairFixture pair = LongPair();
  pair.SetEntry(11, static_cast<uint32_t>(pair.Data.size()) - 1, 2);  // one byte past the end
  Plan(pair, Env::Default());
  ASSERT_FALSE(plan_->Fits());
  EXPECT_EQ(MatchPackedData(*Compared(""), *plan_, *data_), StreamMatch::kOther);
}

}  // namespace
