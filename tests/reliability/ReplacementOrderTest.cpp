// What a run's order must give the recovery, stated as properties and checked
// on its trace (TracingEnv), one-step and in three renames per swap: nothing
// is written under a work name before the record naming it is durable with
// its name; each step the record announces is durable before the entry is
// written; each swap comes only once both copies, the record's "complete"
// entry and every earlier name are durable; nothing of the old pair goes
// before the record says it is being removed; the record goes last, once the
// removals are durable, and its removal is made durable; the copies are read
// back as stored before the record says they are complete. Any order that
// keeps these passes. And the files the run swaps are the files it made: another
// program's file or write under a work name, or a write into the old pair
// after its swap, is refused and kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Exception.h"
#include "IntentRecord.h"
#include "RefusalChecks.h"
#include "Restructure.h"
#include "StaticsErrors.h"
#include "WorkPath.h"
#include "support/DirectoryState.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"
#include "support/TracingEnv.h"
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

// A traced run replayed call by call: before each call, which file each name
// holds, how much of each file and which names are durable, and which of the
// record's entries are written and synced.
class Replay {
 public:
  struct State {
    std::map<std::string, int> Names;      // path -> file
    std::map<int, size_t> Writes, Synced;  // file -> writes made, writes made durable
    std::set<std::string> Unsynced;        // names changed since the directory's last sync
    std::vector<FixStep> Entries;          // the record's entries written, in order
  };

  // record: the record's name; scratch: a free path to decode its entries at.
  Replay(const std::vector<TracedCall>& calls, const std::map<std::string, int>& known,
         const std::string& record, const std::string& scratch)
      : calls_(calls) {
    State now;
    now.Names = known;
    std::string recordBytes;
    int recordFile = -1;
    for (const TracedCall& call : calls) {
      before_.push_back(now);
      using Kind = TracedCall::Kind;
      const auto moved = [&](const std::string& path) { now.Unsynced.insert(path); };
      switch (call.What) {
        case Kind::kCreate:
          now.Names[call.Path] = call.File;
          if (call.Path == record) recordFile = call.File;
          moved(call.Path);
          break;
        case Kind::kWrite:
          ++now.Writes[call.File];
          if (call.File == recordFile) {
            recordBytes.resize(
                std::max<size_t>(recordBytes.size(), call.Offset + call.Bytes.size()));
            recordBytes.replace(call.Offset, call.Bytes.size(), call.Bytes);
            now.Entries.push_back(LastEntry(recordBytes, scratch));
          }
          break;
        case Kind::kSync:
          now.Synced[call.File] = std::max(now.Synced[call.File], call.SyncedWrites);
          break;
        case Kind::kRename:
        case Kind::kRenameNoReplace:
          now.Names[call.Other] = now.Names[call.Path];
          now.Names.erase(call.Path);
          moved(call.Path);
          moved(call.Other);
          break;
        case Kind::kExchange:
          std::swap(now.Names[call.Path], now.Names[call.Other]);
          moved(call.Path);
          moved(call.Other);
          break;
        case Kind::kDelete:
          now.Names.erase(call.Path);
          moved(call.Path);
          break;
        case Kind::kSyncDirectory:
          // One directory holds the pair, its work names and the record.
          now.Unsynced.clear();
          break;
      }
    }
    after_ = now;
    recordFile_ = recordFile;
  }

  size_t size() const { return calls_.size(); }
  const TracedCall& Call(size_t i) const { return calls_[i]; }
  // The state right before call i.
  const State& Before(size_t i) const { return before_[i]; }
  const State& After() const { return after_; }
  int RecordFile() const { return recordFile_; }

  static bool WhollySynced(const State& s, int file) {
    const auto writes = s.Writes.find(file);
    const auto synced = s.Synced.find(file);
    return writes == s.Writes.end() ||
           (synced != s.Synced.end() && synced->second >= writes->second);
  }
  // Whether the record's entry of step is written and synced.
  bool Durable(const State& s, FixStep step) const {
    const auto synced = s.Synced.find(recordFile_);
    const auto n = static_cast<std::ptrdiff_t>(
        std::min(synced == s.Synced.end() ? 0 : synced->second, s.Entries.size()));
    return std::find(s.Entries.begin(), s.Entries.begin() + n, step) != s.Entries.begin() + n;
  }

 private:
  // The step of the last whole entry in bytes, as the recovery reads it.
  static FixStep LastEntry(const std::string& bytes, const std::string& scratch) {
    WriteBytes(scratch, bytes);
    const FoundRecord found = ReadIntentRecord(scratch, Env::Default());
    std::filesystem::remove(scratch);
    return found.Found == FoundRecord::Kind::kRecord ? found.Record.Step : FixStep::kNone;
  }

  std::vector<TracedCall> calls_;
  std::vector<State> before_;
  State after_;
  int recordFile_ = -1;
};

TEST_F(ReplacementOrderTest, EachStepIsDurableBeforeWhatReliesOnIt) {
#ifdef _WIN32
  const bool exchanges[] = {false};  // no exchange of two names there
#else
  const bool exchanges[] = {true, false};
#endif
  for (bool exchange : exchanges) {
    SCOPED_TRACE(exchange ? "exchanged" : "in steps");
    Write(old_);
    const std::map<std::string, int> known = {{paths_.DataPath, 1}, {paths_.IndexPath, 2}};
    TracingOptions options;
    options.ElideSyncs = true;
    options.NoExchange = !exchange;
    std::vector<TracedCall> calls;
    {
      TracingEnv env(Env::Default(), known, options);
      ASSERT_EQ(Message(env), "Ready");
      calls = env.Calls();
    }
    ASSERT_EQ(ReadBytes(paths_.DataPath), new_.Data);
    ASSERT_EQ(ReadBytes(paths_.IndexPath), new_.Index);
    const TempDir scratch;
    const Replay run(calls, known, record_, scratch.File("entry"));
    const int oldData = 1, oldIndex = 2;
    int newData = 0, newIndex = 0;
    for (const TracedCall& call : calls) {
      if (call.What != TracedCall::Kind::kCreate) continue;
      if (call.Path == work_.DataPath) newData = call.File;
      if (call.Path == work_.IndexPath) newIndex = call.File;
    }
    ASSERT_NE(newData, 0);
    ASSERT_NE(newIndex, 0);
    ASSERT_NE(run.RecordFile(), -1);
    const auto holds = [](const Replay::State& s, const std::string& path, int file) {
      const auto it = s.Names.find(path);
      return it != s.Names.end() && it->second == file;
    };
    const auto anyHolds = [](const Replay::State& s, int file) {
      return std::any_of(s.Names.begin(), s.Names.end(),
                         [&](const auto& name) { return name.second == file; });
    };

    size_t swaps = 0, removals = 0;
    std::optional<size_t> recordRemoved;
    for (size_t i = 0; i < run.size(); ++i) {
      const TracedCall& call = run.Call(i);
      const Replay::State& s = run.Before(i);
      SCOPED_TRACE("call " + std::to_string(i) + ": " + Describe(call));
      using Kind = TracedCall::Kind;
      if (recordRemoved) {
        EXPECT_EQ(call.What, Kind::kSyncDirectory) << "after the record's removal";
        continue;
      }
      if (call.What == Kind::kWrite && (call.File == newData || call.File == newIndex)) {
        // What lies under a work name is known as the run's own only through the record.
        EXPECT_TRUE(run.Durable(s, FixStep::kCopying)) << "a work file written unrecorded";
        EXPECT_TRUE(s.Unsynced.count(record_) == 0 && s.Unsynced.count(work_.DataPath) == 0 &&
                    s.Unsynced.count(work_.IndexPath) == 0)
            << "a work file written before its name and the record's are durable";
      }
      if (call.What == Kind::kWrite && call.File == run.RecordFile()) {
        // What each entry announces is durable before it is written.
        const FixStep step = run.Before(i + 1).Entries.back();
        SCOPED_TRACE(StepName(step));
        switch (step) {
          case FixStep::kComplete:
            EXPECT_TRUE(Replay::WhollySynced(s, newData) && Replay::WhollySynced(s, newIndex))
                << "complete before both copies are synced";
            break;
          case FixStep::kDataSwapped:
            EXPECT_TRUE(holds(s, paths_.DataPath, newData) && holds(s, work_.DataPath, oldData) &&
                        s.Unsynced.empty())
                << "the data's swap announced before it is durable";
            break;
          case FixStep::kSwapped:
            EXPECT_TRUE(holds(s, paths_.DataPath, newData) &&
                        holds(s, paths_.IndexPath, newIndex) && holds(s, work_.DataPath, oldData) &&
                        holds(s, work_.IndexPath, oldIndex) && s.Unsynced.empty())
                << "both swaps announced before they are durable";
            break;
          default:
            break;
        }
      }
      if (call.What == Kind::kRename || call.What == Kind::kRenameNoReplace ||
          call.What == Kind::kExchange) {
        // A swap exposes the copies under the input names: both copies, the
        // record's word that they are complete and every earlier move durable
        // first (in three renames, so that a drive that splits a rename
        // loses at most one of them).
        ++swaps;
        EXPECT_TRUE(Replay::WhollySynced(s, newData) && Replay::WhollySynced(s, newIndex))
            << "a swap before both copies are synced";
        EXPECT_TRUE(run.Durable(s, FixStep::kComplete)) << "a swap before the record says complete";
        EXPECT_TRUE(Replay::WhollySynced(s, run.RecordFile()))
            << "a swap while the record's last entry is not synced";
        EXPECT_TRUE(s.Unsynced.empty()) << "a swap while an earlier move is not durable";
      }
      if (call.What == Kind::kDelete) {
        const auto it = s.Names.find(call.Path);
        const int file = it == s.Names.end() ? 0 : it->second;
        if (file == oldData || file == oldIndex) {
          ++removals;
          EXPECT_TRUE(run.Durable(s, FixStep::kSwapped))
              << "the old pair removed before the record says so";
        }
        if (call.Path == record_) {
          recordRemoved = i;
          EXPECT_FALSE(anyHolds(s, oldData) || anyHolds(s, oldIndex))
              << "the record removed before the old pair";
          EXPECT_TRUE(s.Unsynced.empty()) << "the record removed before the removals are durable";
        }
      }
    }
    // A whole replacement was traced.
    EXPECT_GE(swaps, 2u);
    EXPECT_EQ(removals, 2u);
    ASSERT_TRUE(recordRemoved);
    EXPECT_LT(*recordRemoved + 1, run.size()) << "the record's removal never synced";
    EXPECT_TRUE(run.After().Unsynced.empty());
    EXPECT_TRUE(holds(run.After(), paths_.DataPath, newData));
    EXPECT_TRUE(holds(run.After(), paths_.IndexPath, newIndex));
    EXPECT_EQ(run.After().Names.size(), 2u);
  }
}

// The copies are read back as stored after their last write (while they are made durable) and
// before the record says they are complete: the entry vouches for what the files hold, not
// for what was written.
// (Reads change nothing on the disk, so the trace of the fault layer shows them.)
TEST_F(ReplacementOrderTest, TheCopiesAreReadBackAfterTheirLastWriteBeforeTheRecordSaysComplete) {
  FaultInjectionEnv env(Env::Default());
  ASSERT_EQ(Message(env), "Ready");
  const std::vector<std::string> trace = env.Trace();
  const auto first = [&](const std::string& line, size_t from = 0) {
    return static_cast<size_t>(
        std::find(trace.begin() + static_cast<std::ptrdiff_t>(from), trace.end(), line) -
        trace.begin());
  };
  const auto last = [&](const std::string& line) {
    const auto it = std::find(trace.rbegin(), trace.rend(), line);
    return it == trace.rend() ? trace.size() : static_cast<size_t>(trace.rend() - it - 1);
  };
  const size_t synced =
      std::max(first("fsync " + work_.DataPath), first("fsync " + work_.IndexPath));
  ASSERT_LT(synced, trace.size());
  const size_t complete = first("write " + record_, synced);
  for (const std::string* work : {&work_.DataPath, &work_.IndexPath}) {
    SCOPED_TRACE(*work);
    ASSERT_LT(last("read-back " + *work), trace.size()) << "never read back";
    // (While it is made durable: what the read-back passed, a later change
    // shows against the identity taken after the sync.)
    EXPECT_GT(first("read-back " + *work), last("write " + *work));
    EXPECT_LT(last("read-back " + *work), complete);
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
    const char* Name;
    bool Index;
    FaultOp When;
    int Nth;
    std::function<void(const std::string& work, const std::string& dir)> Act;
    bool SwappedAlready = false;  // the change comes inside the swap of that very file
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
    SCOPED_TRACE(c.Name);
    Write(old_);
    for (const std::string& name : {work_.DataPath, work_.IndexPath}) {
      std::filesystem::remove(name);
    }
    const std::string& work = c.Index ? work_.IndexPath : work_.DataPath;
    std::string theirs;
    FaultInjectionEnv env(Env::Default());
    env.Before(c.When, c.Nth, [&] {
      c.Act(work, dir_.Path());
      theirs = ReadBytes(work);
    });

    EXPECT_EQ(Message(env),
              ReplaceError::WorkFileChanged(c.Index ? paths_.IndexPath : paths_.DataPath, work)
                  .Message());

    EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
    EXPECT_EQ(ReadBytes(paths_.IndexPath), old_.Index);
    EXPECT_EQ(ReadBytes(work), theirs);
    if (!c.SwappedAlready) {
      for (const std::string& line : env.Trace()) {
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
// Writes "changed!" at the start of path in place, its modification time put
// back as cp -p puts it, so that only the change time tells.
void ChangeKeepingTheTime(const std::string& path, const std::string& probe) {
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  WaitForANewTick(path, probe);
  WriteBytesAt(path, 0, "changed!");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(ReplacementOrderTest, AWriteIntoTheOldPairAfterItsSwapIsKept) {
  std::string changed = old_.Index;
  changed.replace(0, 8, "changed!");
  FaultInjectionEnv env(Env::Default());
  // After both swaps are durable (the third directory sync), before the look.
  env.Before(FaultOp::kSyncDir, 3,
             [&] { ChangeKeepingTheTime(work_.IndexPath, dir_.File("probe")); });

  EXPECT_EQ(Message(env), ReplaceError::Changed(paths_.IndexPath).Message());

  EXPECT_EQ(ReadBytes(paths_.DataPath), old_.Data);
  EXPECT_EQ(ReadBytes(paths_.IndexPath), changed);
  for (const std::string& name : {work_.DataPath, work_.IndexPath, record_}) {
    EXPECT_FALSE(PathExists(name)) << name;
  }
}

// The same change, the run traced: the old pair is put back durably before
// the copies and the record go, so that a cut there never keeps the record's
// removal and loses the undo (the new pair in place, the changed old one under
// a work name that no record names).
TEST_F(ReplacementOrderTest, TheOldPairPutBackIsDurableBeforeTheCopiesAndTheRecordGo) {
  const std::map<std::string, int> known = {{paths_.DataPath, 1}, {paths_.IndexPath, 2}};
  std::vector<TracedCall> calls;
  {
    TracingEnv env(Env::Default(), known, {.ElideSyncs = true});
    int syncs = 0;
    // After both swaps are durable (the third directory sync), before the look.
    env.AfterEach([&](const TracedCall& call, size_t) {
      if (call.What == TracedCall::Kind::kSyncDirectory && ++syncs == 3) {
        ChangeKeepingTheTime(work_.IndexPath, dir_.File("probe"));
      }
    });
    ASSERT_EQ(Message(env), ReplaceError::Changed(paths_.IndexPath).Message());
    calls = env.Calls();
  }
  const TempDir scratch;
  const Replay run(calls, known, record_, scratch.File("entry"));
  size_t removals = 0;
  for (size_t i = 0; i < run.size(); ++i) {
    if (run.Call(i).What != TracedCall::Kind::kDelete) continue;
    // (The removals themselves need no sync between them.)
    if (removals++ > 0) continue;
    SCOPED_TRACE("call " + std::to_string(i) + ": " + Describe(run.Call(i)));
    EXPECT_TRUE(run.Before(i).Unsynced.empty()) << "removed before the old pair is back durably";
  }
  EXPECT_EQ(removals, 3u);  // both copies and the record
  EXPECT_EQ(run.After().Names, known);
}

// Another program changes the index while the data is swapped: it appends
// to it, or renames its own file onto its name. The index is looked at right
// before its own swap, so that swap is never made: the data goes back, the
// change stays, and the run says so.
TEST_F(ReplacementOrderTest, AChangeToTheIndexDuringTheDatasSwapIsKept) {
  struct Case {
    const char* Name;
    bool InSteps;
    bool Append;  // else a file of its own renamed onto the index's name
  };
  const Case cases[] = {
      {"appended to, exchanged", false, true},
      {"appended to, in three renames", true, true},
      {"replaced, exchanged", false, false},
      {"replaced, in three renames", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove(entry.path());
    }
    Write(old_);
    const std::string theirs = c.Append ? old_.Index + "8 bytes!" : "another program's index";
    FaultInjectionEnv env(Env::Default());
    if (c.InSteps) env.InjectFrom(FaultOp::kExchange, 1, FaultMode::kShort);
    // The data's exchange, or the first of its three renames.
    env.Before(c.InSteps ? FaultOp::kRenameNoReplace : FaultOp::kExchange, 1, [&] {
      if (c.Append) {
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
    if (c.Append) {
      // The old pair back in place, changed: the run's copies describe it no more, and go
      // with the record, as after the last look; nothing is left beside the pair.
      EXPECT_EQ(SnapshotOf(dir_.Path()).size(), 2u);
    }
    for (const std::string& line : env.Trace()) {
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
    const char* Name;
    std::string Target;
    FaultOp When;
    int Nth;
  };
  const Case cases[] = {
      // The sync of the record's last entry, after the last look.
      {"onto the old data under its work name", work_.DataPath, FaultOp::kSync, 6},
      {"onto the old index under its work name", work_.IndexPath, FaultOp::kSync, 6},
      // The removal of the old data, before the record's.
      {"onto the record", record_, FaultOp::kDelete, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      std::filesystem::remove(entry.path());
    }
    Write(old_);
    FaultInjectionEnv env(Env::Default());
    env.Before(c.When, c.Nth, [&] {
      EXPECT_TRUE(PathExists(c.Target));
      WriteBytes(dir_.File("theirs"), "another program's file");
      std::filesystem::rename(dir_.File("theirs"), c.Target);
    });

    EXPECT_EQ(Message(env), "Ready");

    EXPECT_TRUE(ReadBytes(paths_.DataPath) == new_.Data);
    EXPECT_TRUE(ReadBytes(paths_.IndexPath) == new_.Index);
    EXPECT_TRUE(PathExists(c.Target) && ReadBytes(c.Target) == "another program's file");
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
