// The check of a pair: each counter, the verdicts and their agreement with
// what a Fix then does, and tarnwick-cli --check as scripts use it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "ContentHash.h"
#include "Exception.h"
#include "IntentRecord.h"
#include "PairCheck.h"
#include "RefusalChecks.h"
#include "Replacement.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/DirectoryState.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

using Verdict = PairCheck::Verdict;

// Three blocks packed from offset 0 in entry order: a pair in normal form.
PairFixture PackedPair() {
  // The blocks lie at 0, 10 and 30: each offset is the sum of the lengths before it, which is what
  // normal form asks. The cases below build on these numbers and on the 60 bytes of data.
  PairFixture pair;
  pair.SetEntry(0, pair.AddBlock(10), 10);
  pair.SetEntry(1, pair.AddBlock(20), 20);
  pair.SetEntry(2, pair.AddBlock(30), 30);
  return pair;
}

// What CheckPair finds on PackedPair().
PairCheck PackedCheck() {
  PairCheck c;
  c.EntriesRead = kEntryCount;
  c.EntriesInUse = 3;
  c.EmptyNormal = kEntryCount - 3;
  c.DataSize = c.DataSizeAfterFix = 60;
  c.Outcome = Verdict::kNormal;
  return c;
}

// Every field, one a line, so that a mismatch names the counter.
std::string Describe(const PairCheck& c) {
  std::ostringstream s;
  s << "EntriesRead " << c.EntriesRead << "\nEntriesInUse " << c.EntriesInUse << "\nEmptyNormal "
    << c.EmptyNormal << "\nEmptyLengthZero " << c.EmptyLengthZero << "\nEmptyOffsetMarker "
    << c.EmptyOffsetMarker << "\nEmptyLengthMarker " << c.EmptyLengthMarker
    << "\nEntriesOutOfPlace " << c.EntriesOutOfPlace << "\nEntriesPastEnd " << c.EntriesPastEnd
    << "\nFirstEntriesPastEnd";
  for (const uint32_t n : c.FirstEntriesPastEnd) s << " " << n;
  s << "\nEntriesSharingBlock " << c.EntriesSharingBlock << "\nEntriesOverlapping "
    << c.EntriesOverlapping << "\nUnreferencedBytes " << c.UnreferencedBytes << "\nEntriesBeyond "
    << c.EntriesBeyond << "\nDataSize " << c.DataSize << "\nDataSizeAfterFix " << c.DataSizeAfterFix
    << "\nOutcome " << static_cast<int>(c.Outcome) << "\nReason " << c.Reason << "\n";
  return s.str();
}

// The tests built on this fixture check a pair first and run the Fix second, because a Fix
// replaces the files that the check's counters describe.
class CheckTest : public PairTest {
 protected:
  // Checks the pair and expects it left exactly as it was, with nothing beside it.
  PairCheck CheckUnchanged(const StaticsPaths& paths) {
    // Both files are read before the check, so that a check that wrote to either of them is caught
    // by the comparison afterwards.
    const std::string data = ReadBytes(paths.DataPath), index = ReadBytes(paths.IndexPath);
    // The number of directory entries reveals a work file the check left behind, whatever its
    // name.
    const size_t files = FileCount();
    const PairCheck check = CheckPair(paths, Env::Default());
    EXPECT_EQ(ReadBytes(paths.DataPath), data);
    EXPECT_EQ(ReadBytes(paths.IndexPath), index);
    EXPECT_EQ(FileCount(), files);
    return check;
  }

  // Runs a Fix and expects what the check foretold: the refusal with its
  // text, the very same bytes for a pair in normal form, new bytes otherwise.
  void ExpectFixAgrees(const StaticsPaths& paths, const PairCheck& check) {
    std::string data, index;
    // A refused pair is not read into memory: the data file in the four gigabyte test is 2 GiB
    // long, and its bytes are not compared after a refusal.
    if (check.Outcome != Verdict::kRefuse) {
      data = ReadBytes(paths.DataPath);
      index = ReadBytes(paths.IndexPath);
    }
    // Stays empty when the Fix succeeds, which is also what Reason holds for a pair that is not
    // refused, so one comparison covers both outcomes.
    std::string raised;
    try {
      Restructure(paths, observer_);
    } catch (const Exception& e) {
      raised = e.Message();
    }
    EXPECT_EQ(raised, check.Reason);
    // After a refusal there is no new pair to measure; data and index were not filled above
    // either.
    if (check.Outcome == Verdict::kRefuse) return;
    EXPECT_EQ(ReadBytes(paths.DataPath).size(), check.DataSizeAfterFix);
    // Both files must match for the pair to count as unchanged, so a rewrite that alters just the
    // index, as for an empty entry in another form, still counts as new bytes.
    const bool same = ReadBytes(paths.DataPath) == data && ReadBytes(paths.IndexPath) == index;
    EXPECT_EQ(same, check.Outcome == Verdict::kNormal);
  }

  // Counts the direct entries of dir_, without going into subdirectories. Tests that work in a
  // TempDir of their own get nothing from it.
  size_t FileCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.Path())) ++n;
    return n;
  }
};

TEST_F(CheckTest, EachCounterAndTheFixThatFollows) {
  struct Case {
    const char* Name;
    std::function<void(PairFixture&)> Change;
    std::function<void(PairCheck&, const StaticsPaths&)> Expect;  // on PackedCheck()
  };
  const auto rewrite = [](PairCheck& c) { c.Outcome = Verdict::kRewrite; };
  const auto addInUse = [](PairCheck& c, uint32_t length) {
    ++c.EntriesInUse;
    --c.EmptyNormal;
    c.DataSizeAfterFix += length;
  };
  const Case cases[] = {
      {"packed pair", [](PairFixture&) {}, [](PairCheck&, const StaticsPaths&) {}},
      {"length 0, offset past the data: empty, never checked against the data",
       [](PairFixture& p) { p.SetEntry(7, 1000, 0); },
       [&](PairCheck& c, const StaticsPaths&) {
         --c.EmptyNormal;
         c.EmptyLengthZero = 1;
         rewrite(c);
       }},
      {"length 0 with offset marker counts by the first test: length 0",
       [](PairFixture& p) { p.SetEntry(7, kEmptyMarker, 0); },
       [&](PairCheck& c, const StaticsPaths&) {
         --c.EmptyNormal;
         c.EmptyLengthZero = 1;
         rewrite(c);
       }},
      {"offset marker", [](PairFixture& p) { p.SetEntry(7, kEmptyMarker, 5); },
       [&](PairCheck& c, const StaticsPaths&) {
         --c.EmptyNormal;
         c.EmptyOffsetMarker = 1;
         rewrite(c);
       }},
      {"length marker", [](PairFixture& p) { p.SetEntry(7, 5, kEmptyMarker); },
       [&](PairCheck& c, const StaticsPaths&) {
         --c.EmptyNormal;
         c.EmptyLengthMarker = 1;
         rewrite(c);
       }},
      {"unreferenced bytes after the blocks", [](PairFixture& p) { p.AddData("xyz"); },
       [&](PairCheck& c, const StaticsPaths&) {
         c.DataSize = 63;
         c.UnreferencedBytes = 3;
         rewrite(c);
       }},
      {"blocks out of entry order",
       [](PairFixture& p) {
         p.SetEntry(0, 10, 20);
         p.SetEntry(1, 0, 10);
       },
       [&](PairCheck& c, const StaticsPaths&) {
         c.EntriesOutOfPlace = 2;
         rewrite(c);
       }},
      {"a block named twice is shared, not overlapping",
       [](PairFixture& p) { p.SetEntry(3, 0, 10); },
       [&](PairCheck& c, const StaticsPaths&) {
         addInUse(c, 10);
         c.EntriesOutOfPlace = 1;
         c.EntriesSharingBlock = 2;
         rewrite(c);
       }},
      {"a block across two neighbours overlaps both (neighbours alone do not)",
       [](PairFixture& p) { p.SetEntry(3, 5, 10); },
       [&](PairCheck& c, const StaticsPaths&) {
         addInUse(c, 10);
         c.EntriesOutOfPlace = 1;
         c.EntriesOverlapping = 3;
         rewrite(c);
       }},
      {"a block past the end of the data", [](PairFixture& p) { p.SetEntry(3, 55, 10); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         addInUse(c, 10);
         c.EntriesOutOfPlace = 1;
         c.EntriesOverlapping = 2;
         c.EntriesPastEnd = 1;
         c.FirstEntriesPastEnd = {3};
         c.Outcome = Verdict::kRefuse;
         c.Reason = StaticsFormatError::PastEnd(3, paths.IndexPath, paths.DataPath).Message();
       }},
      {"six blocks past the end: the first five listed, the first one refused",
       [](PairFixture& p) {
         for (uint32_t n = 3; n < 9; ++n) p.SetEntry(n, 1000, 1);
       },
       [&](PairCheck& c, const StaticsPaths& paths) {
         for (int k = 0; k < 6; ++k) addInUse(c, 1);
         c.EntriesOutOfPlace = 6;
         c.EntriesSharingBlock = 6;
         c.EntriesPastEnd = 6;
         c.FirstEntriesPastEnd = {3, 4, 5, 6, 7};
         c.Outcome = Verdict::kRefuse;
         c.Reason = StaticsFormatError::PastEnd(3, paths.IndexPath, paths.DataPath).Message();
       }},
      // An index of another count names it: whole entries beyond or missing are refused.
      {"an empty entry beyond the count is refused with the count it holds",
       [](PairFixture& p) { p.Index += std::string(12, '\xff'); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         c.EntriesBeyond = 1;
         c.Outcome = Verdict::kRefuse;
         c.Reason =
             StaticsFormatError::CountMismatch(paths.IndexPath, kEntryCount + 1, kEntryCount)
                 .Message();
       }},
      {"an entry in use beyond the count is refused with the count it holds",
       [](PairFixture& p) { p.Index += std::string(12, 'x'); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         c.EntriesBeyond = 1;
         c.Outcome = Verdict::kRefuse;
         c.Reason =
             StaticsFormatError::CountMismatch(paths.IndexPath, kEntryCount + 1, kEntryCount)
                 .Message();
       }},
      {"the first 11 bytes of an entry in use beyond the count are refused like a whole one",
       [](PairFixture& p) { p.Index += p.Index.substr(0, 11); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         c.EntriesBeyond = 1;
         c.Outcome = Verdict::kRefuse;
         c.Reason = StaticsFormatError::InUseBeyond(paths.IndexPath, 1, kEntryCount).Message();
       }},
      {"7 bytes of an entry in use beyond the count hold no whole length: dropped",
       [](PairFixture& p) { p.Index += p.Index.substr(0, 7); },
       [&](PairCheck& c, const StaticsPaths&) {
         c.EntriesBeyond = 1;
         rewrite(c);
       }},
      {"a whole empty entry and a partial one beyond: the whole one is counted",
       [](PairFixture& p) { p.Index += std::string(12, '\xff') + std::string(1, 'x'); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         c.EntriesBeyond = 2;
         c.Outcome = Verdict::kRefuse;
         c.Reason =
             StaticsFormatError::CountMismatch(paths.IndexPath, kEntryCount + 1, kEntryCount)
                 .Message();
       }},
      {"an index one entry short",
       [](PairFixture& p) { p.Index.resize(p.Index.size() - kEntrySize); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         --c.EntriesRead;
         --c.EmptyNormal;
         c.Outcome = Verdict::kRefuse;
         c.Reason =
             StaticsFormatError::CountMismatch(paths.IndexPath, kEntryCount - 1, kEntryCount)
                 .Message();
       }},
      {"an index ending in a partial entry is short",
       [](PairFixture& p) { p.Index.resize(p.Index.size() - 5); },
       [&](PairCheck& c, const StaticsPaths& paths) {
         --c.EntriesRead;
         --c.EmptyNormal;
         c.Outcome = Verdict::kRefuse;
         c.Reason =
             StaticsFormatError::CountMismatch(paths.IndexPath, kEntryCount - 1, kEntryCount)
                 .Message();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PairFixture pair = PackedPair();
    c.Change(pair);
    const StaticsPaths paths = Write(pair);
    PairCheck expected = PackedCheck();
    c.Expect(expected, paths);

    const PairCheck check = CheckUnchanged(paths);
    EXPECT_EQ(Describe(check), Describe(expected));
    ExpectFixAgrees(paths, check);
  }
}

TEST_F(CheckTest, UnreferencedBytesCountEachUncoveredByteOnce) {
  PairFixture pair;
  pair.AddData("gap");                    // 0-2: no entry names it
  pair.SetEntry(0, pair.AddBlock(8), 8);  // 3-10
  pair.AddData("tail!");                  // 11-15
  pair.SetEntry(1, 3, 8);                 // 3-10 again
  pair.SetEntry(2, 5, 20);                // 5-24: covers 5-15, then runs past the end
  pair.SetEntry(3, 30, 1);                // wholly past the end: covers nothing
  const PairCheck check = CheckUnchanged(Write(pair));
  // 3 + 8 + 5 bytes; the blocks that run past the end add nothing to the size.
  EXPECT_EQ(check.DataSize, 16u);
  // Entries 0 to 2 together cover bytes 3 to 15, which leaves 0 to 2. Adding up lengths instead
  // would give 8 + 8 + 20, more than the file holds, so the count has to come from merged ranges.
  EXPECT_EQ(check.UnreferencedBytes, 3u);
  EXPECT_EQ(check.EntriesSharingBlock, 2u);
  // Entries 0 and 1 name the same block, which by itself is sharing. Entry 2 cuts into it from
  // byte 5, and that makes all three overlap.
  EXPECT_EQ(check.EntriesOverlapping, 3u);
  // Entry 2 starts inside the data and ends at 25, and entry 3 starts outside it. Both kinds
  // count.
  EXPECT_EQ(check.EntriesPastEnd, 2u);
  EXPECT_EQ(check.FirstEntriesPastEnd, (std::vector<uint32_t>{2, 3}));
}

// The refusals that come from the paths, and the one that needs 4 GB of
// blocks, each foretold with the run's own text.
TEST_F(CheckTest, RefusalsMatchTheRun) {
  struct Case {
    const char* Name;
    PairFixture Pair;
    const char* DataName;
    const char* IndexName;
    unsigned DataMode;
    std::function<std::string(const StaticsPaths&)> Reason;  // "" for no refusal
    Verdict Outcome;
    std::function<void(const TempDir&)> InTheWay = {};  // puts something under a work name
  };
  const auto create = [](std::function<std::string(const StaticsPaths&)> path) {
    return [path](const StaticsPaths& p) { return FileCreateError(path(p)).Message(); };
  };
  const auto inTheWay = [](std::function<std::string(const StaticsPaths&)> path) {
    return [path](const StaticsPaths& p) {
      return "Cannot create file " + path(p) +
             ".\nA file of that name is in the way; move it elsewhere and try again";
    };
  };
  const auto inTheWayOf = [](std::string name) {
    return [name](const StaticsPaths& p) {
      return FileInTheWay(DirectoryOf(p.DataPath) + "/" + name).Message();
    };
  };
  const auto put = [](std::string name, std::string bytes) {
    return [name, bytes](const TempDir& d) { WriteBytes(d.File(name), bytes); };
  };
  const NormalPair normal = ExpectedNormalForm(SmallPair().Index, SmallPair().Data);
  const Case cases[] = {
      {"data name ending in org", SmallPair(), "Statics0.org", "Staidx0.mul", 0644,
       create([](const StaticsPaths& p) { return p.DataPath; }), Verdict::kRefuse},
      {"index named as the data's work file", SmallPair(), "Statics0.mul", "Statics0.org", 0644,
       create([](const StaticsPaths& p) { return p.IndexPath; }), Verdict::kRefuse},
      {"both work paths one", SmallPair(), "Statics0.mul", "Statics0.idx", 0644,
       create([](const StaticsPaths& p) { return MakeWorkPath(p.IndexPath); }), Verdict::kRefuse},
      {"read-only data file", SmallPair(), "Statics0.mul", "Staidx0.mul", 0444,
       [](const StaticsPaths& p) {
         return "Cannot replace " + p.DataPath + ".\nThe file is read-only";
       },
       Verdict::kRefuse},
      // The check says what the Fix does, a pair already in normal form too.
      {"a pair in normal form whose work name is its own", PackedPair(), "Statics0.org",
       "Staidx0.mul", 0444, create([](const StaticsPaths& p) { return p.DataPath; }),
       Verdict::kRefuse},
#ifndef _WIN32
      {"a symbolic link under the data's work name", SmallPair(), "Statics0.mul", "Staidx0.mul",
       0644, inTheWay([](const StaticsPaths& p) { return MakeWorkPath(p.DataPath); }),
       Verdict::kRefuse,
       [](const TempDir& d) {
         ASSERT_EQ(::symlink("elsewhere", d.File("Statics0.org").c_str()), 0);
       }},
#endif
      {"a directory under the index's work name", SmallPair(), "Statics0.mul", "Staidx0.mul", 0644,
       inTheWay([](const StaticsPaths& p) { return MakeWorkPath(p.IndexPath); }), Verdict::kRefuse,
       [](const TempDir& d) {
         ASSERT_TRUE(std::filesystem::create_directory(d.File("Staidx0.org")));
       }},
      {"a file of the user's under the data's work name", SmallPair(), "Statics0.mul",
       "Staidx0.mul", 0644, inTheWayOf("Statics0.org"), Verdict::kRefuse,
       put("Statics0.org", "my own backup")},
      {"a copy of the index under its swap name", SmallPair(), "Statics0.mul", "Staidx0.mul", 0644,
       inTheWayOf("Staidx0.org.swap"), Verdict::kRefuse,
       put("Staidx0.org.swap", SmallPair().Index)},
      // A pair in normal form is read, not written: what is in the way of writing is not.
      {"a pair in normal form with a file in the way", PackedPair(), "Statics0.mul", "Staidx0.mul",
       0644, [](const StaticsPaths&) { return ""; }, Verdict::kNormal,
       put("Statics0.org", "my own backup")},
      {"a read-only pair in normal form", PackedPair(), "Statics0.mul", "Staidx0.mul", 0444,
       [](const StaticsPaths&) { return ""; }, Verdict::kNormal},
      {"the data's work name one byte longer than the new data", SmallPair(), "Statics0.mul",
       "Staidx0.mul", 0644, inTheWayOf("Statics0.org"), Verdict::kRefuse,
       put("Statics0.org", normal.Data + "x")},
      {"the index's work name one byte off the new index", SmallPair(), "Statics0.mul",
       "Staidx0.mul", 0644, inTheWayOf("Staidx0.org"), Verdict::kRefuse,
       put("Staidx0.org", normal.Index.substr(0, 23) + "?")},
      {"an empty file under a swap name is no one's", SmallPair(), "Statics0.mul", "Staidx0.mul",
       0644, [](const StaticsPaths&) { return ""; }, Verdict::kRewrite,
       put("Statics0.org.swap", "")},
      // Without a record of a Fix in progress, what looks like a run's work is
      // somebody's file all the same: a copy still being made, or kept.
      {"part of the new data, but no record", SmallPair(), "Statics0.mul", "Staidx0.mul", 0644,
       inTheWayOf("Statics0.org"), Verdict::kRefuse,
       put("Statics0.org", normal.Data.substr(0, normal.Data.size() - 1))},
      {"part of the new index, but no record", SmallPair(), "Statics0.mul", "Staidx0.mul", 0644,
       inTheWayOf("Staidx0.org"), Verdict::kRefuse,
       put("Staidx0.org", normal.Index.substr(0, 24 + 5))},
      {"the whole new pair under the work names, but no record", SmallPair(), "Statics0.mul",
       "Staidx0.mul", 0644, inTheWayOf("Statics0.org"), Verdict::kRefuse,
       [normal](const TempDir& d) {
         WriteBytes(d.File("Statics0.org"), normal.Data);
         WriteBytes(d.File("Staidx0.org"), normal.Index);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    const StaticsPaths paths{dir.File(c.DataName), dir.File(c.IndexName)};
    WriteBytes(paths.DataPath, c.Pair.Data);
    WriteBytes(paths.IndexPath, c.Pair.Index);
    ASSERT_EQ(::chmod(paths.DataPath.c_str(), c.DataMode), 0);
    if (c.InTheWay) c.InTheWay(dir);
    const PairCheck check = CheckPair(paths, Env::Default());
    EXPECT_EQ(check.Outcome, c.Outcome);
    EXPECT_EQ(check.Reason, c.Reason(paths));
    if (c.Outcome == Verdict::kRefuse) {
      // The Fix stops there too; a file in the way and the inputs stay as they were.
      const bool link = !c.InTheWay || std::filesystem::is_symlink(dir.File("Statics0.org"));
      const auto before = link ? std::map<std::string, std::string>{} : SnapshotOf(dir.Path());
      ExpectFixAgrees(paths, check);
      if (!link) {
        EXPECT_EQ(SnapshotOf(dir.Path()), before);
      }
    } else {
      // The Fix of a pair in normal form leaves what is in the way where it is.
      const auto before = SnapshotOf(dir.Path());
      ExpectFixAgrees(paths, check);
      if (c.Outcome == Verdict::kNormal) {
        EXPECT_EQ(SnapshotOf(dir.Path()), before);
      }
      for (const std::string& work :
           c.Outcome == Verdict::kNormal
               ? std::vector<std::string>{}
               : std::vector<std::string>{MakeWorkPath(paths.DataPath),
                                          MakeWorkPath(paths.IndexPath)}) {
        EXPECT_FALSE(PathExists(work)) << work;
        EXPECT_FALSE(PathExists(MakeSwapPath(work))) << work;
      }
    }
  }
}

// One file given under both names (a hard link): counted as the pair it would
// be, data and index in one, and refused as the Fix refuses it, with the cause.
TEST_F(CheckTest, OneFileUnderBothNamesIsCountedAndRefused) {
  PairFixture pair = SmallPair();
  const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
  // The index bytes serve as data and index at once, as they would for a user who gives one file
  // twice.
  WriteBytes(paths.DataPath, pair.Index);
  std::filesystem::create_hard_link(paths.DataPath, paths.IndexPath);
  TempDir other;
  // The same bytes in two separate files give the counters to expect, without the refusal that the
  // shared file brings.
  const StaticsPaths copies{other.File("Statics0.mul"), other.File("Staidx0.mul")};
  WriteBytes(copies.DataPath, pair.Index);
  WriteBytes(copies.IndexPath, pair.Index);

  const PairCheck check = CheckUnchanged(paths);
  PairCheck expected = CheckPair(copies, Env::Default());
  // Makes sure that the copies were really counted: two reports with nothing but zeros would agree
  // as well.
  ASSERT_EQ(expected.EntriesInUse, 4u);
  // Outcome and reason are the two fields in which the linked file may differ from the copies;
  // Describe compares the counters as they are.
  expected.Outcome = Verdict::kRefuse;
  expected.Reason =
      "Cannot open file " + paths.IndexPath + ".\nIt is the data file under another name";
  EXPECT_EQ(Describe(check), Describe(expected));
  ExpectFixAgrees(paths, check);
}

// The check names every file a Fix would remove or write over: what the
// recovery removes first, and the empty files under the names it writes.
TEST_F(CheckTest, NamesTheFilesAFixRemovesOrWritesOver) {
  const StaticsPaths paths = Write(SmallPair());
  // An empty file under a work or swap name does not stop a Fix; it is written over, and the check
  // has to say so.
  WriteBytes(dir_.File("Staidx0.org"), "");
  WriteBytes(dir_.File("Statics0.org.swap"), "");
  WriteBytes(dir_.File("Statics0.org"), "left by an interrupted Fix");
  const std::vector<std::string> removedFirst = {dir_.File("Statics0.org")};

  // The last argument tells the check which files the recovery will have removed by then. Without
  // it the text in Statics0.org would count as a file in the way and the verdict would be a
  // refusal.
  const PairCheck check = CheckPair(paths, Env::Default(), kEntryCount, removedFirst);

  EXPECT_EQ(check.Outcome, Verdict::kRewrite) << check.Reason;
  EXPECT_EQ(check.RemovedFirst, removedFirst);
  // Statics0.org is missing here because it is already in RemovedFirst, and Staidx0.org.swap
  // because no such file exists.
  EXPECT_EQ(check.WrittenOver,
            (std::vector<std::string>{dir_.File("Staidx0.org"), dir_.File("Statics0.org.swap")}));
}

// An empty file under a work name that another program holds open is not
// the run's to write over: the check names it in the way, as the Fix
// refuses it, and never also among the files a Fix writes over.
TEST_F(CheckTest, AnEmptyFileAnotherProgramHoldsIsInTheWayOnly) {
  const StaticsPaths paths = Write(SmallPair());
  const std::string work = dir_.File("Statics0.org");
  WriteBytes(work, "");
  const std::unique_ptr<InputFile> held = Env::Default().OpenInput(work);  // not shared

  const PairCheck check = CheckPair(paths, Env::Default());

  EXPECT_EQ(check.Outcome, Verdict::kRefuse);
  EXPECT_EQ(check.Reason, FileInTheWay(work).Message());
  EXPECT_TRUE(check.WrittenOver.empty()) << check.WrittenOver.front();
  ExpectFixAgrees(paths, check);
  EXPECT_TRUE(PathExists(work));
}

// Past 32-bit offsets the normal form cannot place a block: refused at the
// entry whose block crosses them; where that entry's block also lies past the
// end of the data, that is what the Fix says.
TEST_F(CheckTest, DataBeyondFourGigabytesIsRefusedAtTheEntryThatCrossesIt) {
  struct Case {
    const char* Name;
    uint32_t Offset, Length;  // entry 2's, after 0x80000000 and 0x7FFFFFFE bytes packed
    bool PastEnd;
  };
  const Case cases[] = {
      {"the running offset reaches 0xFFFFFFFF", 0, 1, false},
      {"the same entry's block past the end too", 0x7FFFFFFFu, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PairFixture pair;
    pair.SetEntry(0, 0, 0x80000000u);
    pair.SetEntry(1, 0, 0x7FFFFFFEu);  // the running offset reaches 0xFFFFFFFE: still fits
    pair.SetEntry(2, c.Offset, c.Length);
    const StaticsPaths paths = Write(pair);
    std::filesystem::resize_file(paths.DataPath, 0x80000000);  // sparse
    const PairCheck check = CheckPair(paths, Env::Default());
    EXPECT_EQ(check.Outcome, Verdict::kRefuse);
    EXPECT_EQ(check.Reason,
              c.PastEnd ? StaticsFormatError::PastEnd(2, paths.IndexPath, paths.DataPath).Message()
                        : StaticsFormatError::TooLarge(2).Message());
    EXPECT_EQ(check.DataSizeAfterFix, uint64_t{0xFFFFFFFEu} + c.Length);
    EXPECT_EQ(check.UnreferencedBytes, 0u);
    ExpectFixAgrees(paths, check);
  }
}

// Runs tarnwick-cli on files in dir_ and compares the exit status and the printed text. Parsed is
// for the tests that must show the JSON is valid and not just that it looks right.
class CheckCliTest : public CliPairTest {
 protected:
  // The JSON text parsed by jq and turned back into "key=value" lines.
  std::string Parsed(const std::string& json) {
    WriteBytes(dir_.File("report.json"), json);
    // jq keeps the keys in the order of the report, so comparing the lines also tests that order.
    // Its error messages go into the same file, where the assertion below can show them.
    const std::string command = "jq -r 'to_entries[] | \"\\(.key)=\\(.value)\"' '" +
                                dir_.File("report.json") + "' >'" + dir_.File("parsed") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir_.File("parsed"));
    return ReadBytes(dir_.File("parsed"));
  }
};

TEST_F(CheckCliTest, ExitStatusesAndLines) {
  WriteBytes(dir_.File("Packed.mul"), PackedPair().Data);
  WriteBytes(dir_.File("Packed.idx"), PackedPair().Index);
  WriteBytes(dir_.File("Packidx.mul"), PackedPair().Index);
  Write(SmallPair());
  WriteBytes(dir_.File("ab"), "");
  struct Case {
    const char* Args;
    int Status;
    const char* OutEnd;  // the end of standard output
    const char* Err;
  };
  const Case cases[] = {
      {"--check Packed.mul Packidx.mul", 0, "\nVerdict: already in normal form\n", ""},
      {"--check Packed.mul Packed.idx", 2,
       "\nVerdict: a Fix would refuse this pair: Cannot create file Packed.org.\n", ""},
      {"--check Statics0.mul Staidx0.mul", 3, "\nVerdict: a Fix would rewrite this pair\n", ""},
      {"--check ab Staidx0.mul", 2, "\nVerdict: a Fix would refuse this pair: Range check error.\n",
       ""},
      {"--check Packed.mul Staidx0.mul", 2,
       "\nVerdict: a Fix would refuse this pair: Entry 0 of Staidx0.mul points past the end of "
       "Packed.mul.\n",
       ""},
      {"--check none.mul Staidx0.mul", 1, "File : none.mul does not exist\n", ""},
      {"--check --json none.mul none.idx", 1,
       "\"verdict\": \"missing\",\n  \"reason\": \"File : none.idx does not exist\"\n}\n", ""},
      // One file under two spellings: the run's second open fails on its first.
      {"--check Staidx0.mul ./Staidx0.mul", 2,
       "\nVerdict: a Fix would refuse this pair: Cannot open file ./Staidx0.mul.\nIt is the data "
       "file under another name.\n",
       ""},
#ifndef _WIN32
      {"--check fifo.mul Staidx0.mul", 2, "", "Cannot open file fifo.mul.\n"},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(dir_.File("fifo.mul").c_str(), 0644), 0);
#endif
  for (const Case& c : cases) {
    const CliResult r = Cli(c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args;
    const std::string end = c.OutEnd;
    EXPECT_TRUE(r.Out.size() >= end.size() && r.Out.ends_with(end)) << c.Args << "\n" << r.Out;
    EXPECT_EQ(r.Err, c.Err) << c.Args;
  }
  for (const char* wrong :
       {"--check Statics0.mul", "--check --json Statics0.mul",
        "--check --json Statics0.mul Staidx0.mul x", "--check --text Statics0.mul Staidx0.mul"}) {
    const CliResult r = Cli(wrong);
    EXPECT_EQ(r.Status, 2) << wrong;
    EXPECT_NE(r.Err.find("Try 'tarnwick-cli --help'"), std::string::npos) << wrong;
  }
  // The check created nothing beside the inputs.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_NE(e.path().extension(), ".org") << e.path();
  }
}

// A pair a stopped Fix left half replaced (the new data in, the old index still in, the rest
// under the work names, its record saying the data's swap is durable): --check tells it by a
// status of its own, in both reports, and changes nothing; the Fix then finishes it.
TEST_F(CheckCliTest, AHalfReplacedPairHasAStatusOfItsOwn) {
  const PairFixture old = SmallPair();
  const NormalPair normal = ExpectedNormalForm(old.Index, old.Data);
  const StaticsPaths paths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")};
  const PairNames names = NamesOfPair(paths);
  WriteBytes(paths.DataPath, normal.Data);
  WriteBytes(names.Work.DataPath, old.Data);
  WriteBytes(paths.IndexPath, old.Index);
  WriteBytes(names.Work.IndexPath, normal.Index);
  const IntentRecord record =
      KnownRecord(FixStep::kDataSwapped, "Statics0.mul",
                  RecordedIndexName(paths.DataPath, paths.IndexPath, Env::Default()), old, normal);
  { Journal written(names.Record, record, Env::Default()); }
  // All but the files the command's output goes to.
  const auto files = [this] {
    auto all = SnapshotOf(dir_.Path());
    all.erase("stdout");
    all.erase("stderr");
    return all;
  };
  const auto before = files();

  const CliResult text = Cli("--check Statics0.mul Staidx0.mul");
  EXPECT_EQ(text.Status, 4) << text.Out << text.Err;
  EXPECT_NE(text.Out.find("Verdict: an interrupted Fix left this pair half replaced; a Fix "
                          "would finish it: "),
            std::string::npos)
      << text.Out;
  const CliResult json = Cli("--check --json Statics0.mul Staidx0.mul");
  EXPECT_EQ(json.Status, 4) << json.Out << json.Err;
  EXPECT_TRUE(files() == before);
  EXPECT_NE(json.Out.find("\n  \"verdict\": \"interrupted\",\n"), std::string::npos) << json.Out;

  const CliResult fix = Cli("Statics0.mul Staidx0.mul");
  EXPECT_EQ(fix.Status, 0) << fix.Out << fix.Err;
  EXPECT_EQ(ReadBytes(paths.DataPath), normal.Data);
  EXPECT_EQ(ReadBytes(paths.IndexPath), normal.Index);
  EXPECT_EQ(Cli("--check Statics0.mul Staidx0.mul").Status, 0);
}

// Every counter under its own label and key, in one order in both reports: a pair whose
// counters all differ, so that a row showing another's value cannot pass.
TEST_F(CheckCliTest, BothReportsShowEveryCounterInTheSameOrder) {
  PairFixture pair;
  const uint32_t a = pair.AddBlock(10), b = pair.AddBlock(20), c = pair.AddBlock(30);
  pair.AddData(std::string(40, 'u'));  // unreferenced
  pair.SetEntry(0, a, 10);
  pair.SetEntry(1, b, 20);
  pair.SetEntry(2, b, 20);       // shares entry 1's block
  pair.SetEntry(4, b + 15, 10);  // overlaps the blocks at b and c
  pair.SetEntry(5, c, 30);
  pair.SetEntry(8, 3, 0);
  for (uint32_t n = 10; n < 13; ++n) pair.SetEntry(n, kEmptyMarker, 4);
  for (uint32_t n = 13; n < 18; ++n) pair.SetEntry(n, 4, kEmptyMarker);
  for (uint32_t n = 20; n < 27; ++n) pair.SetEntry(n, 100 + 10 * (n - 20), 10);  // past the end
  pair.Index += std::string(6 * kEntrySize, '\0');                               // beyond
  Write(pair);
  // The count comes first of the refusals.
  const std::string refused =
      "Index file Staidx0.mul holds 393222 entries, not 393216; to restructure a map of that "
      "size, run tarnwick-cli --entries 393222";

  const CliResult text = Cli("--check Statics0.mul Staidx0.mul");
  EXPECT_EQ(text.Status, 2);
  EXPECT_EQ(text.Out,
            "Data file:  Statics0.mul\n"
            "Index file: Staidx0.mul\n"
            "Index entries read                                 393216\n"
            "Entries in use                                         12\n"
            "Empty entries in normal form                       393195\n"
            "Empty entries not in normal form                        9\n"
            "  with length 0                                         1\n"
            "  with offset FFFFFFFF                                  3\n"
            "  with length FFFFFFFF                                  5\n"
            "Entries in use not at their packed offset              10\n"
            "Entries past the end of the data file                   7  (entries 20, 21, 22, "
            "23, 24, ...)\n"
            "Entries naming a block another entry names              2\n"
            "Entries whose block overlaps another block              4\n"
            "Unreferenced bytes in the data file                    40\n"
            "Entries beyond 393216                                   6\n"
            "Data size now, bytes                                  100\n"
            "Verdict: a Fix would refuse this pair: " +
                refused + ".\n");

  const CliResult json = Cli("--check --json Statics0.mul Staidx0.mul");
  EXPECT_EQ(json.Status, 2);
  EXPECT_EQ(json.Out,
            "{\n"
            "  \"data_path\": \"Statics0.mul\",\n"
            "  \"index_path\": \"Staidx0.mul\",\n"
            "  \"index_entries\": 393216,\n"
            "  \"entries_in_use\": 12,\n"
            "  \"empty_entries_normal\": 393195,\n"
            "  \"empty_entries_length_zero\": 1,\n"
            "  \"empty_entries_offset_marker\": 3,\n"
            "  \"empty_entries_length_marker\": 5,\n"
            "  \"entries_out_of_place\": 10,\n"
            "  \"entries_past_end\": 7,\n"
            "  \"first_entries_past_end\": [20, 21, 22, 23, 24],\n"
            "  \"entries_sharing_block\": 2,\n"
            "  \"entries_overlapping\": 4,\n"
            "  \"unreferenced_bytes\": 40,\n"
            "  \"entries_beyond\": 6,\n"
            "  \"data_size\": 100,\n"
            "  \"data_size_after_fix\": null,\n"
            "  \"discarded_bytes\": null,\n"
            "  \"discarded_share\": null,\n"
            "  \"verdict\": \"refuse\",\n"
            "  \"verdict_text\": \"a Fix would refuse this pair\",\n"
            "  \"reason\": \"" +
                refused +
                "\"\n"
                "}\n");

  // Without the entries past the end and beyond the count a Fix would rewrite the pair: the
  // size after it shows, and what it discards, in bytes and as a share of the data.
  for (uint32_t n = 20; n < 27; ++n) pair.SetEntry(n, kEmptyMarker, kEmptyMarker);
  pair.Index.resize(size_t{kEntryCount} * kEntrySize);
  Write(pair);
  const std::string textEnd =
      "Data size now, bytes                                  100\n"
      "Data size after a Fix, bytes                           90\n"
      "Bytes a Fix would discard                              40  (40.0% of the data)\n"
      "Verdict: a Fix would rewrite this pair\n";
  const std::string jsonEnd =
      "  \"data_size\": 100,\n"
      "  \"data_size_after_fix\": 90,\n"
      "  \"discarded_bytes\": 40,\n"
      "  \"discarded_share\": 0.400000,\n"
      "  \"verdict\": \"rewrite\",\n";
  const CliResult rewriteText = Cli("--check Statics0.mul Staidx0.mul");
  EXPECT_TRUE(rewriteText.Out.ends_with(textEnd)) << rewriteText.Out;
  const CliResult rewriteJson = Cli("--check --json Statics0.mul Staidx0.mul");
  EXPECT_NE(rewriteJson.Out.find(jsonEnd), std::string::npos) << rewriteJson.Out;
}

TEST_F(CheckCliTest, JsonParsesBackToTheCounters) {
  SKIP_ON_WINDOWS("a byte that is no UTF-8 names no file there, and jq is a program of the host");
#ifndef _WIN32
  PairFixture pair = SmallPair();
  pair.SetEntry(9, 5000, 3);  // past the end: a refusal with a reason to carry
  // A quote, a backslash and a byte that is no UTF-8 in the data file's name.
  const StaticsPaths paths = Write(pair, "da\"t\\a\xff.mul", "Staidx0.mul");
  const CliResult r = Cli("--check --json 'da\"t\\a\xff.mul' Staidx0.mul");
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Err, "");
  const PairCheck c = CheckPair(paths, Env::Default());
  // The byte is written as the escape \udcff, which jq reads as U+FFFD; the raw text keeps it.
  const std::string data = "da\"t\\a\xef\xbf\xbd.mul";
  EXPECT_NE(r.Out.find("\"data_path\": \"da\\\"t\\\\a\\udcff.mul\""), std::string::npos) << r.Out;
  std::ostringstream expected;
  expected << "data_path=" << data << "\nindex_path=Staidx0.mul\nindex_entries=" << kEntryCount
           << "\nentries_in_use=5\nempty_entries_normal=" << kEntryCount - 6
           << "\nempty_entries_length_zero=1\nempty_entries_offset_marker=0"
              "\nempty_entries_length_marker=0\nentries_out_of_place=5\nentries_past_end=1"
              "\nfirst_entries_past_end=[9]\nentries_sharing_block=2\nentries_overlapping=3"
              "\nunreferenced_bytes=12\nentries_beyond=0\ndata_size="
           << c.DataSize << "\ndata_size_after_fix=null"  // a refused pair has no size after a Fix
           << "\ndiscarded_bytes=null\ndiscarded_share=null"
           << "\nverdict=refuse\nverdict_text=a Fix would refuse this pair"
              "\nreason=Entry 9 of Staidx0.mul points past the end of "
           << data << "\n";
  EXPECT_EQ(Parsed(r.Out), expected.str());

  // A pair that cannot be read is an object too.
  ASSERT_EQ(::mkfifo(dir_.File("fifo.mul").c_str(), 0644), 0);
  const CliResult unreadable = Cli("--check --json fifo.mul Staidx0.mul");
  EXPECT_EQ(unreadable.Status, 2);
  EXPECT_EQ(Parsed(unreadable.Out),
            "data_path=fifo.mul\nindex_path=Staidx0.mul\nverdict=unreadable"
            "\nreason=Cannot open file fifo.mul\n");
  Write(PackedPair());
  const std::string parsed = Parsed(Cli("--check --json Statics0.mul Staidx0.mul").Out);
  EXPECT_NE(parsed.find("\nverdict=normal\nverdict_text=already in normal form\nreason=null\n"),
            std::string::npos)
      << parsed;
#endif
}

// Every control character a file name can hold, each escaped: jq refuses a report with any of
// them raw, and reads the name back byte for byte, in the path and in the reason that names it.
TEST_F(CheckCliTest, JsonEscapesEveryControlCharacter) {
  SKIP_ON_WINDOWS("no file name there holds a control character");
#ifndef _WIN32
  std::string name = "c";
  // Starts at 1 because a file name cannot hold a zero byte. The range takes in tab and line feed.
  for (char c = 1; c < 0x20; ++c) name += c;
  name += "\x7f.mul";
  PairFixture pair = SmallPair();
  pair.SetEntry(9, 5000, 3);  // past the end: a reason that names the data file
  Write(pair, name, "Staidx0.mul");
  const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
  // The arguments go as a list, so the name needs no quoting for a shell, and the output goes to
  // files that are read back afterwards.
  EXPECT_EQ(
      RunProgram(TARNWICK_CLI, {"--check", "--json", name, "Staidx0.mul"}, dir_.Path(), out, err),
      2)
      << ReadBytes(err);
  const std::string parsed = Parsed(ReadBytes(out));
  // jq -r prints the decoded characters raw, so the line feed inside the name shows up as a real
  // one and the text can be compared with name itself.
  EXPECT_NE(parsed.find("data_path=" + name + "\nindex_path=Staidx0.mul\n"), std::string::npos)
      << parsed;
  EXPECT_NE(parsed.find("\nreason=Entry 9 of Staidx0.mul points past the end of " + name + "\n"),
            std::string::npos)
      << parsed;
#endif
}

}  // namespace
