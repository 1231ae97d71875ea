// What the recovery does on disk with the pair's names beside the record of a
// Fix (the decision itself, layout by layout, is RecoveryPlanTest's): the
// layouts a run leaves end in the normal form, a file the record does not
// know (by size and hash, owner, or a partial copy's bytes) is never removed
// or written over, a record of another pair, of another user or a damaged
// one is never obeyed, without a record nothing under a work name is the
// program's own, another program's change made while the recovery works is
// kept, and the recovery killed at any of its own steps leaves a state the
// next Fix takes. Real files in a directory of their own.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ContentHash.h"
#include "Exception.h"
#include "IntentRecord.h"
#include "InterruptedFix.h"
#include "RefusalChecks.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"
#include "support/TracingEnv.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/ChildProcess.h"
#endif

namespace {

using State = InterruptedFix::State;
using Files = std::map<std::string, std::string>;

// A short index keeps the table fast; every rule is the same at any count.
constexpr uint32_t kEntries = 64;

enum Place { kIn, kWork, kSwap, kGone };

const char* const kDataNames[] = {"Statics0.mul", "Statics0.org", "Statics0.org.swap"};
const char* const kIndexNames[] = {"Staidx0.mul", "Staidx0.org", "Staidx0.org.swap"};
const char* const kRecordName = "Statics0.org.tarnwick-intent";

struct Layout {
  Place OldData, NewData, OldIndex, NewIndex;
};

// Layouts a run leaves between two of its steps, with the step its record says.
struct RunLeft {
  const char* Step;
  Layout At;
  FixStep Recorded;
};
const RunLeft kRunLeft[] = {
    {"copied, not yet swapped", {kIn, kWork, kIn, kWork}, FixStep::kComplete},
    {"data exchanged", {kWork, kIn, kIn, kWork}, FixStep::kComplete},
    {"data exchanged and durable", {kWork, kIn, kIn, kWork}, FixStep::kDataSwapped},
    {"both exchanged", {kWork, kIn, kWork, kIn}, FixStep::kDataSwapped},
    {"old data removed", {kGone, kIn, kWork, kIn}, FixStep::kSwapped},
    {"old data to its swap name", {kSwap, kWork, kIn, kWork}, FixStep::kComplete},
    {"new data in", {kSwap, kIn, kIn, kWork}, FixStep::kComplete},
    {"old index to its swap name", {kWork, kIn, kSwap, kWork}, FixStep::kDataSwapped},
    {"new index in", {kWork, kIn, kSwap, kIn}, FixStep::kDataSwapped},
    {"a rename lost its old name (exFAT): the old data nowhere",
     {kGone, kWork, kIn, kWork},
     FixStep::kComplete},
    {"a rename lost its old name (exFAT): the new index nowhere",
     {kWork, kIn, kSwap, kGone},
     FixStep::kDataSwapped},
    {"both kept, the copies left", {kIn, kWork, kIn, kWork}, FixStep::kKept},
};

class RecoveryLayoutTest : public PairTest {
 protected:
  RecoveryLayoutTest()
      : old_(OldPair()), new_(ExpectedNormalForm(old_.Index, old_.Data, kEntries)) {
    paths_ = {dir_.File(kDataNames[0]), dir_.File(kIndexNames[0])};
  }

  static PairFixture OldPair() { return MixedPair(kEntries); }

  void Clear() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove_all(entry.path());
    }
  }

  // The record a run of the pair writes as its copy begins: the names and the sizes; the
  // work files' numbers are the caller's.
  IntentRecord CopyingRecord() const {
    IntentRecord record;
    record.Step = FixStep::kCopying;
    record.DataName = kDataNames[0];
    record.IndexName = RecordedIndexName(paths_.DataPath, paths_.IndexPath, Env::Default());
    record.OldData.Content.Size = old_.Data.size();
    record.OldIndex.Content.Size = old_.Index.size();
    record.NewData.Content.Size = new_.Data.size();
    record.NewIndex.Content.Size = new_.Index.size();
    return record;
  }

  // The record a run of the pair writes at step.
  void PutRecord(FixStep step) {
    const IntentRecord record =
        KnownRecord(step, kDataNames[0],
                    RecordedIndexName(paths_.DataPath, paths_.IndexPath, Env::Default()), old_, new_);
    Journal log(dir_.File(kRecordName), record, Env::Default());
  }

  // Puts each file of both pairs where the layout says.
  void Put(const Layout& l) {
    Clear();
    if (l.OldData != kGone) WriteBytes(dir_.File(kDataNames[l.OldData]), old_.Data);
    if (l.NewData != kGone) WriteBytes(dir_.File(kDataNames[l.NewData]), new_.Data);
    if (l.OldIndex != kGone) WriteBytes(dir_.File(kIndexNames[l.OldIndex]), old_.Index);
    if (l.NewIndex != kGone) WriteBytes(dir_.File(kIndexNames[l.NewIndex]), new_.Index);
  }

  Files Now() {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      files[entry.path().filename().string()] =
          entry.is_directory() ? "(a folder)" : ReadBytes(entry.path().string());
    }
    return files;
  }

  Files NormalPairOnly() const {
    return {{kDataNames[0], new_.Data}, {kIndexNames[0], new_.Index}};
  }

  // The message of the Fix, or "" after "Ready".
  std::string Fix(Env& env = Env::Default()) {
    RecordingObserver observer;
    try {
      Restructure(paths_, observer, env, kEntries);
    } catch (const Exception& e) {
      return e.Message();
    }
    return observer.LastStatus() == "Ready" ? "" : "no Ready: " + observer.LastStatus();
  }

  PairFixture old_;
  NormalPair new_;
  StaticsPaths paths_;
};

// The layouts a run leaves, as the check sees them before the Fix finishes
// them: a name to change first is "half replaced", only removals left are not.
TEST_F(RecoveryLayoutTest, CheckNamesEveryFileTheFixRemoves) {
  for (const RunLeft& c : kRunLeft) {
    SCOPED_TRACE(c.Step);
    Put(c.At);
    PutRecord(c.Recorded);
    const Files before = Now();

    const InterruptedFix found = FindInterruptedFix(paths_, Env::Default());

    EXPECT_TRUE(Now() == before);
    EXPECT_NE(found.Found, State::kNone);
    // Whatever the Fix removes, the check named.
    EXPECT_EQ(Fix(), "");
    for (const auto& [name, bytes] : before) {
      if (name == kDataNames[0] || name == kIndexNames[0] || Now().count(name)) continue;
      bool named = false;
      for (const std::string& path : found.RemovedFirst) named = named || path == dir_.File(name);
      EXPECT_TRUE(named) << name << " removed but not named";
    }
  }
}

// A file of the right size that is not the recorded content is never taken
// for it: neither as the new data at the data's name, nor as a copy to
// remove under a work name.
TEST_F(RecoveryLayoutTest, AFileOfTheRightSizeButOtherBytesIsNotTheRecordedOne) {
  std::string impostor = new_.Data;
  impostor[impostor.size() / 2] ^= 0x5a;
  struct Case {
    const char* Name;
    Layout At;
    const char* Replaced;  // the name whose file is the impostor
    const char* InTheWay;  // nullptr: the Fix refuses as undecidable
  };
  const Case cases[] = {
      // The new data at the data's name, the old data under its work name:
      // taken for the new data, the Fix would call the impostor the pair.
      {"data exchanged", {kWork, kIn, kIn, kWork}, kDataNames[0], nullptr},
      // The new data under its work name: the old pair is whole, the copy
      // that is no copy stays and is in the way of the run.
      {"copied, not yet swapped", {kIn, kWork, kIn, kWork}, kDataNames[1], kDataNames[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    WriteBytes(dir_.File(c.Replaced), impostor);
    PutRecord(FixStep::kComplete);
    const Files before = Now();

    const std::string message = Fix();

    EXPECT_EQ(ReadBytes(dir_.File(c.Replaced)), impostor);
    if (c.InTheWay == nullptr) {
      EXPECT_TRUE(message.starts_with("Cannot finish the interrupted Fix")) << message;
      EXPECT_NE(message.find(dir_.File(c.Replaced) + " holds a file this Fix did not make"),
                std::string::npos)
          << message;
      EXPECT_TRUE(Now() == before);
    } else {
      EXPECT_EQ(message, FileInTheWay(dir_.File(c.InTheWay)).Message());
      EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
      EXPECT_EQ(ReadBytes(paths_.IndexPath), old_.Index);
    }
  }
}

// A file of somebody's under a name the recovery does not need stays (the
// run that follows finds the pair in normal form and writes nothing); under
// the name the wanted file must go to, it stops the recovery, which changes
// nothing.
TEST_F(RecoveryLayoutTest, FilesTheRecordDoesNotKnowAreKept) {
  struct Case {
    const char* Name;
    Layout At;
    const char* Foreign;
    const char* ExpectStart;
  };
  const Case cases[] = {
      {"under the data's swap name, the pair half replaced",
       {kWork, kIn, kIn, kWork},
       kDataNames[2],
       ""},
      {"under the index's name, the new index to come in",
       {kWork, kIn, kGone, kWork},
       kIndexNames[0],
       "Cannot finish the interrupted Fix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    WriteBytes(dir_.File(c.Foreign), "somebody's own");
    PutRecord(FixStep::kDataSwapped);

    const std::string message = Fix();

    EXPECT_TRUE(*c.ExpectStart == '\0' ? message.empty() : message.starts_with(c.ExpectStart))
        << message;
    EXPECT_EQ(ReadBytes(dir_.File(c.Foreign)), "somebody's own");
  }
}

// Without a record, what looks like a run's leftovers is somebody's: copies
// of the pair put back under the work names after a Fix, an old index alone,
// a pair in normal form beside copies of itself. All kept: a pair in normal
// form is left as it is (nothing to write), the old pair refused.
TEST_F(RecoveryLayoutTest, WithoutARecordNothingUnderAWorkNameIsTheProgramsOwn) {
  const Files cases[] = {
      {{"Statics0.mul", new_.Data},
       {"Staidx0.mul", new_.Index},
       {"Statics0.org", old_.Data},
       {"Staidx0.org", old_.Index}},
      {{"Statics0.mul", new_.Data}, {"Staidx0.mul", new_.Index}, {"Staidx0.org", old_.Index}},
      {{"Statics0.mul", new_.Data},
       {"Staidx0.mul", new_.Index},
       {"Statics0.org", new_.Data},
       {"Staidx0.org", new_.Index}},
      {{"Statics0.mul", old_.Data}, {"Staidx0.mul", old_.Index}, {"Statics0.org.swap", new_.Data}},
  };
  for (const Files& files : cases) {
    Clear();
    for (const auto& [name, bytes] : files) WriteBytes(dir_.File(name), bytes);
    SCOPED_TRACE(std::next(files.begin(), 2)->first);

    EXPECT_EQ(FindInterruptedFix(paths_, Env::Default()).Found, State::kNone);
    const std::string message = Fix();

    if (files.at("Statics0.mul") == new_.Data) {
      EXPECT_EQ(message, "");
    } else {
      EXPECT_TRUE(message.starts_with("Cannot create file ")) << message;
    }
    EXPECT_TRUE(Now() == files);
  }
}

// A record of a run cut during its copy vouches for a work file only when it
// is the file the run made (its number), the user's, and holds the start of
// what the run writes: that goes; anything else stays, named in the way. A
// backup copied under the work name after the kill (which may get the
// recycled number) is kept.
TEST_F(RecoveryLayoutTest, ARunCutDuringItsCopyTakesOnlyItsOwnPartialCopies) {
  struct Case {
    const char* Name;
    std::string DataWork, IndexWork;
    bool DataGoes;
    const char* InTheWay;  // nullptr: the Fix succeeds
  };
  const Case cases[] = {
      {"partial copies", new_.Data.substr(0, 100), new_.Index.substr(0, 24), true, nullptr},
      {"a backup of the old data under the recycled number", old_.Data, "", false, kDataNames[1]},
      {"the index work name holds somebody's file", new_.Data.substr(0, 7), "other", true,
       kIndexNames[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put({kIn, kGone, kIn, kGone});
    WriteBytes(dir_.File(kDataNames[1]), c.DataWork);
    WriteBytes(dir_.File(kIndexNames[1]), c.IndexWork);
    const auto data = Env::Default().IdentityOf(dir_.File(kDataNames[1]));
    const auto index = Env::Default().IdentityOf(dir_.File(kIndexNames[1]));
    ASSERT_TRUE(data && index);
    IntentRecord record = CopyingRecord();
    record.NewData.Device = data->Device + 1;  // the drive came back under another number
    record.NewData.Inode = data->Inode;
    record.NewIndex.Device = index->Device;
    record.NewIndex.Inode = index->Inode;
    { Journal log(dir_.File(kRecordName), record, Env::Default()); }

    const std::string message = Fix();

    if (c.InTheWay == nullptr) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(Now() == NormalPairOnly());
    } else {
      EXPECT_EQ(message, FileInTheWay(dir_.File(c.InTheWay)).Message());
      EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
      EXPECT_EQ(ReadBytes(paths_.IndexPath), old_.Index);
      EXPECT_EQ(PathExists(dir_.File(kDataNames[1])), !c.DataGoes);
      if (!c.DataGoes) {
        EXPECT_EQ(ReadBytes(dir_.File(kDataNames[1])), c.DataWork);
      }
    }
    EXPECT_FALSE(PathExists(dir_.File(kRecordName)));
  }
}

// What a run cut before the first sync of its record leaves under the
// record's name: nothing, its size with zeros for the bytes, or the start of
// its first entry. That holds nothing, and the empty work files beside it are
// the program's own. Any other byte (a whole entry whose checksum fails
// among them), or such a record beside files with bytes, may be what is left
// of a record that mattered (a mixed pair between the swaps): it is refused,
// named, and kept.
TEST_F(RecoveryLayoutTest, ARecordWithNoWholeEntry) {
  std::string oneByte(215, '\0');
  oneByte[100] = 'x';
  // A whole first entry, as a run writes it, with one byte changed: as long
  // as the entry it claims to be, so no cut left it.
  std::string changed;
  {
    IntentRecord first;
    first.Step = FixStep::kCopying;
    first.DataName = kDataNames[0];
    first.IndexName = kIndexNames[0];
    { Journal log(dir_.File(kRecordName), first, Env::Default()); }
    changed = ReadBytes(dir_.File(kRecordName));
    changed[changed.size() / 2] ^= 0x01;
  }
  struct Case {
    const char* Name;
    std::string Bytes;
    bool Nothing;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"sized, all zeros", std::string(215, '\0'), true},
      {"a zero byte", std::string(1, '\0'), true},
      {"the start of a first entry", "Tarnw", true},
      {"the start of a first entry, its size kept",
       std::string("TarnwFix\x03", 9) + std::string(180, '\0'), true},
      {"the start of an entry of a later step", std::string("TarnwFix\x03\0\0\0\x03\0\0\0", 16),
       false},
      {"zeros but one byte", oneByte, false},
      {"somebody's text", "notes", false},
      {"a whole first entry with one byte changed", changed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put({kIn, kGone, kIn, kGone});
    WriteBytes(dir_.File(kRecordName), c.Bytes);
    WriteBytes(dir_.File(kDataNames[1]), "");
    WriteBytes(dir_.File(kIndexNames[1]), "");
    const Files before = Now();

    const std::string message = Fix();

    if (c.Nothing) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(Now() == NormalPairOnly());
    } else {
      EXPECT_NE(message.find(dir_.File(kRecordName) + " is damaged"), std::string::npos) << message;
      EXPECT_TRUE(Now() == before);
    }
  }
  // Between the swaps, with the new data beside the old index: kept as it is.
  for (const std::string& bytes :
       {std::string("TarnwFix and then noise"), changed, std::string("Tarnw")}) {
    SCOPED_TRACE("between the swaps: " + std::to_string(bytes.size()) + " bytes");
    Put({kWork, kIn, kIn, kWork});
    WriteBytes(dir_.File(kRecordName), bytes);
    const Files before = Now();
    EXPECT_NE(Fix().find("is damaged"), std::string::npos);
    EXPECT_TRUE(Now() == before);
  }
}

// Where a rename is two device writes (exFAT), a cut between them leaves the
// file with no name. After a first cut left one file of a pair nowhere, the
// recovery gives the only copy of a file of the other pair its input name
// by copying it through the copy name, never by a rename, and removes the
// source only once the copy is durable under the input name. A file that
// holds the old and the new bytes at once (a pair already in normal form) is
// one copy, not two.
TEST_F(RecoveryLayoutTest, TheOnlyCopyOfAFileIsCopiedIntoPlaceNeverRenamed) {
  struct Case {
    const char* Name;
    Layout At;
    FixStep Recorded;
    std::vector<std::string> OnlyCopies;  // names no rename may take a file from
    bool Normal = false;                  // the pair was in normal form already
  };
  const Case cases[] = {
      {"the old data nowhere: forward",
       {kGone, kWork, kIn, kWork},
       FixStep::kComplete,
       {kDataNames[1], kIndexNames[1]}},
      {"the new index nowhere: back",
       {kWork, kIn, kSwap, kGone},
       FixStep::kDataSwapped,
       {kDataNames[1], kIndexNames[2]}},
      {"the old data removed, the new index still to come in",
       {kGone, kIn, kIn, kWork},
       FixStep::kSwapped,
       {kIndexNames[1]}},
      // Both old files are there, but once the record says they are being
      // removed, no Fix goes back to them.
      {"the old pair being removed, the new data under its swap name",
       {kWork, kSwap, kWork, kIn},
       FixStep::kSwapped,
       {kDataNames[2]}},
      // Cut inside the first rename of the data's swap: the data only under
      // its work name, holding both contents; the index twice over.
      {"a pair in normal form, the data nowhere but under its work name",
       {kGone, kWork, kIn, kWork},
       FixStep::kComplete,
       {kDataNames[1]},
       true},
  };
  const PairFixture mixed = old_;
  PairFixture normal(kEntries);
  normal.Index = new_.Index;
  normal.Data = new_.Data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    old_ = c.Normal ? normal : mixed;
    new_ = ExpectedNormalForm(old_.Index, old_.Data, kEntries);
    ASSERT_EQ(new_.Data == old_.Data && new_.Index == old_.Index, c.Normal);
    Put(c.At);
    PutRecord(c.Recorded);
    TracingEnv env(Env::Default(), {}, TracingOptions{.NoExchange = true});
    RecordingObserver observer;

    FinishInterruptedFix(paths_, observer, env);

    for (const std::string& name : c.OnlyCopies) {
      // Each family's copy name: the data's or the index's work name + ".tarnwick-copy".
      const std::string copy =
          dir_.File(std::string(name.starts_with("Statics") ? kDataNames[1] : kIndexNames[1]) +
                    ".tarnwick-copy");
      bool copied = false;
      for (const TracedCall& call : env.Calls()) {
        copied = copied || (call.What == TracedCall::Kind::kRenameNoReplace && call.Path == copy);
        if (call.What != TracedCall::Kind::kRename &&
            call.What != TracedCall::Kind::kRenameNoReplace) {
          continue;
        }
        EXPECT_NE(call.Path, dir_.File(name)) << Describe(call);
      }
      EXPECT_TRUE(copied) << name << " not copied through " << copy;
    }
    EXPECT_EQ(Fix(), "");
    EXPECT_TRUE(Now() == NormalPairOnly());
  }
}

// Under the copy name, while a record exists, lies what the recovery was
// copying: one cut short is its own and goes (the check names it), and one
// that holds the only whole copy of a file is moved in. Without a record it
// is nobody's business of a run's.
TEST_F(RecoveryLayoutTest, WhatLiesUnderTheCopyName) {
  const std::string copyName = std::string(kDataNames[1]) + ".tarnwick-copy";
  struct Case {
    const char* Name;
    Layout At;
    bool Record;
    std::string Copy;
    bool removed;  // its name left empty (the pair in normal form); else kept
  };
  const Case cases[] = {
      {"a copy cut short", {kGone, kWork, kIn, kWork}, true, new_.Data.substr(0, 100), true},
      {"a whole copy beside its source", {kGone, kWork, kIn, kWork}, true, new_.Data, true},
      // Checked against the record and synced before it was cut: it goes in.
      {"the only copy of the new data", {kGone, kGone, kIn, kWork}, true, new_.Data, true},
      {"no record", {kIn, kGone, kIn, kGone}, false, "somebody's", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    if (c.Record) PutRecord(FixStep::kComplete);
    WriteBytes(dir_.File(copyName), c.Copy);
    const Files before = Now();
    bool named = false;
    try {
      const InterruptedFix found = FindInterruptedFix(paths_, Env::Default());
      for (const std::string& path : found.RemovedFirst)
        named = named || path == dir_.File(copyName);
    } catch (const Exception&) {
    }

    const std::string message = Fix();

    EXPECT_EQ(named, c.removed);
    if (c.removed) {
      EXPECT_EQ(message, "");
      EXPECT_TRUE(Now() == NormalPairOnly()) << message;
    } else if (c.Record) {
      EXPECT_TRUE(message.starts_with("Cannot finish the interrupted Fix")) << message;
      EXPECT_TRUE(Now() == before);
    } else {
      Files expected = NormalPairOnly();
      expected[copyName] = c.Copy;
      EXPECT_TRUE(Now() == expected) << message;
    }
  }
}

// Where the new data is empty (no entry in use), every empty file is a copy
// of it: one under a name a move needs is worth nothing and gives way (the
// fuzzer found the recovery stopping there).
TEST_F(RecoveryLayoutTest, EmptyNewDataDoesNotStopTheMoves) {
  old_ = PairFixture(kEntries);
  old_.AddData("nothing in use names these bytes");
  new_ = ExpectedNormalForm(old_.Index, old_.Data, kEntries);
  ASSERT_TRUE(new_.Data.empty());
  Put({kIn, kWork, kIn, kWork});
  WriteBytes(dir_.File(kDataNames[2]), "");
  PutRecord(FixStep::kComplete);

  EXPECT_EQ(Fix(), "");
  EXPECT_TRUE(Now() == NormalPairOnly());
}

// A record of another pair of these names (the same data's work name with
// another index, another folder's index of the same name, a data name that
// shares the work name) is never obeyed: a missing input is reported first,
// else the pair to Fix is named; nothing changes.
TEST_F(RecoveryLayoutTest, ARecordOfAnotherPairIsNeverObeyed) {
  struct Case {
    const char* Name;
    StaticsPaths Typed;
    const char* Expect;
    Layout At = {kWork, kIn, kIn, kWork};
    FixStep Recorded = FixStep::kDataSwapped;
  };
  const Case cases[] = {
      {"a typo in the data's name",
       {dir_.File("Statics0.mux"), paths_.IndexPath},
       "does not exist"},
      // The old pair whole and the copies complete: a Fix of the recorded
      // pair would go forward, which the typo must not start.
      {"a typo in the data's name after a Fix killed before its swaps",
       {dir_.File("Statics0.mux"), paths_.IndexPath},
       "does not exist",
       {kIn, kWork, kIn, kWork},
       FixStep::kComplete},
      {"another index", {paths_.DataPath, dir_.File("Staidx9.mul")}, "Fix that pair"},
      {"another folder's index of the same name",
       {paths_.DataPath, dir_.File("other/Staidx0.mul")},
       "Fix that pair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    PutRecord(c.Recorded);
    std::filesystem::create_directories(dir_.File("other"));
    if (c.Typed.IndexPath != paths_.IndexPath) WriteBytes(c.Typed.IndexPath, old_.Index);
    const Files before = Now();
    RecordingObserver observer;
    std::string message;
    try {
      Restructure(c.Typed, observer, Env::Default(), kEntries);
      message = observer.LastStatus();
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_NE(message.find(c.Expect), std::string::npos) << message;
    EXPECT_TRUE(Now() == before);
    std::filesystem::remove_all(dir_.File("other"));
    if (c.Typed.IndexPath != paths_.IndexPath) std::filesystem::remove(c.Typed.IndexPath);
    // The right pair is finished.
    EXPECT_EQ(Fix(), "");
    EXPECT_TRUE(Now() == NormalPairOnly());
  }
}

// Where the directory folds letter case (Windows; exFAT and FAT elsewhere), a
// Fix interrupted with one input's name free (the old index under its swap
// name between the swaps, or the old data lost by a rename cut in two), then
// typed with that name in other case, is of the recorded pair, and the file
// moved in takes the spelling the record stores, not the one typed.
TEST_F(RecoveryLayoutTest, ARecoveryTypedInOtherCaseKeepsTheStoredSpelling) {
  WriteBytes(dir_.File("probe"), "");
  const bool folds = PathExists(dir_.File("PROBE"));
  std::filesystem::remove(dir_.File("probe"));
  if (!folds) GTEST_SKIP() << "the test's directory does not fold letter case";
  struct Case {
    const char* Name;
    Layout At;
    FixStep Recorded;
    const char* Data;  // as typed
    const char* Index;
  };
  const Case cases[] = {
      {"the index's name free, typed in capitals",
       {kWork, kIn, kSwap, kWork},
       FixStep::kDataSwapped,
       kDataNames[0],
       "STAIDX0.MUL"},
      {"the data's name free, typed in small letters",
       {kGone, kWork, kIn, kWork},
       FixStep::kComplete,
       "statics0.mul",
       kIndexNames[0]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    PutRecord(c.Recorded);
    RecordingObserver observer;

    Restructure({dir_.File(c.Data), dir_.File(c.Index)}, observer, Env::Default(), kEntries);

    EXPECT_EQ(observer.LastStatus(), "Ready");
    EXPECT_TRUE(Now() == NormalPairOnly());
  }
}

// The recovery makes the record and the names it acts on durable before
// anything goes: a failing sync of either keeps every file.
TEST_F(RecoveryLayoutTest, NothingGoesWhenTheRecordOrTheDirectoryCannotBeSynced) {
  for (const RunLeft& c : kRunLeft) {
    if (c.At.NewData != kIn || c.At.NewIndex != kIn) continue;
    for (const FaultOp op : {FaultOp::kSync, FaultOp::kSyncDir}) {
      SCOPED_TRACE(std::string(c.Step) + ", " + FaultOpName(op));
      Put(c.At);
      PutRecord(c.Recorded);
      const Files before = Now();
      FaultInjectionEnv env(Env::Default());
      env.Inject(op, 1);
      RecordingObserver observer;

      if (op == FaultOp::kSync) {
        EXPECT_THROW(FinishInterruptedFix(paths_, observer, env), FileWriteError);
      } else {
        EXPECT_THROW(FinishInterruptedFix(paths_, observer, env), DirectoryWriteError);
      }
      EXPECT_TRUE(Now() == before);
      EXPECT_EQ(Fix(), "");  // the next Fix finishes it
    }
  }
}

#ifndef _WIN32
// Another program acting on a name while the recovery works on it (which
// Windows, holding each file unshared, does not let happen): its own file,
// of the very size of the one looked at, renamed onto a name the recovery is
// about to remove (a leftover, or the source of a copy just put in place),
// stays; so does a write into the source of a copy, and the copy, no longer
// the recorded content, is not put in place. The recovery stops, the record
// kept for the next Fix.
TEST_F(RecoveryLayoutTest, AnotherProgramsFileOrWriteDuringTheRecoveryIsKept) {
  struct Case {
    const char* Name;
    Layout At;
    FixStep Recorded;
    FaultOp When;  // before its first call
    bool InPlace;  // a write into the file there; else a file of its own renamed onto the name
  };
  const Case cases[] = {
      // Once everything is looked at, before the first action: the removal of
      // the old data under its work name.
      {"a leftover replaced before its removal",
       {kWork, kIn, kWork, kIn},
       FixStep::kDataSwapped,
       FaultOp::kSyncDir,
       false},
      // The copy is written and about to be given the data's name; the
      // source goes next.
      {"the source of an only copy replaced once its copy is made",
       {kGone, kWork, kIn, kWork},
       FixStep::kComplete,
       FaultOp::kRenameNoReplace,
       false},
      // Looked at unchanged right before, then written while it is copied.
      {"the source of an only copy written as it is copied",
       {kGone, kWork, kIn, kWork},
       FixStep::kComplete,
       FaultOp::kCreate,
       true},
  };
  const std::string source = dir_.File(kDataNames[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    PutRecord(c.Recorded);
    std::string theirs = ReadBytes(source);
    const size_t at = theirs.size() / 2;
    theirs[at] ^= 0x5a;
    FaultInjectionEnv env(Env::Default());
    env.Before(c.When, 1, [&] {
      if (c.InPlace) {
        WriteBytesAt(source, at, theirs.substr(at, 1));
      } else {
        WriteBytes(dir_.File("theirs"), theirs);
        std::filesystem::rename(dir_.File("theirs"), source);
      }
    });
    RecordingObserver observer;

    EXPECT_THROW(FinishInterruptedFix(paths_, observer, env), ReplaceError);

    EXPECT_EQ(ReadBytes(source), theirs);
    // Under the data's name, the recorded new data or nothing.
    if (PathExists(paths_.DataPath)) {
      EXPECT_TRUE(ReadBytes(paths_.DataPath) == new_.Data);
    }
    EXPECT_FALSE(PathExists(source + ".tarnwick-copy"));
    EXPECT_TRUE(PathExists(dir_.File(kRecordName)));
  }
}

// As root: a record of another user's (even one that names the user's own
// file by its number, as if it were a copy in progress) is never obeyed, and
// the check says so in the Fix's words. Another user's file under a name of
// the pair vouches for nothing, though it holds a recorded content: it is
// neither moved in nor removed, and the run refuses it as in its way.
TEST_F(RecoveryLayoutTest, AnotherUsersRecordOrFileIsNeverObeyed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* Name;
    Layout At;
    FixStep Recorded;
    const char* Given;  // the name whose file is given to the other user
  };
  const Case cases[] = {
      {"another user's record between the swaps",
       {kWork, kIn, kIn, kWork},
       FixStep::kDataSwapped,
       kRecordName},
      // Under the data's work name, the user's own start of the new data.
      {"another user's record of a copy naming the user's own file",
       {kIn, kGone, kIn, kGone},
       FixStep::kCopying,
       kRecordName},
      {"another user's copy of the new data under its work name",
       {kIn, kWork, kIn, kWork},
       FixStep::kComplete,
       kDataNames[1]},
      {"another user's old data under its swap name, the new data in",
       {kSwap, kIn, kIn, kWork},
       FixStep::kComplete,
       kDataNames[2]},
  };
  const std::string record = dir_.File(kRecordName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Put(c.At);
    if (c.Recorded == FixStep::kCopying) {
      WriteBytes(dir_.File(kDataNames[1]), new_.Data.substr(0, 100));
      const auto mine = Env::Default().IdentityOf(dir_.File(kDataNames[1]));
      ASSERT_TRUE(mine);
      IntentRecord planted = CopyingRecord();
      planted.NewData.Device = mine->Device;
      planted.NewData.Inode = mine->Inode;
      Journal log(record, planted, Env::Default());
    } else {
      PutRecord(c.Recorded);
    }
    const std::string given = dir_.File(c.Given);
    ASSERT_EQ(::chown(given.c_str(), kOther, kOther), 0);
    const Files before = Now();

    std::string checked;
    try {
      FindInterruptedFix(paths_, Env::Default());
    } catch (const Exception& e) {
      checked = e.Message();
    }
    const std::string message = Fix();

    struct stat st {};
    EXPECT_EQ(::stat(given.c_str(), &st), 0) << "removed";
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_TRUE(PathExists(given) && ReadBytes(given) == before.at(c.Given));
    if (given == record) {
      EXPECT_EQ(message, FileCreateError(record, kCauseOthersFile).Message());
      EXPECT_EQ(checked, message);
      EXPECT_TRUE(Now() == before);
    } else {
      // The pair is whole: the old one, or the new one the user's own files make, which the
      // run then reads and does not write, so that nothing is in its way.
      const bool old =
          ReadBytes(paths_.DataPath) == old_.Data && ReadBytes(paths_.IndexPath) == old_.Index;
      const bool restructured =
          ReadBytes(paths_.DataPath) == new_.Data && ReadBytes(paths_.IndexPath) == new_.Index;
      EXPECT_TRUE(old || restructured);
      EXPECT_EQ(message, restructured ? "" : FileCreateError(given, kCauseOthersFile).Message());
    }
  }
}

// The recovery killed after each of its own renames, syncs and removals, from
// each layout a run leaves: the next Fix always ends with the normal form.
TEST_F(RecoveryLayoutTest, RecoveryKilledAtEachStepIsFinishedByTheNext) {
  int points = 0;
  for (bool inSteps : {false, true}) {
    for (const RunLeft& c : kRunLeft) {
      FaultInjectionEnv counter(Env::Default());
      if (inSteps) counter.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
      Put(c.At);
      PutRecord(c.Recorded);
      RecordingObserver observer;
      FinishInterruptedFix(paths_, observer, counter);
      for (FaultOp op :
           {FaultOp::kRenameNoReplace, FaultOp::kExchange, FaultOp::kSyncDir, FaultOp::kDelete}) {
        for (int nth = 1; nth <= counter.Count(op); ++nth) {
          if (op == FaultOp::kExchange && inSteps) continue;
          SCOPED_TRACE(std::string(c.Step) + (inSteps ? ", in steps: " : ": ") + FaultOpName(op) +
                       " #" + std::to_string(nth));
          ++points;
          Put(c.At);
          PutRecord(c.Recorded);
          ChildProcess child([&](int) {
            FaultInjectionEnv env(Env::Default());
            if (inSteps) env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
            env.Inject(op, nth, FaultMode::kKillAfter);
            RecordingObserver killed;
            try {
              FinishInterruptedFix(paths_, killed, env);
            } catch (const Exception&) {
            }
            return 0;
          });
          ASSERT_TRUE(child.Started());
          const int status = child.Wait();
          ASSERT_TRUE(WIFSIGNALED(status)) << status;

          EXPECT_EQ(Fix(), "");
          EXPECT_TRUE(Now() == NormalPairOnly());
        }
      }
    }
  }
  std::printf("%d kill points of the recovery tried\n", points);
  RecordProperty("KillPoints", points);
}
#endif

}  // namespace
