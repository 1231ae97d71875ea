// Power loss during a Fix, under three models of what a disk keeps (see
// CrashModel): a Fix of a small pair is traced call by call, every state a cut
// may leave is put on disk, each file under the identity (inode) it had during
// the traced run where the file system keeps one, and the next Fix runs on it,
// as do the Fixes a user then runs when told to move a file out of the way.
// That next Fix is traced and cut in turn (a power loss during the recovery).
// Judged against the normal form computed plainly: at every step either the
// old pair or the restructured pair exists whole, somewhere; in the end the
// input names hold one of the two; the user's file beside the pair stays; no
// advice moves the only copy of a file that is needed; a refusal does not
// repeat with nothing for the user to do; a "Ready" leaves nothing behind
// (which later Fixes would have to refuse).
//
// The counts are printed per model, with the first states that went wrong;
// TARNWICK_POWERLOSS_VERBOSE=1 lists the traced calls and every state with
// what the Fixes said. Only with TARNWICK_POWERLOSS_STRICT set (the CMake
// setting of that name: ON, or the models to hold to it, as POSIX,ext4) does
// a state that is not recovered, or not refused rightly, fail the test.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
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

// A short index keeps the states few and the Fixes quick; every rule of the
// replacement is the same at any count.
constexpr uint32_t kEntries = 64;
// Fixes a user runs on one state before giving up.
constexpr int kMostFixes = 5;
// What the user keeps beside the pair.
const std::string kNotes = "the user's own file beside the pair";

// The variable's value in lower case, "" when unset.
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

// TARNWICK_POWERLOSS_STRICT: 1 or ON for every model, or the models named
// (POSIX,ext4), so that a model can be held to it once the replacement
// passes there.
bool Strict(CrashModel model) {
  if (!Flag("TARNWICK_POWERLOSS_STRICT")) return false;
  const std::string value = Setting("TARNWICK_POWERLOSS_STRICT");
  if (value == "1" || value == "on" || value == "true" || value == "yes") return true;
  std::string name = CrashModelName(model);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ("," + value + ",").find("," + name + ",") != std::string::npos;
}

enum class Verdict { kRecovered, kRefused, kLost, kFailed };

struct Outcome {
  Verdict verdict;
  std::string story;  // what the Fixes said and the user did
};

class PowerLossTest : public ::testing::TestWithParam<CrashModel> {
 protected:
  PowerLossTest()
      : pair_(root_.File("pair")),
        store_(root_.File("store")),
        aside_(root_.File("aside")),
        paths_{pair_ + "/Statics0.mul", pair_ + "/Staidx0.mul"},
        notes_(pair_ + "/notes.txt"),
        old_(OldPair()),
        new_(ExpectedNormalForm(old_.Index, old_.Data, kEntries)) {
    fs::create_directory(pair_);
    fs::create_directory(store_);
    fs::create_directory(aside_);
    options_.ElideSyncs = true;
    options_.NoExchange = GetParam() == CrashModel::kExfat;
  }

  static PairFixture OldPair() { return MixedPair(kEntries); }

  std::string Stored(int file) const { return store_ + "/" + std::to_string(file); }

  // The old pair and the user's file, each also under a name in the store,
  // so that a file keeps its identity when all its names in the pair's
  // directory go.
  std::map<std::string, PersistedFile> Before() {
    const std::map<std::string, PersistedFile> before = {{paths_.DataPath, {1, old_.Data}},
                                                         {paths_.IndexPath, {2, old_.Index}},
                                                         {notes_, {3, kNotes}}};
    for (const auto& [path, file] : before) {
      WriteBytes(path, file.Bytes);
      fs::create_hard_link(path, Stored(file.File));
    }
    return before;
  }

  // Traces one Fix of the old pair; each file it creates is kept in the store.
  std::vector<TracedCall> TraceFix(const std::map<std::string, PersistedFile>& before) {
    std::map<std::string, int> known;
    for (const auto& [path, file] : before) known[path] = file.File;
    TracingEnv env(Env::Default(), known, options_);
    env.OnCreate(
        [this](const std::string& path, int file) { fs::create_hard_link(path, Stored(file)); });
    RecordingObserver observer;
    Restructure(paths_, observer, env, kEntries);
    EXPECT_EQ(observer.LastStatus(), "Ready");
    EXPECT_EQ(ReadBytes(paths_.DataPath), new_.Data);
    EXPECT_EQ(ReadBytes(paths_.IndexPath), new_.Index);
    return env.Calls();
  }

  static void Clear(const std::string& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
  }

  // Puts state on disk. Where a file's identity outlives a power cut, each
  // file's bytes are written into its stored inode, which is then linked
  // under each of its names. On exFAT a file's number comes from where its
  // entry lies and is given anew at each mount: each name gets a file of its
  // own (while the stored files keep the traced numbers taken).
  void Materialise(const CrashState& state) {
    Clear(pair_);
    Clear(aside_);
    std::set<int> written;
    for (const auto& [path, file] : state.Names) {
      if (GetParam() == CrashModel::kExfat) {
        WriteBytes(path, file.Bytes);
        continue;
      }
      if (written.insert(file.File).second) WriteBytes(Stored(file.File), file.Bytes);
      fs::create_hard_link(Stored(file.File), path);
    }
  }

  // The message of a Fix, or "" after "Ready".
  std::string Fix() {
    TracingEnv env(Env::Default(), {}, options_);
    RecordingObserver observer;
    try {
      Restructure(paths_, observer, env, kEntries);
    } catch (const Exception& e) {
      return e.Message();
    } catch (const std::exception& e) {
      return std::string("unexpected failure: ") + e.what();
    }
    return observer.LastStatus() == "Ready" ? "" : observer.LastStatus();
  }

  // Every regular file's bytes in the pair's directory and where the user put files aside.
  std::multiset<std::string> Everything() const {
    std::multiset<std::string> all;
    for (const std::string& dir : {pair_, aside_}) {
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) all.insert(ReadBytes(entry.path().string()));
      }
    }
    return all;
  }

  bool OldPairWhole(const std::multiset<std::string>& all) const {
    return all.count(old_.Data) && all.count(old_.Index);
  }
  bool NewPairWhole(const std::multiset<std::string>& all) const {
    return all.count(new_.Data) && all.count(new_.Index);
  }

  // What is missing now, or "".
  std::string Loss() const {
    const std::multiset<std::string> all = Everything();
    if (!fs::exists(notes_) || ReadBytes(notes_) != kNotes) return "the user's notes.txt is gone";
    if (OldPairWhole(all) || NewPairWhole(all)) return "";
    std::string missing;
    for (const auto& [bytes, what] : {std::pair{&old_.Data, "the old data"},
                                      {&old_.Index, "the old index"},
                                      {&new_.Data, "the new data"},
                                      {&new_.Index, "the new index"}}) {
      if (!all.count(*bytes)) missing += std::string(missing.empty() ? "" : ", ") + what;
    }
    return "no whole pair: " + missing + " exist nowhere";
  }

  // The files in the pair's directory that message tells the user to move.
  std::vector<std::string> Advised(const std::string& message) const {
    const auto named = [&message](const std::string& phrase) {
      // The phrase, not the start of a longer name (Statics0.org of Statics0.org.swap).
      for (size_t at = message.find(phrase); at != std::string::npos;
           at = message.find(phrase, at + 1)) {
        const size_t end = at + phrase.size();
        const bool longer = end + 1 < message.size() && message[end] == '.' &&
                            std::isalnum(static_cast<unsigned char>(message[end + 1]));
        if (end == message.size() ||
            (!longer && !std::isalnum(static_cast<unsigned char>(message[end])))) {
          return true;
        }
      }
      return false;
    };
    std::vector<std::string> moves;
    for (const auto& entry : fs::directory_iterator(pair_)) {
      const std::string path = entry.path().string();
      const bool inTheWay = message.find(path + " is in the way") != std::string::npos ||
                            (named("Cannot create file " + path) &&
                             message.find("in the way") != std::string::npos) ||
                            named("move " + path) || named("Move " + path);
      if (inTheWay) moves.push_back(path);
    }
    return moves;
  }

  // Why moving path away would be wrong advice, or "": it holds the only
  // copy of a file of the old pair while the new pair is not in place, or of
  // the new pair while the old is not whole.
  std::string OnlyCopy(const std::string& path) const {
    const std::multiset<std::string> all = Everything();
    const std::string bytes = ReadBytes(path);
    if (all.count(bytes) != 1) return "";
    const bool newInPlace = fs::exists(paths_.DataPath) && fs::exists(paths_.IndexPath) &&
                            ReadBytes(paths_.DataPath) == new_.Data &&
                            ReadBytes(paths_.IndexPath) == new_.Index;
    if ((bytes == old_.Data || bytes == old_.Index) && !newInPlace) {
      return Name(path) + " holds " + WhatIs(bytes) + " and the new pair is not in place";
    }
    if ((bytes == new_.Data || bytes == new_.Index) && !OldPairWhole(all)) {
      return Name(path) + " holds " + WhatIs(bytes) + " and the old pair is not whole";
    }
    return "";
  }

  std::string Name(const std::string& path) const { return fs::path(path).filename().string(); }

  // The message with the test's directory taken out of its paths.
  std::string Said(const std::string& message) const {
    std::string out = message;
    const std::string prefix = pair_ + "/";
    for (size_t at; (at = out.find(prefix)) != std::string::npos;) out.erase(at, prefix.size());
    for (size_t at; (at = out.find('\n')) != std::string::npos;) out[at] = ' ';
    return out.empty() ? "Ready" : "\"" + out + "\"";
  }

  std::string WhatIs(const std::string& bytes) const {
    const auto startOf = [&bytes](const std::string& whole) {
      return bytes.size() < whole.size() && whole.compare(0, bytes.size(), bytes) == 0;
    };
    if (bytes == old_.Data) return "the old data";
    if (bytes == old_.Index) return "the old index";
    if (bytes == new_.Data) return "the new data";
    if (bytes == new_.Index) return "the new index";
    if (bytes.empty()) return "nothing";
    if (bytes.find_first_not_of('\0') == std::string::npos) {
      return std::to_string(bytes.size()) + " zero bytes";
    }
    if (startOf(new_.Data))
      return "the first " + std::to_string(bytes.size()) + " bytes of the new data";
    if (startOf(new_.Index))
      return "the first " + std::to_string(bytes.size()) + " bytes of the new index";
    if (bytes == kNotes) return "the user's notes";
    return std::to_string(bytes.size()) + " other bytes";
  }

  std::string Held(const CrashState& state) const {
    std::string out;
    for (const auto& [path, file] : state.Names) {
      out += (out.empty() ? "" : ", ") + Name(path) + " #" + std::to_string(file.File) + " " +
             WhatIs(file.Bytes);
    }
    return out;
  }

  // The next Fix on state, and the Fixes after it that a user runs.
  Outcome Judge(const CrashState& state) {
    Materialise(state);
    std::string story;
    const auto lost = [&](const std::string& what) {
      return Outcome{Verdict::kLost,
                     story.empty() ? "the cut itself left " + what : story + "; then " + what};
    };
    if (const std::string loss = Loss(); !loss.empty()) return lost(loss);

    bool ready = false, firstReady = false, stuck = false;
    std::string wrongAdvice, last;
    for (int fix = 1; fix <= kMostFixes && !ready; ++fix) {
      const std::string message = Fix();
      story += (story.empty() ? "" : "; ") + std::string("Fix ") + std::to_string(fix) + ": " +
               Said(message);
      if (const std::string loss = Loss(); !loss.empty()) return lost(loss);
      if (message.empty()) {
        ready = true;
        firstReady = fix == 1;
        break;
      }
      const std::vector<std::string> moves = Advised(message);
      for (const std::string& path : moves) {
        if (const std::string why = OnlyCopy(path); !why.empty() && wrongAdvice.empty()) {
          wrongAdvice = why;
        }
        fs::rename(path, aside_ + "/" + std::to_string(fix) + "-" + Name(path));
        story += ", " + Name(path) + " moved aside";
      }
      // The same refusal again with nothing to do: a pair that could be
      // restructured before the cut can be no longer.
      stuck = moves.empty() && message == last;
      if (stuck) break;
      last = message;
    }
    const std::string data = fs::exists(paths_.DataPath) ? ReadBytes(paths_.DataPath) : "";
    const std::string index = fs::exists(paths_.IndexPath) ? ReadBytes(paths_.IndexPath) : "";
    const bool isNew = data == new_.Data && index == new_.Index;
    const bool isOld = data == old_.Data && index == old_.Index;
    if (ready && !isNew) return {Verdict::kFailed, story + "; \"Ready\" over something else"};
    if (!isNew && !isOld) {
      return {Verdict::kFailed,
              story + "; the inputs end as " + WhatIs(data) + " and " + WhatIs(index)};
    }
    if (stuck) return {Verdict::kFailed, story + "; no Fix gets further"};
    if (!wrongAdvice.empty()) {
      return {Verdict::kFailed, story + "; the advice moved the only copy: " + wrongAdvice};
    }
    if (ready) {
      std::string left;
      for (const auto& entry : fs::directory_iterator(pair_)) {
        const std::string path = entry.path().string();
        if (path == paths_.DataPath || path == paths_.IndexPath || path == notes_) continue;
        left += (left.empty() ? "" : ", ") + Name(path);
      }
      if (!left.empty()) return {Verdict::kFailed, story + "; left behind: " + left};
    }
    return {firstReady ? Verdict::kRecovered : Verdict::kRefused, story};
  }

  // Traces the next Fix on state, each file it creates kept in the store
  // under a number no trace has used.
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
    RecordingObserver observer;
    try {
      Restructure(paths_, observer, env, kEntries);
    } catch (const std::exception&) {
      // A refused Fix, too, may have changed names before it refused.
    }
    return env.Calls();
  }

  struct Tally {
    std::map<Verdict, int> Counts;
    std::vector<std::string> Failures;
  };

  // Judges every state, lists what went wrong (everything when verbose) and
  // prints the counts; fails on what went wrong only when strict.
  Tally JudgeAll(const std::string& what, const std::vector<CrashState>& states) {
    const bool verbose = Flag("TARNWICK_POWERLOSS_VERBOSE");
    Tally tally;
    for (const CrashState& state : states) {
      const std::string held = Held(state);
      const Outcome outcome = Judge(state);
      ++tally.Counts[outcome.verdict];
      const char* const verdicts[] = {"recovered", "refused", "LOST", "FAILED"};
      const std::string told = std::string(verdicts[static_cast<int>(outcome.verdict)]) + " at " +
                               state.How + "\n    the disk held: " + held + "\n    " +
                               outcome.story;
      if (outcome.verdict == Verdict::kLost || outcome.verdict == Verdict::kFailed) {
        tally.Failures.push_back(told);
      } else if (verbose) {
        std::printf("  %s\n", told.c_str());
      }
    }
    std::printf(
        "power loss, %s model, %s: %zu states: %d recovered, %d refused with a correct message, "
        "%d lost, %d failed otherwise\n",
        CrashModelName(GetParam()), what.c_str(), states.size(), tally.Counts[Verdict::kRecovered],
        tally.Counts[Verdict::kRefused], tally.Counts[Verdict::kLost],
        tally.Counts[Verdict::kFailed]);
    for (size_t i = 0; i < tally.Failures.size() && (verbose || i < 8); ++i) {
      std::printf("  %s\n", tally.Failures[i].c_str());
    }
    if (!verbose && tally.Failures.size() > 8) {
      std::printf("  ... and %zu more (TARNWICK_POWERLOSS_VERBOSE=1 lists them all)\n",
                  tally.Failures.size() - 8);
    }
    RecordProperty("States", static_cast<int>(states.size()));
    RecordProperty("Recovered", tally.Counts[Verdict::kRecovered]);
    RecordProperty("Refused", tally.Counts[Verdict::kRefused]);
    RecordProperty("Lost", tally.Counts[Verdict::kLost]);
    RecordProperty("Failed", tally.Counts[Verdict::kFailed]);
    if (Strict(GetParam())) {
      EXPECT_TRUE(tally.Failures.empty()) << tally.Failures.size() << " of " << states.size()
                                          << " states not recovered or refused rightly";
    }
    return tally;
  }

  // The first traced Fix, with its states; the traced calls listed when verbose.
  std::vector<CrashState> FirstStates(const std::map<std::string, PersistedFile>& before) {
    const std::vector<TracedCall> calls = TraceFix(before);
    for (const TracedCall& call : calls) {
      nextFile_ = std::max(nextFile_, call.File + 1);
      if (GetParam() == CrashModel::kExfat) {
        EXPECT_NE(call.What, TracedCall::Kind::kExchange);
      }
    }
    for (size_t i = 0; Flag("TARNWICK_POWERLOSS_VERBOSE") && i < calls.size(); ++i) {
      std::printf("  call %zu: %s\n", i + 1, Describe(calls[i]).c_str());
    }
    std::printf("power loss, %s model: %zu calls traced\n", CrashModelName(GetParam()),
                calls.size());
    return CrashStates(before, calls, GetParam());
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

  TempDir root_;
  const std::string pair_, store_, aside_;
  const StaticsPaths paths_;
  const std::string notes_;
  const PairFixture old_;
  const NormalPair new_;
  TracingOptions options_;
  int nextFile_ = 4;  // the next number no trace has given
};

#ifdef _WIN32
#define SKIP_ON_WINDOWS()                                                                 \
  GTEST_SKIP() << "not on Windows: the states keep their files' identities through hard " \
                  "links, and the replacement there removes and renames in steps of its own"
#else
#define SKIP_ON_WINDOWS()
#endif

TEST_P(PowerLossTest, EveryStateACutLeavesEndsInAWholePair) {
  SKIP_ON_WINDOWS();
  const std::map<std::string, PersistedFile> before = Before();
  const std::vector<CrashState> states = FirstStates(before);
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  JudgeAll("a cut during a Fix", states);

  // The two ends of the trace are plain Fixes: anything else is a fault of
  // the instrument, or of the engine at its simplest.
  const std::map<std::string, PersistedFile> end = {{paths_.DataPath, {0, new_.Data}},
                                                    {paths_.IndexPath, {0, new_.Index}},
                                                    {notes_, before.at(notes_)}};
  bool sawBefore = false, sawEnd = false;
  for (const CrashState& state : states) {
    bool isEnd = state.Names.size() == end.size();
    for (const auto& [path, file] : state.Names) {
      isEnd = isEnd && end.count(path) && end.at(path).Bytes == file.Bytes;
    }
    if (state.Names != before && !isEnd) continue;
    (isEnd ? sawEnd : sawBefore) = true;
    const Outcome outcome = Judge(state);
    EXPECT_EQ(outcome.verdict, Verdict::kRecovered) << Held(state) << ": " << outcome.story;
  }
  EXPECT_TRUE(sawBefore);
  EXPECT_TRUE(sawEnd);
}

// The Fix that finds what a cut left is cut in turn: every state that Fix
// may leave, not already among the first states, ends as well.
TEST_P(PowerLossTest, EveryStateACutOfTheNextFixLeavesEndsInAWholePair) {
  SKIP_ON_WINDOWS();
  const std::vector<CrashState> first = FirstStates(Before());
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  std::set<std::string> seen;
  for (const CrashState& state : first) seen.insert(KeyOf(state));
  std::vector<CrashState> second;
  for (const CrashState& state : first) {
    // The Fix of the old pair as it was is the first Fix over again.
    if (&state == &first.front()) continue;
    const std::vector<TracedCall> calls = TraceNextFix(state);
    for (CrashState& next : CrashStates(state.Names, calls, GetParam())) {
      if (!seen.insert(KeyOf(next)).second) continue;
      next.How = "the first Fix " + state.How + "\n    then the next Fix " + next.How;
      second.push_back(std::move(next));
    }
  }
  JudgeAll("a cut during the Fix after a cut", second);
}

INSTANTIATE_TEST_SUITE_P(Models, PowerLossTest,
                         ::testing::Values(CrashModel::kPosix, CrashModel::kExt4,
                                           CrashModel::kExfat),
                         [](const auto& info) { return std::string(CrashModelName(info.param)); });

}  // namespace
