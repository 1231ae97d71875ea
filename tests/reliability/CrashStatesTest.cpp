// The crash-state builder and the tracing file layer the power-loss test
// stands on: what each model lets a cut leave, on traces small enough to
// list, and what a traced run records.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/CrashStates.h"
#include "support/TempDir.h"
#include "support/TracingEnv.h"

namespace {

using Kind = TracedCall::Kind;

TracedCall Create(const std::string& name, int file) {
  TracedCall c;
  c.What = Kind::kCreate;
  c.Path = "/d/" + name;
  c.File = file;
  return c;
}
TracedCall Write(int file, uint64_t offset, const std::string& bytes) {
  TracedCall c;
  c.What = Kind::kWrite;
  c.File = file;
  c.Offset = offset;
  c.Bytes = bytes;
  return c;
}
TracedCall Sync(int file, size_t writes) {
  TracedCall c;
  c.What = Kind::kSync;
  c.File = file;
  c.SyncedWrites = writes;
  return c;
}
TracedCall Move(Kind kind, const std::string& from, const std::string& to, bool replaced = false) {
  TracedCall c;
  c.What = kind;
  c.Path = "/d/" + from;
  c.Other = "/d/" + to;
  c.Replaced = replaced;
  return c;
}
TracedCall Remove(const std::string& name) {
  TracedCall c;
  c.What = Kind::kDelete;
  c.Path = "/d/" + name;
  return c;
}
TracedCall SyncDirectory() {
  TracedCall c;
  c.What = Kind::kSyncDirectory;
  c.Path = "/d/x";
  return c;
}

// A state as "name=bytes" words in name order; a NUL byte shows as 0.
std::string Render(const CrashState& state) {
  std::string out;
  for (const auto& [path, file] : state.Names) {
    std::string bytes = file.Bytes;
    std::replace(bytes.begin(), bytes.end(), '\0', '0');
    out += (out.empty() ? "" : " ") + BaseNameOf(path) + "=" + bytes;
  }
  return out;
}

std::set<std::string> Rendered(const std::vector<CrashState>& states) {
  std::set<std::string> out;
  for (const CrashState& s : states) out.insert(Render(s));
  return out;
}

const std::map<std::string, PersistedFile> kTwoOld = {{"/d/a", {1, "A"}}, {"/d/b", {2, "B"}}};

// Two files replaced by renames over them, new copies synced, the directory not.
const std::vector<TracedCall> kTwoReplacements = {Create("a.new", 3),
                                                  Write(3, 0, "A2"),
                                                  Sync(3, 1),
                                                  Create("b.new", 4),
                                                  Write(4, 0, "B2"),
                                                  Sync(4, 1),
                                                  Move(Kind::kRename, "a.new", "a", true),
                                                  Move(Kind::kRename, "b.new", "b", true)};

TEST(CrashStatesTest, UnsyncedRenamesPersistAsEachModelAllows) {
  struct Case {
    CrashModel Model;
    std::vector<std::string> Present, Absent;
  };
  const Case cases[] = {
      // The second rename without the first: only POSIX allows it.
      {CrashModel::kPosix,
       {"a=A a.new=A2 b=B2", "a=A2 b=B2", "a=A b=B", "a=A a.new=A2 b=B b.new=B2"},
       {"a=A2 a.new=A2 b=B b.new=B2", "b=B b.new=B2"}},
      {CrashModel::kExt4,
       {"a=A2 b=B2", "a=A2 b=B b.new=B2", "a=A a.new=A2 b=B b.new=B2"},
       {"a=A a.new=A2 b=B2"}},
      // A rename cut between its writes: both names, or neither.
      {CrashModel::kExfat,
       {"a=A2 a.new=A2 b=B b.new=B2", "b=B b.new=B2", "a=A a.new=A2 b=B2", "a=A2 b=B2"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CrashModelName(c.Model));
    const std::set<std::string> states = Rendered(CrashStates(kTwoOld, kTwoReplacements, c.Model));
    for (const std::string& s : c.Present) EXPECT_TRUE(states.count(s)) << s;
    for (const std::string& s : c.Absent) EXPECT_FALSE(states.count(s)) << s;
  }
}

// A kill keeps every call made, synced or not; a later run's directory sync
// makes the killed run's names durable too, and only the cuts asked for (from
// that sync on) are given.
TEST(CrashStatesTest, AKillKeepsEveryCallAndALaterSyncMakesItsNamesDurable) {
  const std::vector<TracedCall> killedAfter = {kTwoReplacements.begin(),
                                               kTwoReplacements.begin() + 7};
  EXPECT_EQ(Render(KillState(kTwoOld, killedAfter)), "a=A2 b=B b.new=B2");
  std::vector<TracedCall> then = killedAfter;
  then.push_back(SyncDirectory());
  then.push_back(Remove("b.new"));
  EXPECT_EQ(Rendered(CrashStates(kTwoOld, then, CrashModel::kPosix, 8)),
            (std::set<std::string>{"a=A2 b=B b.new=B2", "a=A2 b=B"}));
}

TEST(CrashStatesTest, OperationsBeforeADirectorySyncAlwaysPersist) {
  const std::vector<TracedCall> calls = {Create("t", 3),  Write(3, 0, "A2"),
                                         Sync(3, 1),      Move(Kind::kRename, "t", "a", true),
                                         SyncDirectory(), Remove("b")};
  for (CrashModel model : {CrashModel::kPosix, CrashModel::kExt4, CrashModel::kExfat}) {
    SCOPED_TRACE(CrashModelName(model));
    const std::vector<CrashState> states = CrashStates(kTwoOld, calls, model);
    bool removed = false;
    for (const CrashState& s : states) {
      if (s.Names.count("/d/b")) continue;
      removed = true;
      EXPECT_EQ(Render(s), "a=A2") << s.How;
    }
    EXPECT_TRUE(removed);
  }
}

TEST(CrashStatesTest, UnsyncedWritesPersistInPart) {
  struct Case {
    CrashModel Model;
    bool SyncFirst;  // the first write synced
    std::set<std::string> Contents;
  };
  const Case cases[] = {
      {CrashModel::kPosix, false, {"", "0123", "01", "0000", "01234567", "00000000"}},
      {CrashModel::kExt4, false, {"", "0123", "01", "01234567"}},
      {CrashModel::kExfat, false, {"", "0123", "01", "0000", "01234567", "00000000"}},
      {CrashModel::kPosix, true, {"", "0123", "01", "0000", "01234567", "012345", "01230000"}},
      {CrashModel::kExt4, true, {"", "0123", "01", "01234567", "012345"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(CrashModelName(c.Model)) +
                 (c.SyncFirst ? ", first write synced" : ""));
    std::vector<TracedCall> calls = {Create("f", 1), SyncDirectory(), Write(1, 0, "0123")};
    if (c.SyncFirst) calls.push_back(Sync(1, 1));
    calls.push_back(Write(1, 4, "4567"));
    std::set<std::string> contents;
    for (const CrashState& s : CrashStates({}, calls, c.Model)) {
      if (!s.Names.empty()) contents.insert(Render(s).substr(2));
    }
    EXPECT_EQ(contents, c.Contents);
  }
}

// The zero-length file after a crash: ext4 writes out a file renamed over
// another before the rename commits; POSIX promises nothing of the kind.
TEST(CrashStatesTest, OnlyExt4WritesOutAFileRenamedOverAnother) {
  const std::vector<TracedCall> calls = {Create("t", 3), Write(3, 0, "new"),
                                         Move(Kind::kRename, "t", "a", true)};
  for (CrashModel model : {CrashModel::kPosix, CrashModel::kExt4}) {
    SCOPED_TRACE(CrashModelName(model));
    std::set<std::string> underA;
    for (const CrashState& s : CrashStates(kTwoOld, calls, model)) {
      if (s.Names.at("/d/a").File == 3) underA.insert(s.Names.at("/d/a").Bytes);
    }
    if (model == CrashModel::kExt4) {
      EXPECT_EQ(underA, std::set<std::string>{"new"});
    } else {
      EXPECT_TRUE(underA.count("")) << "the renamed file empty";
      EXPECT_TRUE(underA.count("new"));
    }
  }
}

// A swap in three renames through a free name: where each rename is whole,
// each file keeps exactly one name at every cut; on exFAT some cut leaves a
// file under two names, and another one under none.
TEST(CrashStatesTest, ASwapInThreeRenamesKeepsOneNamePerFileUnlessRenamesSplit) {
  const std::vector<TracedCall> calls = {Move(Kind::kRenameNoReplace, "b", "b.swap"),
                                         Move(Kind::kRenameNoReplace, "a", "b"),
                                         Move(Kind::kRenameNoReplace, "b.swap", "a")};
  for (CrashModel model : {CrashModel::kPosix, CrashModel::kExt4, CrashModel::kExfat}) {
    SCOPED_TRACE(CrashModelName(model));
    bool twice = false, nowhere = false;
    for (const CrashState& s : CrashStates(kTwoOld, calls, model)) {
      for (int file : {1, 2}) {
        const auto names = std::count_if(s.Names.begin(), s.Names.end(),
                                         [file](const auto& n) { return n.second.File == file; });
        if (model != CrashModel::kExfat) {
          EXPECT_EQ(names, 1) << s.How;
        }
        twice = twice || names > 1;
        nowhere = nowhere || names == 0;
      }
    }
    EXPECT_EQ(twice, model == CrashModel::kExfat);
    EXPECT_EQ(nowhere, model == CrashModel::kExfat);
  }
}

TEST(CrashStatesTest, ATraceThatNamesAnUnknownFileIsRefused) {
  EXPECT_THROW(CrashStates(kTwoOld, {Write(7, 0, "x")}, CrashModel::kPosix), std::invalid_argument);
  EXPECT_THROW(CrashStates(kTwoOld, {Move(Kind::kRename, "c", "a")}, CrashModel::kPosix),
               std::invalid_argument);
}

// A traced sequence on real files: numbers follow the files through renames
// and exchanges, a create over a file is its removal first, failed calls and
// reads leave no trace, and without an exchange the layer says so.
TEST(TracingEnvTest, RecordsWhatChangedTheFiles) {
  TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b"), c = dir.File("c");
  WriteBytes(a, "old");
  TracingEnv env(Env::Default(), {{a, 1}}, {.ElideSyncs = true});
  std::vector<std::pair<std::string, int>> created;
  env.OnCreate([&](const std::string& path, int file) { created.emplace_back(path, file); });

  Env& layer = env;  // with the interface's defaults
  auto out = layer.CreateOutput(b, 0644);
  out->Append("xy", 2);
  out->Append("z", 1);
  out->SyncData();
  out->Close();
  env.OpenInput(a)->Close();
  EXPECT_FALSE(env.RenameFile(c, a));  // nothing under c
  const bool exchanged = env.ExchangeFiles(a, b) == Env::Exchange::kDone;
  EXPECT_TRUE(env.RenameNoReplace(a, c));
  layer.CreateOutput(b, 0644)->Close();  // over the old file, now under b
  EXPECT_TRUE(env.DeleteFile(c));
  env.SyncDirectoryOf(c);

  std::vector<std::string> described;
  for (const TracedCall& call : env.Calls()) described.push_back(Describe(call));
  std::vector<std::string> expected = {"create b (#2)", "write 2 bytes at 0 of #2",
                                       "write 1 bytes at 2 of #2", "sync #2 (2 writes)"};
  if (exchanged) expected.push_back("exchange a and b");
  expected.insert(expected.end(), {"rename a to free c", "remove b", "create b (#3)", "remove c",
                                   "sync the directory"});
  EXPECT_EQ(described, expected);
  EXPECT_EQ(created, (std::vector<std::pair<std::string, int>>{{b, 2}, {b, 3}}));
  EXPECT_EQ(env.FileAt(b), 3);
  EXPECT_EQ(env.FileAt(a), 0);

  TracingEnv without(Env::Default(), {}, {.NoExchange = true});
  EXPECT_EQ(without.ExchangeFiles(b, dir.File("d")), Env::Exchange::kUnsupported);
  EXPECT_TRUE(without.Calls().empty());
}

// The background flush syncs on a thread of its own: such a sync counts, with
// the writes made before it began, only where the owner says it waited for the
// file's syncs, whenever it returned: the owner's calls before that may not
// rely on it. Another file's wait takes nothing of it, and one never waited
// for is not traced.
TEST(TracingEnvTest, TracesASyncOnAnotherThreadWhereTheOwnerWaitsForIt) {
  TempDir dir;
  TracingEnv env(Env::Default(), {}, {.ElideSyncs = true});
  auto out = env.CreateOutput(dir.File("f"), 0644, false);
  auto other = env.CreateOutput(dir.File("g"), 0644, false);
  const auto syncOnAHelper = [&out] { std::thread([&out] { out->SyncData(); }).join(); };
  const auto described = [&env] {
    std::vector<std::string> lines;
    for (const TracedCall& call : env.Calls()) lines.push_back(Describe(call));
    return lines;
  };
  out->Append("ab", 2);
  syncOnAHelper();
  out->Append("c", 1);
  other->SyncsAwaited();
  other->Append("x", 1);
  out->SyncsAwaited();
  syncOnAHelper();
  other->Append("y", 1);
  EXPECT_EQ(described(),
            (std::vector<std::string>{"create f (#1)", "create g (#2)", "write 2 bytes at 0 of #1",
                                      "write 1 bytes at 2 of #1", "write 1 bytes at 0 of #2",
                                      "sync #1 (1 writes)", "write 1 bytes at 1 of #2"}));
  out->SyncsAwaited();
  EXPECT_EQ(described().back(), "sync #1 (2 writes)");
  out->Close();
  other->Close();
}

}  // namespace
