// Power loss while a Fix moves the old pair to the trash, under the three models of what a
// disk keeps (see CrashModel): a Fix with the trash is traced call by call, and every state a
// cut from its first swap on may leave (the record's steps, each description written and
// synced, each move into the trash, the record's removal) is put on disk, the home trash's
// folders included, and the next Fix runs on it. What must hold: the cut itself leaves the
// old pair or the new one whole, somewhere; the next Fix ends with the new pair in place and
// nothing of the run beside it; and the old pair is then in the trash, each file described
// with the place of the input it was, byte for byte. On exFAT a rename is two writes of the
// directory, and a cut between them leaves the file under no name: a state where the cut
// itself took a file of the old pair (the new pair whole) is counted apart, as what that
// drive cannot keep, and the rest must hold all the same. (The states before the swaps,
// which are the same with the trash or without, are PowerLossTest's.)
//
// A state that goes wrong fails the test; TARNWICK_POWERLOSS_LENIENT (1, or the models named)
// lets it pass, printed, as for PowerLossTest; TARNWICK_POWERLOSS_VERBOSE=1 lists every state.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "Exception.h"
#include "Restructure.h"
#include "support/CrashStates.h"
#include "support/PairFixture.h"
#include "support/TempDir.h"
#include "support/TracingEnv.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kEntries = 64;

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  std::string lower = value == nullptr ? "" : value;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool Flag(const char* name) {
  const std::string value = Setting(name);
  return !value.empty() && value != "0" && value != "off" && value != "false" && value != "no";
}

bool Lenient(CrashModel model) {
  if (!Flag("TARNWICK_POWERLOSS_LENIENT")) return false;
  const std::string value = Setting("TARNWICK_POWERLOSS_LENIENT");
  if (value == "1" || value == "on" || value == "true" || value == "yes") return true;
  std::string name = CrashModelName(model);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ("," + value + ",").find("," + name + ",") != std::string::npos;
}

// The home trash of this test process (see TempDir.cpp); on Windows, where there is none, a
// folder of the test's own.
std::string HomeTrash([[maybe_unused]] const TempDir& root) {
#ifdef _WIN32
  return root.File("trash");
#else
  return std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
#endif
}

class TrashPowerLossTest : public ::testing::TestWithParam<CrashModel> {
 protected:
  TrashPowerLossTest()
      : pair_(root_.File("pair")),
        store_(root_.File("store")),
        trash_(HomeTrash(root_)),
        aside_(root_.File("aside")),
        paths_{pair_ + "/Statics0.mul", pair_ + "/Staidx0.mul"},
        old_(MixedPair(kEntries)),
        new_(ExpectedNormalForm(old_.Index, old_.Data, kEntries)) {
    fs::create_directory(pair_);
    fs::create_directory(store_);
    fs::create_directory(aside_);
    fs::remove_all(trash_);
    fs::create_directories(trash_ + "/files");
    fs::create_directories(trash_ + "/info");
    options_.ElideSyncs = true;
    options_.NoExchange = GetParam() == CrashModel::kExfat;
  }

  std::string Stored(int file) const { return store_ + "/" + std::to_string(file); }

  RunResult FixWithTrash(Env& env) {
    RecordingObserver observer;
    RunOptions options;
    options.EntryCount = kEntries;
    options.Trash = true;
    const RunResult result = Restructure(paths_, observer, env, options);
    last_ = observer.LastStatus();
    return result;
  }

  // The traced Fix, each file it creates kept in the store under its number.
  std::vector<TracedCall> TraceFix(const std::map<std::string, PersistedFile>& before) {
    for (const auto& [path, file] : before) {
      WriteBytes(path, file.Bytes);
      fs::create_hard_link(path, Stored(file.File));
    }
    std::map<std::string, int> known;
    for (const auto& [path, file] : before) known[path] = file.File;
    TracingEnv env(Env::Default(), known, options_);
    env.OnCreate(
        [this](const std::string& path, int file) { fs::create_hard_link(path, Stored(file)); });
    const RunResult result = FixWithTrash(env);
    EXPECT_EQ(last_, "Ready");
    EXPECT_FALSE(result.DataTrashed.empty());
    EXPECT_FALSE(result.IndexTrashed.empty());
    return env.Calls();
  }

  static void Clear(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  }

  // Puts state on disk, each file under its traced identity where the model keeps one.
  void Materialise(const CrashState& state) {
    for (const std::string& dir : {pair_, trash_ + "/files", trash_ + "/info"}) Clear(dir);
    PlaceCrashState(state, GetParam(), [this](int file) { return Stored(file); });
  }

  // Every regular file's bytes in the pair's folder and the trash's.
  std::multiset<std::string> Everything() const {
    std::multiset<std::string> all;
    for (const std::string& dir : {pair_, trash_ + "/files"}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) all.insert(ReadBytes(entry.path().string()));
      }
    }
    return all;
  }

  // Whether the trash holds bytes under a name whose description names place.
  bool InTheTrash(const std::string& bytes, const std::string& place) const {
    const std::regex description("\\[Trash Info\\]\nPath=" + place + "\nDeletionDate=[-0-9T:]+\n");
    for (const auto& entry : fs::directory_iterator(trash_ + "/files")) {
      const std::string name = entry.path().filename().string();
      const std::string info = trash_ + "/info/" + name + ".trashinfo";
      if (ReadBytes(entry.path().string()) == bytes && fs::exists(info) &&
          std::regex_match(ReadBytes(info), description)) {
        return true;
      }
    }
    return false;
  }

  // What went wrong with state and the next Fix, or "". cutTook: the cut itself left a file
  // of the old pair under no name.
  std::string Judge(const CrashState& state, bool& cutTook) {
    Materialise(state);
    const std::multiset<std::string> all = Everything();
    const bool oldWhole = all.count(old_.Data) != 0 && all.count(old_.Index) != 0;
    if (!oldWhole && (all.count(new_.Data) == 0 || all.count(new_.Index) == 0)) {
      return "the cut itself left no whole pair";
    }
    cutTook = !oldWhole;
    // The Fixes a user runs: a file named in the way (a partial copy a drive that numbers its
    // files anew at each mount cannot vouch for) is moved aside first, unless it is the only
    // copy of a file of either pair.
    std::string said;
    for (int fix = 0; fix < 3; ++fix) {
      TracingEnv env(Env::Default(), {}, options_);
      try {
        FixWithTrash(env);
        said = last_;
      } catch (const std::exception& e) {
        said = e.what();
      }
      const std::regex inTheWay("Cannot create file (" + pair_ +
                                "/[^\n]*)\\.\nA file of that name is in the way.*");
      std::smatch named;
      if (!std::regex_match(said, named, inTheWay) || !fs::exists(named[1].str())) break;
      // Wrong advice: the only copy of a file of the old pair while the new one is not in
      // place, or of the new pair while the old one is not whole.
      const std::string bytes = ReadBytes(named[1].str());
      const std::multiset<std::string> now = Everything();
      const bool newInPlace = fs::exists(paths_.DataPath) && fs::exists(paths_.IndexPath) &&
                              ReadBytes(paths_.DataPath) == new_.Data &&
                              ReadBytes(paths_.IndexPath) == new_.Index;
      const bool oldWholeNow = now.count(old_.Data) != 0 && now.count(old_.Index) != 0;
      const bool isOld = bytes == old_.Data || bytes == old_.Index;
      const bool isNew = bytes == new_.Data || bytes == new_.Index;
      if (now.count(bytes) == 1 && ((isOld && !newInPlace) || (isNew && !oldWholeNow))) {
        return "the advice moves the only copy under " + named[1].str();
      }
      fs::rename(named[1].str(), aside_ + "/" + std::to_string(++moved_));
    }
    if (said != "Ready") return "the next Fix said \"" + said + "\"";
    if (ReadBytes(paths_.DataPath) != new_.Data || ReadBytes(paths_.IndexPath) != new_.Index) {
      return "\"Ready\" over something else";
    }
    std::string left;
    for (const auto& entry : fs::directory_iterator(pair_)) {
      const std::string path = entry.path().string();
      if (path != paths_.DataPath && path != paths_.IndexPath) left += " " + path;
    }
    if (!left.empty()) return "left beside the pair:" + left;
    for (const auto& entry : fs::directory_iterator(trash_ + "/files")) {
      const std::string info = trash_ + "/info/" + entry.path().filename().string() + ".trashinfo";
      if (!fs::exists(info)) return entry.path().filename().string() + " in the trash undescribed";
    }
    const std::string place = fs::canonical(pair_).string() + "/";
    if (all.count(old_.Data) != 0 && !InTheTrash(old_.Data, place + "Statics0.mul")) {
      return "the old data is not in the trash";
    }
    if (all.count(old_.Index) != 0 && !InTheTrash(old_.Index, place + "Staidx0.mul")) {
      return "the old index is not in the trash";
    }
    return "";
  }

  // Traces the next Fix on state, each file it creates kept in the store under a number no
  // trace has used.
  std::vector<TracedCall> TraceNextFix(const CrashState& state) {
    Materialise(state);
    std::map<std::string, int> known;
    for (const auto& [path, file] : state.Names) known[path] = file.File;
    TracingOptions options = options_;
    options.FirstFile = nextFile_;
    TracingEnv env(Env::Default(), known, options);
    env.OnCreate([this](const std::string& path, int file) {
      fs::create_hard_link(path, Stored(file));
      nextFile_ = std::max(nextFile_, file + 1);
    });
    try {
      FixWithTrash(env);
    } catch (const std::exception&) {
    }
    return env.Calls();
  }

  // Judges states, counting and listing what went wrong; fails unless the model is let pass.
  void JudgeAll(const std::string& what, const std::vector<CrashState>& states) {
    int taken = 0;
    std::vector<std::string> failures;
    for (const CrashState& state : states) {
      bool cutTook = false;
      std::string wrong = Judge(state, cutTook);
      if (cutTook) {
        ++taken;
        if (GetParam() != CrashModel::kExfat)
          wrong = "the cut took a file of the old pair; " + wrong;
      }
      if (!wrong.empty()) failures.push_back(wrong + "\n    at " + state.How);
      if (Flag("TARNWICK_POWERLOSS_VERBOSE")) {
        std::printf("  %s: %s\n", wrong.empty() ? "ended well" : "WRONG", state.How.c_str());
      }
    }
    std::printf(
        "trash, %s model, %s: %zu states, %d in which the cut took a file of the old pair (a "
        "rename split in two), %zu wrong\n",
        CrashModelName(GetParam()), what.c_str(), states.size(), taken, failures.size());
    for (size_t i = 0; i < failures.size() && i < 8; ++i)
      std::printf("  %s\n", failures[i].c_str());
    if (!Lenient(GetParam())) {
      EXPECT_TRUE(failures.empty())
          << failures.size() << " of " << states.size() << " states went wrong";
    }
  }

  // What tells one state from another (as CrashStates dedups them).
  std::string KeyOf(const CrashState& state) const {
    std::string key;
    for (const auto& [path, file] : state.Names) {
      const std::string number = GetParam() == CrashModel::kExfat ? "" : std::to_string(file.File);
      key += path + '\0' + number + '\0' + std::to_string(file.Bytes.size()) + '\0' + file.Bytes +
             '\0';
    }
    return key;
  }

  // The traced Fix with the trash, and the states a cut from its first swap on leaves.
  std::vector<CrashState> StatesFromTheSwaps() {
    const std::map<std::string, PersistedFile> before = {{paths_.DataPath, {1, old_.Data}},
                                                         {paths_.IndexPath, {2, old_.Index}}};
    const std::vector<TracedCall> calls = TraceFix(before);
    if (HasFailure()) return {};
    // The first swap: an exchange, or the first rename of three.
    size_t firstSwap = 0;
    bool trashed = false;
    for (size_t i = 0; i < calls.size(); ++i) {
      const TracedCall& call = calls[i];
      nextFile_ = std::max(nextFile_, call.File + 1);
      if (firstSwap == 0 && (call.What == TracedCall::Kind::kExchange ||
                             call.What == TracedCall::Kind::kRenameNoReplace)) {
        firstSwap = i + 1;
      }
      trashed = trashed || call.Other.starts_with(trash_ + "/files/");
      if (Flag("TARNWICK_POWERLOSS_VERBOSE")) {
        std::printf("  call %zu: %s\n", i + 1, Describe(calls[i]).c_str());
      }
    }
    EXPECT_NE(firstSwap, 0u);
    EXPECT_TRUE(trashed) << "the traced Fix moved nothing to the trash";
    std::vector<CrashState> states;
    const std::regex cut("cut after call ([0-9]+) ");
    for (CrashState& state : CrashStates(before, calls, GetParam())) {
      std::smatch at;
      if (std::regex_search(state.How, at, cut) && std::stoul(at[1]) >= firstSwap) {
        states.push_back(std::move(state));
      }
    }
    return states;
  }

  TempDir root_;
  int nextFile_ = 3;  // the next number no trace has given
  const std::string pair_, store_, trash_, aside_;
  int moved_ = 0;  // files the user moved aside
  const StaticsPaths paths_;
  const PairFixture old_;
  const NormalPair new_;
  TracingOptions options_;
  std::string last_;
};

#ifdef _WIN32
#define SKIP_ON_WINDOWS()                                                                 \
  GTEST_SKIP() << "not on Windows: the states keep their files' identities through hard " \
                  "links, and the Recycle Bin is the system's"
#else
#define SKIP_ON_WINDOWS()
#endif

TEST_P(TrashPowerLossTest, EveryCutFromTheSwapsOnEndsWithTheOldPairInTheTrash) {
  SKIP_ON_WINDOWS();
  const std::vector<CrashState> states = StatesFromTheSwaps();
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  EXPECT_GT(states.size(), 10u);
  JudgeAll("a cut during a Fix", states);
}

// The Fix that finds what a cut left moves the rest of the old pair to the trash: cut in
// turn, every state it may leave, not already among the first ones, ends as well.
TEST_P(TrashPowerLossTest, EveryCutOfTheNextFixEndsWithTheOldPairInTheTrash) {
  SKIP_ON_WINDOWS();
  const std::vector<CrashState> first = StatesFromTheSwaps();
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  std::set<std::string> seen;
  for (const CrashState& state : first) seen.insert(KeyOf(state));
  std::vector<CrashState> second;
  for (const CrashState& state : first) {
    for (CrashState& next : CrashStates(state.Names, TraceNextFix(state), GetParam())) {
      if (!seen.insert(KeyOf(next)).second) continue;
      next.How = "the first Fix " + state.How + "\n    then the next Fix " + next.How;
      second.push_back(std::move(next));
    }
  }
  EXPECT_GT(second.size(), 10u);
  JudgeAll("a cut during the Fix after a cut", second);
}

INSTANTIATE_TEST_SUITE_P(Models, TrashPowerLossTest,
                         ::testing::Values(CrashModel::kPosix, CrashModel::kExt4,
                                           CrashModel::kExfat),
                         [](const auto& info) { return std::string(CrashModelName(info.param)); });

}  // namespace
