#pragma once

#include <gtest/gtest.h>

#include <string>

#include "IntentRecord.h"
#include "StaticsPaths.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"

// A test that writes a pair into its own directory and runs over it.
class PairTest : public ::testing::Test {
 protected:
  // Writes pair under the two names in the test's directory and returns their paths.
  StaticsPaths Write(const PairFixture& pair, const std::string& dataName = "Statics0.mul",
                     const std::string& indexName = "Staidx0.mul") {
    const StaticsPaths paths{dir_.File(dataName), dir_.File(indexName)};
    WriteBytes(paths.DataPath, pair.Data);
    WriteBytes(paths.IndexPath, pair.Index);
    return paths;
  }

  TempDir dir_;
  RecordingObserver observer_;
};

// What tarnwick-cli wrote to a file, each line end read as "\n". On Windows its lines end as
// Windows text does, with "\r\n": a bare "\n" there fails the test.
std::string CliTextLines(const std::string& bytes);

// Whether what tarnwick-cli wrote to standard output ends as a run that reached "Ready" ends
// it: that line, then the one of what was reclaimed.
bool EndsReady(const std::string& out);

// The line tarnwick-cli prints after "Ready" for a Fix of pair (without its line end).
std::string ReclaimedLine(const PairFixture& pair, uint32_t entryCount = kEntryCount,
                          bool trashed = false);

// A pair test that runs tarnwick-cli in the test's directory, as scripts do.
class CliPairTest : public PairTest {
 protected:
  struct CliResult {
    int Status;  // the exit status, -1 when it did not exit
    std::string Out;
    std::string Err;
  };
  // Runs tarnwick-cli with args (shell words) and no standard input.
  CliResult Cli(const std::string& args);

  // After a run on Statics0.mul and Staidx0.mul was killed: --check exits with
  // checkStatus (4 with the "interrupted" verdict), and the next Fix, which
  // says it found an interrupted one exactly when fixFinds, ends with normal
  // under the input names and nothing under the work or swap names.
  void ExpectCheckThenFixFinishes(const StaticsPaths& paths, const NormalPair& normal,
                                  int checkStatus, bool fixFinds);
};

// Runs over the real file layer and returns the exception's message, or ""
// when the run raised none.
std::string RunForMessage(const StaticsPaths& paths, RecordingObserver& observer);

// Two runs of one pair started together, with their exit codes and what they wrote to
// standard error: each restructured (0) or was refused with "Cannot open file" (2), and at
// least one restructured. True when exactly one was refused: the runs overlapped.
bool ExpectOneRunAtATime(const int (&statuses)[2], const std::string (&errors)[2]);

// A small valid pair: a few blocks, a duplicate, an empty entry with a valid offset.
PairFixture SmallPair();

// The record a run of old writes at step, every file's content known: old's and its normal
// form's, under the names given (the index's as the record holds it).
IntentRecord KnownRecord(FixStep step, const std::string& dataName, const std::string& indexName,
                         const PairFixture& old, const NormalPair& normal);
