// What the recovery makes of the files under the six names of a pair (the
// inputs, their work names, their swap names): every layout a run leaves is
// recognised and finished, and every other way of putting an old pair and its
// normal form under those names (a user's copies, an older backup, a pair in
// normal form beside copies of itself) is no interrupted Fix: a Fix then
// destroys nothing it did not make. Real files in a directory of their own.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Exception.h"
#include "InterruptedFix.h"
#include "RefusalSteps.h"
#include "Restructure.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

using State = InterruptedFix::State;

// A short index keeps the table fast; every rule is the same at any count.
constexpr uint32_t kEntries = 64;

enum Place { kIn, kWork, kSwap, kGone };

const char* const kDataNames[] = {"Statics0.mul", "Statics0.org", "Statics0.org.swap"};
const char* const kIndexNames[] = {"Staidx0.mul", "Staidx0.org", "Staidx0.org.swap"};

struct Layout {
  Place oldData, newData, oldIndex, newIndex;
};

std::string Describe(const Layout& l) {
  const char* place[] = {"in", "work", "swap", "gone"};
  return std::string("old data ") + place[l.oldData] + ", new data " + place[l.newData] +
         ", old index " + place[l.oldIndex] + ", new index " + place[l.newIndex];
}

bool operator==(const Layout& a, const Layout& b) {
  return a.oldData == b.oldData && a.newData == b.newData && a.oldIndex == b.oldIndex &&
         a.newIndex == b.newIndex;
}

// Every layout a run leaves between two of its steps, and what it is.
struct RunLeft {
  const char* step;
  Layout at;
  State found;
};
const RunLeft kRunLeft[] = {
    {"copied, not yet swapped", {kIn, kWork, kIn, kWork}, State::kNone},
    {"data exchanged", {kWork, kIn, kIn, kWork}, State::kHalfReplaced},
    {"both exchanged", {kWork, kIn, kWork, kIn}, State::kOldPairLeft},
    {"old data removed", {kGone, kIn, kWork, kIn}, State::kOldPairLeft},
    {"old data to its swap name", {kSwap, kWork, kIn, kWork}, State::kHalfReplaced},
    {"new data in", {kSwap, kIn, kIn, kWork}, State::kHalfReplaced},
    {"old index to its swap name", {kWork, kIn, kSwap, kWork}, State::kHalfReplaced},
    {"new index in", {kWork, kIn, kSwap, kIn}, State::kOldPairLeft},
    {"undoing the data: new data to its swap name",
     {kWork, kSwap, kIn, kWork},
     State::kHalfReplaced},
    {"undoing the data: old data back", {kIn, kSwap, kIn, kWork}, State::kHalfReplaced},
    {"undoing the index: new index to its swap name",
     {kWork, kIn, kWork, kSwap},
     State::kHalfReplaced},
    {"undoing the index: old index back", {kWork, kIn, kIn, kSwap}, State::kHalfReplaced},
};

class RecoveryLayoutTest : public PairTest {
 protected:
  RecoveryLayoutTest()
      : old_(OldPair()), new_(ExpectedNormalForm(old_.Index, old_.Data, kEntries)) {
    paths_ = {dir_.File(kDataNames[0]), dir_.File(kIndexNames[0])};
  }

  static PairFixture OldPair() {
    PairFixture pair(kEntries);
    pair.AddData("unreferenced");
    const uint32_t a = pair.AddBlock(21);
    const uint32_t b = pair.AddBlock(700);
    pair.SetEntry(0, b, 700);
    pair.SetEntry(1, a, 21);
    pair.SetEntry(5, a, 21);
    pair.SetEntry(kEntries - 1, a + 7, 14);
    return pair;
  }

  void Clear() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove_all(entry.path());
    }
  }

  // Puts each file of both pairs where the layout says.
  void Put(const Layout& l, const std::string& oldData, const std::string& newData,
           const std::string& oldIndex, const std::string& newIndex) {
    Clear();
    if (l.oldData != kGone) WriteBytes(dir_.File(kDataNames[l.oldData]), oldData);
    if (l.newData != kGone) WriteBytes(dir_.File(kDataNames[l.newData]), newData);
    if (l.oldIndex != kGone) WriteBytes(dir_.File(kIndexNames[l.oldIndex]), oldIndex);
    if (l.newIndex != kGone) WriteBytes(dir_.File(kIndexNames[l.newIndex]), newIndex);
  }
  void Put(const Layout& l) { Put(l, old_.Data, new_.Data, old_.Index, new_.Index); }

  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      files[entry.path().filename().string()] = ReadBytes(entry.path().string());
    }
    return files;
  }

  // The message of the Fix, or "" after "Ready".
  std::string Fix() {
    RecordingObserver observer;
    try {
      Restructure(paths_, observer, Env::Default(), kEntries);
    } catch (const Exception& e) {
      return e.Message();
    }
    return observer.LastStatus() == "Ready" ? "" : "no Ready: " + observer.LastStatus();
  }

  PairFixture old_;
  NormalPair new_;
  StaticsPaths paths_;
};

TEST_F(RecoveryLayoutTest, EveryLayoutARunLeavesIsFinished) {
  for (const RunLeft& c : kRunLeft) {
    SCOPED_TRACE(c.step);
    Put(c.at);

    EXPECT_EQ(FindInterruptedFix(paths_, Env::Default(), kEntries).Found, c.found);
    EXPECT_EQ(Fix(), "");

    const std::map<std::string, std::string> expected = {{kDataNames[0], new_.Data},
                                                         {kIndexNames[0], new_.Index}};
    EXPECT_TRUE(Files() == expected);
  }
}

// A run stopped after both swaps may not have synced the directory: the old
// pair goes only once the new names are durable, so a failing sync keeps it.
TEST_F(RecoveryLayoutTest, OldPairLeftIsKeptWhenTheDirectoryCannotBeSynced) {
  for (const RunLeft& c : kRunLeft) {
    if (c.found != State::kOldPairLeft) continue;
    SCOPED_TRACE(c.step);
    Put(c.at);
    const std::map<std::string, std::string> before = Files();
    FaultInjectionEnv env(Env::Default());
    env.Inject(FaultOp::kSyncDir, 1);
    RecordingObserver observer;

    EXPECT_THROW(FinishInterruptedFix(paths_, observer, env, kEntries), DirectoryWriteError);
    EXPECT_TRUE(Files() == before);
    EXPECT_EQ(Fix(), "");  // the next Fix finishes it
  }
}

// Every other way of putting the old pair and its normal form under the six
// names. None is an interrupted Fix; whatever the Fix then does, every file
// under a work or swap name keeps its bytes somewhere, and a refused Fix
// leaves the inputs as they were.
TEST_F(RecoveryLayoutTest, NoOtherLayoutIsTakenForOne) {
  int tried = 0;
  for (Place od : {kIn, kWork, kSwap, kGone}) {
    for (Place nd : {kIn, kWork, kSwap, kGone}) {
      for (Place oi : {kIn, kWork, kSwap, kGone}) {
        for (Place ni : {kIn, kWork, kSwap, kGone}) {
          const Layout l{od, nd, oi, ni};
          if ((od == nd && od != kGone) || (oi == ni && oi != kGone)) continue;
          bool runLeaves = false;
          for (const RunLeft& c : kRunLeft) runLeaves = runLeaves || c.at == l;
          if (runLeaves) continue;
          SCOPED_TRACE(Describe(l));
          ++tried;
          Put(l);
          const std::map<std::string, std::string> before = Files();

          EXPECT_EQ(FindInterruptedFix(paths_, Env::Default(), kEntries).Found, State::kNone);
          const std::string message = Fix();

          const std::map<std::string, std::string> after = Files();
          for (const auto& [name, bytes] : before) {
            if (name == kDataNames[0] || name == kIndexNames[0]) continue;
            bool kept = false;
            for (const auto& [_, now] : after) kept = kept || now == bytes;
            EXPECT_TRUE(kept) << name << " lost; the Fix said: " << message;
          }
          if (!message.empty()) {
            for (const char* input : {kDataNames[0], kIndexNames[0]}) {
              EXPECT_EQ(before.count(input), after.count(input)) << input;
              if (before.count(input) && after.count(input)) {
                EXPECT_TRUE(before.at(input) == after.at(input)) << input;
              }
            }
          }
        }
      }
    }
  }
  std::printf("%d layouts no run leaves tried\n", tried);
  RecordProperty("Impostors", tried);
}

// The impostors found in the field, each with its verdict and the files
// afterwards.
TEST_F(RecoveryLayoutTest, ImpostorsFromTheFieldAreKept) {
  // The trap: the current index already packed over the first bytes of its
  // data, an older pair under the work names whose index names the same
  // block lengths, the older data being the current data's blocks under it.
  PairFixture current(kEntries);
  current.AddData("head of the current data, which the packed index names");
  PairFixture older(kEntries);
  const uint32_t a = current.AddBlock(40), b = current.AddBlock(25);
  older.SetEntry(0, b, 25);
  older.SetEntry(1, a, 40);
  const NormalPair packed = ExpectedNormalForm(older.Index, current.Data, kEntries);
  const std::string trapIndex = packed.Index;  // offsets 0 and 25, the older lengths

  // A pair in normal form, and the old pair it came from.
  const NormalPair normal = new_;
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* inTheWay;  // the name the refusal gives, or nullptr for "Ready"
  };
  const Case cases[] = {
      {"the trap with a packed index",
       {{"Statics0.mul", current.Data},
        {"Staidx0.mul", trapIndex},
        {"Statics0.org", packed.Data},
        {"Staidx0.org", older.Index}},
       "Statics0.org"},
      {"copies of a pair in normal form under both swap names",
       {{"Statics0.mul", normal.Data},
        {"Staidx0.mul", normal.Index},
        {"Statics0.org.swap", normal.Data},
        {"Staidx0.org.swap", normal.Index}},
       "Statics0.org.swap"},
      {"a copy of the data under its swap name beside a pair in normal form",
       {{"Statics0.mul", normal.Data},
        {"Staidx0.mul", normal.Index},
        {"Statics0.org.swap", old_.Data}},
       "Statics0.org.swap"},
      {"a copy of the data under its work name, of the index under its swap name",
       {{"Statics0.mul", old_.Data},
        {"Staidx0.mul", old_.Index},
        {"Statics0.org", old_.Data},
        {"Staidx0.org.swap", old_.Index}},
       "Statics0.org"},
      {"an older backup pair under the work names",
       {{"Statics0.mul", current.Data},
        {"Staidx0.mul", older.Index},
        {"Statics0.org", old_.Data},
        {"Staidx0.org", old_.Index}},
       "Statics0.org"},
      // Copies of itself are what a run of a pair in normal form leaves
      // after its swaps: taken as such, they hold nothing the pair does not.
      {"a pair in normal form with copies of itself under the work names",
       {{"Statics0.mul", normal.Data},
        {"Staidx0.mul", normal.Index},
        {"Statics0.org", normal.Data},
        {"Staidx0.org", normal.Index}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    for (const auto& [name, bytes] : c.files) WriteBytes(dir_.File(name), bytes);

    EXPECT_EQ(FindInterruptedFix(paths_, Env::Default(), kEntries).Found, State::kNone);
    const std::string message = Fix();

    if (c.inTheWay != nullptr) {
      EXPECT_EQ(message, FileInTheWay(dir_.File(c.inTheWay)).Message());
      EXPECT_TRUE(Files() == c.files);
    } else {
      EXPECT_EQ(message, "");
      const std::map<std::string, std::string> expected = {{"Statics0.mul", normal.Data},
                                                           {"Staidx0.mul", normal.Index}};
      EXPECT_TRUE(Files() == expected);
    }
  }
}

}  // namespace
