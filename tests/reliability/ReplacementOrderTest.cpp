// The order of a run's names and syncs, traced through the fault layer: the
// record durable before anything is made, each file synced and the names
// synced where the next step relies on them (the work names before the first
// swap, between the data's swap and the index's, after each rename where a
// swap takes three, after the removals, after the record goes). And the files
// the run swaps are the files it made: another program's file or write under
// a work name, or a write into the old pair after its swap, is refused and kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Exception.h"
#include "IntentRecord.h"
#include "RefusalSteps.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

class ReplacementOrderTest : public PairTest {
 protected:
  ReplacementOrderTest() : old_(SmallPair()), new_(ExpectedNormalForm(old_.Index, old_.Data)) {
    paths_ = Write(old_);
    work_ = {MakeWorkPath(paths_.DataPath), MakeWorkPath(paths_.IndexPath)};
    record_ = NamesOfPair(paths_).Record;
  }

  // The trace without the copy's writes and the mappings, whose number depends on the pair.
  std::vector<std::string> Steps(const FaultInjectionEnv& env) const {
    std::vector<std::string> steps;
    for (const std::string& line : env.Trace()) {
      if (line.starts_with("map ") || line.starts_with("read ")) continue;
      if (line == "write " + work_.DataPath || line == "write " + work_.IndexPath) continue;
      // The two files are read back on helpers while they are synced: their order is the threads'.
      if (line == "read-back " + work_.DataPath || line == "read-back " + work_.IndexPath) continue;
      steps.push_back(line);
    }
    return steps;
  }

  // The lines of one swap of work with input: one exchange, or where the file
  // system has none, three renames through the swap name, each made durable.
  std::vector<std::string> Swap(const std::string& work, const std::string& input,
                                bool inSteps) const {
    const std::string swap = MakeSwapPath(work), dir = "dirsync " + dir_.Path();
    std::vector<std::string> lines = {"exchange " + work + " " + input};
    if (!inSteps) return lines;
    for (const std::string& line :
         {"rename-noreplace " + input + " " + swap, dir, "rename-noreplace " + work + " " + input,
          dir, "rename-noreplace " + swap + " " + work}) {
      lines.push_back(line);
    }
    return lines;
  }

  std::string Message(Env& env) {
    RecordingObserver observer;
    try {
      Restructure(paths_, observer, env);
    } catch (const Exception& e) {
      return e.Message();
    }
    return observer.LastStatus();
  }

  PairFixture old_;
  NormalPair new_;
  StaticsPaths paths_, work_;
  std::string record_;
};

TEST_F(ReplacementOrderTest, SyncsAndRenamesComeWhereTheReplacementNeedsThem) {
#ifdef _WIN32
  const bool exchanges[] = {false};  // no exchange of two names there
#else
  const bool exchanges[] = {true, false};
#endif
  for (bool exchange : exchanges) {
    SCOPED_TRACE(exchange ? "exchanged" : "in steps");
    Write(old_);
    FaultInjectionEnv env(Env::Default());
    if (!exchange) env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);

    ASSERT_EQ(Message(env), "Ready");

    const std::string dir = "dirsync " + dir_.Path();
    const std::string entry[] = {"write " + record_, "fsync " + record_};
    std::vector<std::string> expected = {
        // The record, then the work files, empty; the record names them by
        // identity and is durable, with the three names, before they are written.
        "create " + record_, "create " + work_.DataPath, "create " + work_.IndexPath, entry[0],
        entry[1], dir,
        // Both complete, synced and read back as stored, the record saying so.
        "fsync " + work_.DataPath, "fsync " + work_.IndexPath, entry[0], entry[1]};
    const auto add = [&](const std::vector<std::string>& lines) {
      expected.insert(expected.end(), lines.begin(), lines.end());
    };
    // The data's swap durable, and recorded, before the index is swapped.
    add(Swap(work_.DataPath, paths_.DataPath, !exchange));
    add({dir, entry[0], entry[1]});
    add(Swap(work_.IndexPath, paths_.IndexPath, !exchange));
    // Both durable before the last look; the record says so before any removal.
    add({dir, entry[0], entry[1]});
#ifdef _WIN32
    // The old data tried while held, which Windows refuses, then again once closed.
    add({"delete " + work_.DataPath});
#endif
    add({"delete " + work_.DataPath, "delete " + work_.IndexPath, dir, "delete " + record_, dir});
    EXPECT_EQ(Steps(env), expected);
    // Each file read back after its last write and before the record's next entry.
    const std::vector<std::string> trace = env.Trace();
    const auto complete = std::find(
        std::find(trace.begin(), trace.end(), "fsync " + work_.IndexPath), trace.end(), entry[0]);
    for (const std::string* file : {&work_.DataPath, &work_.IndexPath}) {
      SCOPED_TRACE(*file);
      const auto readBack = std::find(trace.begin(), trace.end(), "read-back " + *file);
      const auto lastWrite = std::find(trace.rbegin(), trace.rend(), "write " + *file).base();
      EXPECT_LE(lastWrite, readBack);
      EXPECT_LT(readBack, complete);
    }
  }
}

#ifndef _WIN32
// Waits until the file system's clock has moved past the change time of path,
// so that a change made now shows in it (file times advance in ticks).
void WaitForANewTick(const std::string& path, const std::string& probe) {
  struct stat target, now;
  ASSERT_EQ(::stat(path.c_str(), &target), 0);
  for (;;) {
    WriteBytes(probe, "tick");
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != target.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != target.st_ctim.tv_nsec) {
      break;
    }
  }
  std::filesystem::remove(probe);
}

// Another program acting on a work file: while the run copies (right before
// its final sync, so that the run's own handle shows nothing of it after, or
// writing into it in place, which only its bytes tell), right before the
// record says the copies are complete (its fourth sync), or right before the
// data's exchange. The run refuses, keeps the inputs, and leaves that
// program's file as it left it; a change the work name shows before a swap
// keeps that swap from being made at all, so that the other program's file
// is never under an input name.
TEST_F(ReplacementOrderTest, AWorkFileAnotherProgramReplacedOrWroteIsNotSwappedIn) {
  struct Case {
    const char* name;
    bool index;
    FaultOp when;
    int nth;
    std::function<void(const std::string& work, const std::string& dir)> act;
    bool swappedAlready = false;  // the change comes inside the swap of that very file
  };
  const auto renameOnto = [](const std::string& work, const std::string& dir) {
    WriteBytes(dir + "/theirs", "another program's data");
    std::filesystem::rename(dir + "/theirs", work);
  };
  const Case cases[] = {
      {"its own file renamed onto the data's work name before the data's final sync", false,
       FaultOp::kSync, 2, renameOnto},
      {"its own file renamed onto the index's work name before the index's final sync", true,
       FaultOp::kSync, 3, renameOnto},
      {"its own file renamed onto the data's work name", false, FaultOp::kSync, 4, renameOnto},
      {"the same right before the exchange", false, FaultOp::kExchange, 1, renameOnto, true},
      // Written in place while the run copied, its size and the run's own
      // times after the final sync as they would be: only the bytes tell.
      {"a byte of the data's work file overwritten during the copy", false, FaultOp::kSync, 2,
       [](const std::string& work, const std::string&) {
         const std::string bytes = ReadBytes(work);
         WriteBytesAt(work, 0, std::string(1, static_cast<char>(bytes[0] ^ 0x5a)));
       }},
      {"8 bytes appended to the index's work file", true, FaultOp::kSync, 4,
       [](const std::string& work, const std::string&) {
         WriteBytes(work, ReadBytes(work) + "8 bytes!");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(old_);
    for (const std::string& name : {work_.DataPath, work_.IndexPath}) {
      std::filesystem::remove(name);
    }
    const std::string& work = c.index ? work_.IndexPath : work_.DataPath;
    std::string theirs;
    FaultInjectionEnv env(Env::Default());
    env.Before(c.when, c.nth, [&] {
      c.act(work, dir_.Path());
      theirs = ReadBytes(work);
    });

    EXPECT_EQ(Message(env),
              ReplaceError::WorkFileChanged(c.index ? paths_.IndexPath : paths_.DataPath, work)
                  .Message());

    EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
    EXPECT_EQ(ReadBytes(paths_.IndexPath), old_.Index);
    EXPECT_EQ(ReadBytes(work), theirs);
    if (!c.swappedAlready) {
      for (const std::string& line : Steps(env)) {
        EXPECT_FALSE(line.starts_with("exchange " + work + " ")) << line;
      }
    }
    // The next Fix removes what it knows as its own and refuses the rest.
    EXPECT_EQ(Message(Env::Default()), FileInTheWay(work).Message());
    EXPECT_EQ(ReadBytes(work), theirs);
    EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
  }
}

// Another program rewrites a byte of the data's work file as it was, during
// the final syncs: the file's times move, its bytes do not. The run reads it
// back again once durable and puts the pair in place.
TEST_F(ReplacementOrderTest, AWorkFileTouchedDuringTheSyncsIsReadAgainNotRefused) {
  FaultInjectionEnv env(Env::Default());
  env.Before(FaultOp::kSync, 2, [&] {
    WaitForANewTick(work_.DataPath, dir_.File("probe"));
    WriteBytesAt(work_.DataPath, 0, ReadBytes(work_.DataPath).substr(0, 1));
  });

  EXPECT_EQ(Message(env), "Ready");

  EXPECT_EQ(ReadBytes(paths_.DataPath), new_.Data);
  EXPECT_EQ(ReadBytes(paths_.IndexPath), new_.Index);
  // Read back twice: on the helpers, and again after the syncs.
  const std::vector<std::string> trace = env.Trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "read-back " + work_.DataPath), 2);
}

// A program that holds the old index writes into it as it sees the swap, in
// place and with its modification time put back (as cp -p does): the last
// look, after the names are durable, sees the change time, puts the old pair
// back with the change in it, and removes only what the run made.
TEST_F(ReplacementOrderTest, AWriteIntoTheOldPairAfterItsSwapIsKept) {
  std::string changed = old_.Index;
  changed.replace(0, 8, "changed!");
  FaultInjectionEnv env(Env::Default());
  // After both swaps are durable (the third directory sync), before the look.
  env.Before(FaultOp::kSyncDir, 3, [&] {
    struct stat before;
    ASSERT_EQ(::stat(work_.IndexPath.c_str(), &before), 0);
    WaitForANewTick(work_.IndexPath, dir_.File("probe"));
    WriteBytesAt(work_.IndexPath, 0, "changed!");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, work_.IndexPath.c_str(), times, 0), 0);
  });

  EXPECT_EQ(Message(env), ReplaceError::Changed(paths_.IndexPath).Message());

  EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
  EXPECT_EQ(ReadBytes(paths_.IndexPath), changed);
  for (const std::string& name : {work_.DataPath, work_.IndexPath, record_}) {
    EXPECT_FALSE(PathExists(name)) << name;
  }
}

// Another program changes the index while the data is swapped: it appends
// to it, or renames its own file onto its name. The index is looked at right
// before its own swap, so that swap is never made: the data goes back, the
// change stays, and the run says so.
TEST_F(ReplacementOrderTest, AChangeToTheIndexDuringTheDatasSwapIsKept) {
  struct Case {
    const char* name;
    bool inSteps;
    bool append;  // else a file of its own renamed onto the index's name
  };
  const Case cases[] = {
      {"appended to, exchanged", false, true},
      {"appended to, in three renames", true, true},
      {"replaced, exchanged", false, false},
      {"replaced, in three renames", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove(entry.path());
    }
    Write(old_);
    const std::string theirs = c.append ? old_.Index + "8 bytes!" : "another program's index";
    FaultInjectionEnv env(Env::Default());
    if (c.inSteps) env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
    // The data's exchange, or the first of its three renames.
    env.Before(c.inSteps ? FaultOp::kRenameNoReplace : FaultOp::kExchange, 1, [&] {
      if (c.append) {
        const int fd = ::open(paths_.IndexPath.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "8 bytes!", 8), 8);
        ::close(fd);
      } else {
        WriteBytes(dir_.File("theirs"), theirs);
        std::filesystem::rename(dir_.File("theirs"), paths_.IndexPath);
      }
    });

    EXPECT_EQ(Message(env), ReplaceError::Changed(paths_.IndexPath).Message());

    EXPECT_EQ(ReadBytes(paths_.IndexPath), theirs);
    EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
    for (const std::string& line : Steps(env)) {
      EXPECT_FALSE(line.starts_with("exchange " + work_.IndexPath + " ")) << line;
      EXPECT_FALSE(line.starts_with("rename-noreplace " + paths_.IndexPath + " ")) << line;
    }
  }
}

// Another program renames its own file onto a name the run removes at its
// end: the old data's or the old index's (now under their work names) once
// the last look has passed, or the record's while the old pair goes. The run
// removes a name only while it holds the run's own file: that file stays.
TEST_F(ReplacementOrderTest, AFileAnotherProgramPutUnderANameTheRunRemovesStays) {
  struct Case {
    const char* name;
    std::string target;
    FaultOp when;
    int nth;
  };
  const Case cases[] = {
      // The sync of the record's last entry, after the last look.
      {"onto the old data under its work name", work_.DataPath, FaultOp::kSync, 6},
      {"onto the old index under its work name", work_.IndexPath, FaultOp::kSync, 6},
      // The removal of the old data, before the record's.
      {"onto the record", record_, FaultOp::kDelete, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove(entry.path());
    }
    Write(old_);
    FaultInjectionEnv env(Env::Default());
    env.Before(c.when, c.nth, [&] {
      EXPECT_TRUE(PathExists(c.target));
      WriteBytes(dir_.File("theirs"), "another program's file");
      std::filesystem::rename(dir_.File("theirs"), c.target);
    });

    EXPECT_EQ(Message(env), "Ready");

    EXPECT_TRUE(ReadBytes(paths_.DataPath) == new_.Data);
    EXPECT_TRUE(ReadBytes(paths_.IndexPath) == new_.Index);
    EXPECT_TRUE(PathExists(c.target) && ReadBytes(c.target) == "another program's file");
  }
}

// A copy still being written under a work name looked empty when the run
// looked: it is removed only if it is still empty when the run takes the name.
TEST_F(ReplacementOrderTest, AWorkFileThatFillsAfterTheLookIsNotRemoved) {
  WriteBytes(work_.DataPath, "");
  FaultInjectionEnv env(Env::Default());
  // The record is created first, then the work data.
  env.Before(FaultOp::kCreate, 2, [&] { WriteBytes(work_.DataPath, "a copy in progress"); });

  EXPECT_EQ(Message(env), FileInTheWay(work_.DataPath).Message());

  EXPECT_EQ(ReadBytes(work_.DataPath), "a copy in progress");
  EXPECT_FALSE(PathExists(record_));
  EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
}
#endif

}  // namespace
