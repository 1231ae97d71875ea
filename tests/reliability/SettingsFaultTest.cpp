// A settings save, call by call: the order of its file operations, each of them made to fail in
// turn, and a power cut at every moment under three models of the disk. Until the new file has
// taken the old one's name a failed save changes nothing; under every cut the next load finds
// the old settings or the new ones whole, and the next save builds on what the load finds.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Exception.h"
#include "IniFile.h"
#include "support/CrashStates.h"
#include "support/DirectoryState.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "support/TracingEnv.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

const std::string kIni = "tarnwick.ini";
const std::string kPending = "tarnwick.ini.saving~";
const std::string kAside = "tarnwick.ini.old~";
const std::string kOlder = "; kept\r\n[Custom]\r\nStatics0=older\r\nStaidx0=idx\r\n";
const std::string kOld = "; kept\r\n[Custom]\r\nStatics0=old\r\nStaidx0=idx\r\n";
const std::string kNew = "; kept\r\n[Custom]\r\nStatics0=new\r\nStaidx0=idx\r\n";

std::string FirstFile() {
  const std::string eol = kNewFileLineEnd;
  return "[Custom]" + eol + "Statics0=new" + eol;
}

// What a fault at one call leaves.
enum class Outcome {
  kFails,  // the save reports the failure; the files are as before it
  kLands,  // the save succeeds; the new file is there, with the step's leftovers beside it
};

struct Step {
  FaultOp Op;
  Outcome Ends;
  Files Left = {};  // what a landing save leaves beside the new file when its clean-up fails
};

struct SaveCase {
  const char* Name;
  Files Before;
  Files After;
  std::string OldStatics0, OldStaidx0;  // what a load finds before the save
  std::vector<Step> Steps;              // every counted call of the save, in order
};

const SaveCase kSaveCases[] = {
    {"OverAnExistingFile",
     {{kIni, kOld}},
     {{kIni, kNew}},
     "old",
     "idx",
     {{FaultOp::kLock, Outcome::kFails},
      {FaultOp::kReadWhole, Outcome::kFails},
      {FaultOp::kCreate, Outcome::kFails},
      {FaultOp::kWrite, Outcome::kFails},
      {FaultOp::kSync, Outcome::kFails},
      {FaultOp::kClose, Outcome::kFails},
      {FaultOp::kSetMode, Outcome::kFails},
      // The new file's name must be durable before the old file may lose the main name.
      {FaultOp::kSyncDir, Outcome::kFails},
      {FaultOp::kRenameNoReplace, Outcome::kFails},
      // The old file's new name must be durable before the new file may take the main one.
      {FaultOp::kSyncDir, Outcome::kFails},
      {FaultOp::kRenameNoReplace, Outcome::kFails},
      // The old file goes only once the new one's name is durable.
      {FaultOp::kSyncDir, Outcome::kLands, {{kAside, kOld}}},
      {FaultOp::kDelete, Outcome::kLands, {{kAside, kOld}}}}},
    {"NoFileYet",
     {},
     {{kIni, FirstFile()}},
     "",
     "",
     {{FaultOp::kLock, Outcome::kFails},
      {FaultOp::kCreate, Outcome::kFails},
      {FaultOp::kWrite, Outcome::kFails},
      {FaultOp::kSync, Outcome::kFails},
      {FaultOp::kClose, Outcome::kFails},
      {FaultOp::kRenameNoReplace, Outcome::kFails},
      {FaultOp::kSyncDir, Outcome::kLands}}},
    // A power cut inside an earlier save left the settings under the pending name only, or
    // under the old file's aside name only, or the newer under the pending name and the older
    // aside; the one the load reads is the only other copy, which goes only once the new
    // file's name is durable.
    {"AfterACutLeftOnlyThePendingFile",
     {{kPending, kOld}},
     {{kIni, kNew}},
     "old",
     "idx",
     {{FaultOp::kLock, Outcome::kFails},
      {FaultOp::kReadWhole, Outcome::kFails},
      {FaultOp::kCreate, Outcome::kFails},
      {FaultOp::kWrite, Outcome::kFails},
      {FaultOp::kSync, Outcome::kFails},
      {FaultOp::kClose, Outcome::kFails},
      {FaultOp::kRenameNoReplace, Outcome::kFails},
      {FaultOp::kSyncDir, Outcome::kLands, {{kPending, kOld}}},
      {FaultOp::kDelete, Outcome::kLands, {{kPending, kOld}}}}},
    {"AfterACutLeftOnlyTheAsideFile",
     {{kAside, kOld}},
     {{kIni, kNew}},
     "old",
     "idx",
     {{FaultOp::kLock, Outcome::kFails},
      {FaultOp::kReadWhole, Outcome::kFails},
      {FaultOp::kCreate, Outcome::kFails},
      {FaultOp::kWrite, Outcome::kFails},
      {FaultOp::kSync, Outcome::kFails},
      {FaultOp::kClose, Outcome::kFails},
      {FaultOp::kRenameNoReplace, Outcome::kFails},
      {FaultOp::kSyncDir, Outcome::kLands, {{kAside, kOld}}},
      {FaultOp::kDelete, Outcome::kLands, {{kAside, kOld}}}}},
    {"AfterACutLeftThePendingAndTheAsideFile",
     {{kPending, kOld}, {kAside, kOlder}},
     {{kIni, kNew}},
     "old",
     "idx",
     {{FaultOp::kLock, Outcome::kFails},
      {FaultOp::kReadWhole, Outcome::kFails},
      {FaultOp::kCreate, Outcome::kFails},
      {FaultOp::kWrite, Outcome::kFails},
      {FaultOp::kSync, Outcome::kFails},
      {FaultOp::kClose, Outcome::kFails},
      {FaultOp::kRenameNoReplace, Outcome::kFails},
      {FaultOp::kSyncDir, Outcome::kLands, {{kPending, kOld}, {kAside, kOlder}}},
      {FaultOp::kDelete, Outcome::kLands, {{kPending, kOld}}},
      {FaultOp::kDelete, Outcome::kLands, {{kAside, kOlder}}}}},
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.Name; }

class SettingsSave : public testing::TestWithParam<SaveCase> {
 protected:
  std::string File() const { return dir_.File(kIni); }

  void Prepare() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : GetParam().Before) WriteBytes(dir_.File(name), bytes);
  }

  TempDir dir_;
};

struct Call {
  FaultOp Op;
  int Nth;
};

// Records each counted call of env before it is made, and runs at then.
void Trace(FaultInjectionEnv& env, std::vector<Call>& calls,
           const std::function<void(const Call&)>& at = {}) {
  for (size_t op = 0; op < kFaultOpCount; ++op) {
    for (int nth = 1; nth <= 8; ++nth) {
      env.Before(static_cast<FaultOp>(op), nth, [&calls, at, op, nth] {
        calls.push_back({static_cast<FaultOp>(op), nth});
        if (at) at(calls.back());
      });
    }
  }
}

std::vector<std::string> Names(const std::vector<Call>& calls) {
  std::vector<std::string> names;
  for (const Call& call : calls) names.push_back(FaultOpName(call.Op));
  return names;
}

std::vector<std::string> Names(const std::vector<Step>& steps) {
  std::vector<std::string> names;
  for (const Step& step : steps) names.push_back(FaultOpName(step.Op));
  return names;
}

TEST_P(SettingsSave, MakesItsCallsInTheOrderThatKeepsTheSettings) {
  Prepare();
  FaultInjectionEnv env(Env::Default());
  std::vector<Call> calls;
  Trace(env, calls);
  IniFile(File(), env).WriteString("Custom", "Statics0", "new");
  EXPECT_EQ(Names(calls), Names(GetParam().Steps));
  EXPECT_EQ(SnapshotOf(dir_.Path()), GetParam().After);
  // The window waits for another program's save, never for long.
  ASSERT_EQ(env.LockWaits().size(), 1u);
  EXPECT_LE(env.LockWaits()[0], 1000u);
}

TEST_P(SettingsSave, EachCallFailedInTurnKeepsTheOldFileUntilTheNewOneHasItsName) {
  const SaveCase& c = GetParam();
  std::map<FaultOp, int> seen;
  for (const Step& step : c.Steps) {
    const int nth = ++seen[step.Op];
    // A write that fills the disk halfway; a lock another program keeps for the whole wait.
    std::vector<FaultMode> modes{FaultMode::kFail};
    if (step.Op == FaultOp::kWrite || step.Op == FaultOp::kLock) modes.push_back(FaultMode::kShort);
    for (FaultMode mode : modes) {
      SCOPED_TRACE(std::string(FaultOpName(step.Op)) +
                   (mode == FaultMode::kShort ? " short #" : " fails #") + std::to_string(nth));
      Prepare();
      FaultInjectionEnv env(Env::Default());
      env.Inject(step.Op, nth, mode);
      bool failed = false;
      try {
        IniFile(File(), env).WriteString("Custom", "Statics0", "new");
      } catch (const Exception& e) {
        failed = true;
        EXPECT_EQ(e.Message(), "Unable to write to " + File());
      }
      EXPECT_EQ(env.FaultsFired(), 1);
      EXPECT_TRUE(env.OpenFiles().empty());
      EXPECT_EQ(failed, step.Ends == Outcome::kFails);
      Files expected = c.Before;
      if (step.Ends == Outcome::kLands) {
        expected = c.After;
        expected.insert(step.Left.begin(), step.Left.end());
      }
      EXPECT_EQ(SnapshotOf(dir_.Path()), expected);
      // The next save starts from what is there and works.
      IniFile(File()).WriteString("Custom", "Staidx0", "next");
      IniFile after(File());
      EXPECT_EQ(after.ReadString("Custom", "Statics0", ""), failed ? c.OldStatics0 : "new");
      EXPECT_EQ(after.ReadString("Custom", "Staidx0", ""), "next");
      // It leaves nothing beside the file.
      EXPECT_EQ(SnapshotOf(dir_.Path()).size(), 1u);
    }
  }
}

// The save of Custom/key=value in dir, traced, and every state a power cut during it may leave
// under model (paths in dir).
std::vector<CrashState> CutsOfASave(const TempDir& dir, const std::string& key,
                                    const std::string& value, CrashModel model) {
  std::map<std::string, PersistedFile> before;
  std::map<std::string, int> known;
  for (const auto& [name, bytes] : SnapshotOf(dir.Path())) {
    const int number = static_cast<int>(before.size()) + 1;
    before[dir.File(name)] = {number, bytes};
    known[dir.File(name)] = number;
  }
  TracingOptions options;
  options.ElideSyncs = true;  // the states come from the trace, not from the disk
  options.NoExchange = model == CrashModel::kExfat;
  TracingEnv env(Env::Default(), known, options);
  IniFile(dir.File(kIni), env).WriteString("Custom", key, value);
  return CrashStates(before, env.Calls(), model);
}

// Puts what a state holds into the empty directory dir, under the same names.
void Lay(const CrashState& state, const TempDir& dir) {
  for (const auto& [path, file] : state.Names) WriteBytes(dir.File(BaseNameOf(path)), file.Bytes);
}

std::string Load(const TempDir& dir, const std::string& key) {
  return IniFile(dir.File(kIni)).ReadString("Custom", key, "");
}

// Only the settings file, and temporary files that nothing reads.
void ExpectNothingBesideTheFile(const TempDir& dir) {
  for (const auto& [name, bytes] : SnapshotOf(dir.Path())) {
    EXPECT_TRUE(name == kIni || name.ends_with(".tmp")) << name;
  }
}

// Every state a power cut may leave under each model of the disk, built from the save's traced
// calls: exFAT's renames as separate writes (a rename over an existing name would be three,
// and a cut keeping both removals would keep neither name), ext4's ordered journal, and
// POSIX's promise only. The load on each finds the old settings or the new ones whole; the
// next save builds on what it found, and a cut at any moment of that save keeps it too.
class SettingsPowerCut : public testing::TestWithParam<std::tuple<SaveCase, CrashModel>> {};

TEST_P(SettingsPowerCut, EveryStateKeepsOldOrNewSettingsForTheNextLoadAndSave) {
  const auto& [c, model] = GetParam();
  TempDir dir;
  for (const auto& [name, bytes] : c.Before) WriteBytes(dir.File(name), bytes);
  const std::vector<CrashState> states = CutsOfASave(dir, "Statics0", "new", model);
  ASSERT_FALSE(states.empty());

  size_t nextStates = 0;
  for (const CrashState& state : states) {
    SCOPED_TRACE(state.How);
    TempDir cut;
    Lay(state, cut);
    const std::string statics0 = Load(cut, "Statics0");
    ASSERT_TRUE(statics0 == c.OldStatics0 || statics0 == "new") << statics0;
    ASSERT_EQ(Load(cut, "Staidx0"), c.OldStaidx0);

    for (const CrashState& next : CutsOfASave(cut, "Staidx0", "next", model)) {
      SCOPED_TRACE("then " + next.How);
      TempDir again;
      Lay(next, again);
      ASSERT_EQ(Load(again, "Statics0"), statics0);
      const std::string staidx0 = Load(again, "Staidx0");
      ASSERT_TRUE(staidx0 == c.OldStaidx0 || staidx0 == "next") << staidx0;
      ++nextStates;
    }
    EXPECT_EQ(Load(cut, "Statics0"), statics0);
    EXPECT_EQ(Load(cut, "Staidx0"), "next");
    ExpectNothingBesideTheFile(cut);
  }
  RecordProperty("PowerCutStates", static_cast<int>(states.size()));
  RecordProperty("StatesOfTheNextSave", static_cast<int>(nextStates));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsPowerCut,
                         testing::Combine(testing::ValuesIn(kSaveCases),
                                          testing::Values(CrashModel::kPosix, CrashModel::kExt4,
                                                          CrashModel::kExfat)),
                         [](const testing::TestParamInfo<SettingsPowerCut::ParamType>& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" +
                                  CrashModelName(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Cases, SettingsSave, testing::ValuesIn(kSaveCases),
                         [](const testing::TestParamInfo<SaveCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
