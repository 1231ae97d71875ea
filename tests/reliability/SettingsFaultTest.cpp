// A settings save, call by call: the order of its file operations, each of them made to fail in
// turn, and a power cut before each of them. Until the new file has taken the old one's name a
// failed save changes nothing; under every cut the next load finds the old settings or the new
// ones whole, and the next save builds on what the load finds.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Exception.h"
#include "IniFile.h"
#include "support/DirectoryState.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

const std::string kIni = "tarnwick.ini";
const std::string kPending = "tarnwick.ini.saving~";
const std::string kOld = "; kept\r\n[Custom]\r\nStatics0=old\r\nStaidx0=idx\r\n";
const std::string kNew = "; kept\r\n[Custom]\r\nStatics0=new\r\nStaidx0=idx\r\n";

std::string FirstFile() {
  const std::string eol = kNewFileLineEnd;
  return "[Custom]" + eol + "Statics0=new" + eol;
}

// What a fault at one call leaves.
enum class Outcome {
  kFails,          // the save reports the failure; the files are as before it
  kLands,          // the save succeeds; only the new file is there
  kLandsBesideOld  // the save succeeds; the pending file with the old settings stays too
};

struct Step {
  FaultOp op;
  Outcome outcome;
};

struct SaveCase {
  const char* name;
  Files before;
  Files after;
  std::string oldStatics0, oldStaidx0;  // what a load finds before the save
  std::vector<Step> steps;              // every counted call of the save, in order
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
      // The new file's name must be durable before the rename may take the old one's away.
      {FaultOp::kSyncDir, Outcome::kFails},
      {FaultOp::kRename, Outcome::kFails},
      {FaultOp::kSyncDir, Outcome::kLands}}},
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
    // A power cut inside an earlier save's rename left the settings under the pending name only.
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
      // The pending file, the only other copy, goes only once the new name is durable.
      {FaultOp::kSyncDir, Outcome::kLandsBesideOld},
      {FaultOp::kDelete, Outcome::kLandsBesideOld},
      {FaultOp::kSyncDir, Outcome::kLands}}},
};

void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SettingsSave : public testing::TestWithParam<SaveCase> {
 protected:
  std::string File() const { return dir_.File(kIni); }

  void Prepare() {
    for (const auto& entry : fs::directory_iterator(dir_.Path())) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : GetParam().before) WriteBytes(dir_.File(name), bytes);
  }

  TempDir dir_;
};

struct Call {
  FaultOp op;
  int nth;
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
  for (const Call& call : calls) names.push_back(FaultOpName(call.op));
  return names;
}

std::vector<std::string> Names(const std::vector<Step>& steps) {
  std::vector<std::string> names;
  for (const Step& step : steps) names.push_back(FaultOpName(step.op));
  return names;
}

TEST_P(SettingsSave, MakesItsCallsInTheOrderThatKeepsTheSettings) {
  Prepare();
  FaultInjectionEnv env(Env::Default());
  std::vector<Call> calls;
  Trace(env, calls);
  IniFile(File(), env).WriteString("Custom", "Statics0", "new");
  EXPECT_EQ(Names(calls), Names(GetParam().steps));
  EXPECT_EQ(SnapshotOf(dir_.Path()), GetParam().after);
  // The window waits for another program's save, never for long.
  ASSERT_EQ(env.LockWaits().size(), 1u);
  EXPECT_LE(env.LockWaits()[0], 1000u);
}

TEST_P(SettingsSave, EachCallFailedInTurnKeepsTheOldFileUntilTheNewOneHasItsName) {
  const SaveCase& c = GetParam();
  std::map<FaultOp, int> seen;
  for (const Step& step : c.steps) {
    const int nth = ++seen[step.op];
    // A write that fills the disk halfway; a lock another program keeps for the whole wait.
    std::vector<FaultMode> modes{FaultMode::kFail};
    if (step.op == FaultOp::kWrite || step.op == FaultOp::kLock) modes.push_back(FaultMode::kShort);
    for (FaultMode mode : modes) {
      SCOPED_TRACE(std::string(FaultOpName(step.op)) +
                   (mode == FaultMode::kShort ? " short #" : " fails #") + std::to_string(nth));
      Prepare();
      FaultInjectionEnv env(Env::Default());
      env.Inject(step.op, nth, mode);
      bool failed = false;
      try {
        IniFile(File(), env).WriteString("Custom", "Statics0", "new");
      } catch (const Exception& e) {
        failed = true;
        EXPECT_EQ(e.Message(), "Unable to write to " + File());
      }
      EXPECT_EQ(env.FaultsFired(), 1);
      EXPECT_TRUE(env.OpenFiles().empty());
      EXPECT_EQ(failed, step.outcome == Outcome::kFails);
      Files expected = c.before;
      if (step.outcome != Outcome::kFails) expected = c.after;
      if (step.outcome == Outcome::kLandsBesideOld) expected[kPending] = c.before.at(kPending);
      EXPECT_EQ(SnapshotOf(dir_.Path()), expected);
      // The next save starts from what is there and works.
      IniFile(File()).WriteString("Custom", "Staidx0", "next");
      IniFile after(File());
      EXPECT_EQ(after.ReadString("Custom", "Statics0", ""), failed ? c.oldStatics0 : "new");
      EXPECT_EQ(after.ReadString("Custom", "Staidx0", ""), "next");
      EXPECT_EQ(SnapshotOf(dir_.Path()).count(kPending), 0u);
    }
  }
}

// A power cut may keep, of what the save did since its last directory sync, any of: nothing of
// the names given (the directory as at that sync), the removals only, or everything; a rename
// over a name removes that name's entry first (as exFAT does); a file's content survives only
// if it was synced (else its name may come back with no bytes).
class PowerCutModel {
 public:
  explicit PowerCutModel(std::string dir) : dir_(std::move(dir)) {
    durableNames_ = SnapshotOf(dir_);
    for (const auto& [name, bytes] : durableNames_) syncedContents_.insert(bytes);
  }

  // Called before each call of the save (and once after it, with no call).
  void At(const Call* call) {
    const Files now = SnapshotOf(dir_);
    if (last_ == FaultOp::kSync) {
      for (const auto& [name, bytes] : now) syncedContents_.insert(bytes);
    }
    Files removalsOnly;
    for (const auto& [name, bytes] : durableNames_) {
      if (now.count(name)) removalsOnly[name] = bytes;
    }
    Add(now);
    Add(durableNames_);
    Add(removalsOnly);
    if (call && call->op == FaultOp::kRename) {
      for (Files files : {now, durableNames_}) {
        files.erase(kIni);
        Add(files);
      }
    }
    // What the sync is about to make durable is so once it returns.
    if (call && call->op == FaultOp::kSyncDir) durableNames_ = now;
    if (call) last_ = call->op;
  }

  const std::set<Files>& States() const { return states_; }

 private:
  void Add(Files files) {
    for (auto& [name, bytes] : files) {
      if (!syncedContents_.count(bytes)) bytes.clear();
    }
    states_.insert(files);
  }

  std::string dir_;
  Files durableNames_;
  std::set<std::string> syncedContents_;
  std::optional<FaultOp> last_;
  std::set<Files> states_;
};

TEST_P(SettingsSave, EveryPowerCutLeavesOldOrNewSettingsThatTheNextLoadAndSaveFind) {
  SKIP_ON_WINDOWS(
      "the files the save holds open (its lock, its new file) cannot be read "
      "there to build the states");
  const SaveCase& c = GetParam();
  Prepare();
  PowerCutModel model(dir_.Path());
  FaultInjectionEnv env(Env::Default());
  std::vector<Call> calls;
  Trace(env, calls, [&model](const Call& call) { model.At(&call); });
  IniFile(File(), env).WriteString("Custom", "Statics0", "new");
  model.At(nullptr);
  ASSERT_FALSE(calls.empty());

  for (const Files& state : model.States()) {
    SCOPED_TRACE(testing::PrintToString(state));
    TempDir cut;
    for (const auto& [name, bytes] : state) WriteBytes(cut.File(name), bytes);
    const std::string file = cut.File(kIni);
    const std::string statics0 = IniFile(file).ReadString("Custom", "Statics0", "");
    EXPECT_TRUE(statics0 == c.oldStatics0 || statics0 == "new") << statics0;
    EXPECT_EQ(IniFile(file).ReadString("Custom", "Staidx0", ""), c.oldStaidx0);
    IniFile(file).WriteString("Custom", "Staidx0", "next");
    EXPECT_EQ(IniFile(file).ReadString("Custom", "Statics0", ""), statics0);
    EXPECT_EQ(IniFile(file).ReadString("Custom", "Staidx0", ""), "next");
  }
  RecordProperty("PowerCutStates", static_cast<int>(model.States().size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsSave, testing::ValuesIn(kSaveCases),
                         [](const testing::TestParamInfo<SaveCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
