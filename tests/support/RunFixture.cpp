/*
 * Holds the steps shared by tests that run over a pair on disk, in this process or through the
 * command-line program. Expected results come from ExpectedNormalForm, never from the run under
 * test. The command-line tests write the pair first, then call Cli, which reads back what the
 * program left in two files beside the pair.
 */
#include "support/RunFixture.h"

#include "ContentHash.h"
#include "Exception.h"
#include "Restructure.h"
#include "WorkPath.h"
#include "support/TestPlatform.h"

std::string RunForMessage(const StaticsPaths& paths, RecordingObserver& observer) {
  try {
    Restructure(paths, observer);
  } catch (const Exception& e) {
    // Other exception types pass through to the test.
    return e.Message();
  }
  return "";
}

PairFixture SmallPair() {
  PairFixture pair;
  pair.AddData("unreferenced");
  const uint32_t a = pair.AddBlock(21);
  const uint32_t b = pair.AddBlock(700);
  // Entry 0 names the later block, so a run has to reorder the data.
  pair.SetEntry(0, b, 700);
  pair.SetEntry(1, a, 21);
  pair.SetEntry(2, a, 0);
  pair.SetEntry(5, a, 21);
  pair.SetEntry(kEntryCount - 1, a + 7, 14);
  return pair;
}

std::string CliTextLines(const std::string& bytes) {
#ifdef _WIN32
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Only the "\r" of a "\r\n" is dropped; a lone one stays in the text and shows up in
    // comparisons.
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) {
      ADD_FAILURE() << "a line of tarnwick-cli ends in a bare LF: " << bytes;
    }
    text += bytes[i];
  }
  return text;
#else
  return bytes;
#endif
}

// For SmallPair the data goes from 733 bytes to 700 + 21 + 21 + 14 = 756, because shared blocks
// are written out once for each entry. With the index unchanged in size, the line then says the
// pair grew by 23.
std::string ReclaimedLine(const PairFixture& pair, uint32_t entryCount, bool trashed) {
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data, entryCount);
  const size_t before = pair.Data.size() + pair.Index.size();
  const size_t after = normal.Data.size() + normal.Index.size();
  const std::string sizes = "(the pair took " + std::to_string(before) + " bytes, now " +
                            std::to_string(after) + ")";
  if (after > before) {
    return "Reclaimed no bytes: the pair grew by " + std::to_string(after - before) + " " + sizes;
  }
  return "Reclaimed " + std::to_string(before - after) + " bytes" +
         (trashed ? " once the trash is emptied " : " ") + sizes;
}

bool EndsReady(const std::string& out) {
  const size_t ready = out.rfind("Ready\n");
  // "Ready" has to be a whole line, not the tail of a longer one.
  if (ready == std::string::npos || (ready > 0 && out[ready - 1] != '\n')) return false;
  const std::string last = out.substr(ready + 6);
  // The first line end must also be the last byte, so exactly one line follows. An empty rest
  // fails at starts_with.
  return last.starts_with("Reclaimed ") && last.find('\n') == last.size() - 1;
}

CliPairTest::CliResult CliPairTest::Cli(const std::string& args) {
  const std::string out = dir_.File("stdout"), err = dir_.File("stderr");
  const int status = RunProgram(TARNWICK_CLI, ShellWords(args), dir_.Path(), out, err);
  return {status, CliTextLines(ReadBytes(out)), CliTextLines(ReadBytes(err))};
}

void CliPairTest::ExpectCheckThenFixFinishes(const StaticsPaths& paths, const NormalPair& normal,
                                             int checkStatus, bool fixFinds) {
  // The check comes first, while the killed run's leftovers are still there for it to report.
  const CliResult check = Cli("--check --json Statics0.mul Staidx0.mul");
  EXPECT_EQ(check.Status, checkStatus) << check.Out << check.Err;
  if (checkStatus == 4) {
    EXPECT_NE(check.Out.find("\"verdict\": \"interrupted\""), std::string::npos) << check.Out;
  }

  const CliResult fix = Cli("Statics0.mul Staidx0.mul");
  EXPECT_EQ(fix.Status, 0) << fix.Out << fix.Err;
  EXPECT_EQ(fix.Out.starts_with("Found an interrupted Fix of Statics0.mul and Staidx0.mul"),
            fixFinds)
      << fix.Out;
  EXPECT_TRUE(EndsReady(fix.Out)) << fix.Out;
  // Compared as a bool, so that a mismatch does not print both files in full.
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  for (const std::string& work : {MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)}) {
    EXPECT_FALSE(PathExists(work)) << work;
    EXPECT_FALSE(PathExists(MakeSwapPath(work))) << work;
  }
}

bool ExpectOneRunAtATime(const int (&statuses)[2], const std::string (&errors)[2]) {
  int succeeded = 0;
  for (int i = 0; i < 2; ++i) {
    if (statuses[i] == 0) {
      ++succeeded;
    } else {
      EXPECT_EQ(statuses[i], 2);
      EXPECT_TRUE(errors[i].starts_with("Cannot open file ")) << errors[i];
    }
  }
  EXPECT_GE(succeeded, 1);
  // Exit codes 0 and 0 give false without a failure: the runs simply did not overlap.
  return succeeded == 1;
}

IntentRecord KnownRecord(FixStep step, const std::string& dataName, const std::string& indexName,
                         const PairFixture& old, const NormalPair& normal) {
  // Hashes the bytes in memory, so the record can be made before or without any file on disk.
  const auto known = [](const std::string& bytes) {
    RecordedFile f;
    f.Known = true;
    f.Content = HashOfBytes(bytes.data(), bytes.size());
    return f;
  };
  IntentRecord record;
  record.Step = step;
  record.DataName = dataName;
  record.IndexName = indexName;
  record.OldData = known(old.Data);
  record.OldIndex = known(old.Index);
  record.NewData = known(normal.Data);
  record.NewIndex = known(normal.Index);
  return record;
}
