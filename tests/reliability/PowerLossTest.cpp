// Power loss during a Fix, under three models of what a disk keeps (see
// CrashModel): a Fix of a small pair is traced call by call, every state a cut
// may leave is put on disk, each file under the identity (inode) it had during
// the traced run where the file system keeps one, and the next Fix runs on it,
// as do the Fixes a user then runs when told to move a file out of the way.
// That next Fix is traced and cut in turn (a power loss during the recovery);
// on exFAT, where a cut inside a rename leaves what no whole rename does, the
// Fix after that too, and so on until the cuts bring no new state.
// Judged against the normal form computed plainly: at every step either the
// old pair or the restructured pair exists whole, somewhere; in the end the
// input names hold one of the two; the user's file beside the pair stays; no
// advice moves the only copy of a file that is needed; a refusal does not
// repeat with nothing for the user to do; a "Ready" leaves nothing behind
// (which later Fixes would have to refuse).
//
// Two pairs: a mixed one that the Fix changes in every way, and one already in
// normal form, which the Fix rewrites into the same bytes, so that every file
// and every copy of the run holds the old content and the new at once.
//
// A state that is not recovered, or not refused rightly, fails the test. The
// counts are printed per model and pair, with the first states that went
// wrong; TARNWICK_POWERLOSS_VERBOSE=1 lists the traced calls and every state
// with what the Fixes said. TARNWICK_POWERLOSS_LENIENT lets such states pass
// (still printed): 1 for every model, or a list of models or of models with a
// pair (exFAT, or exFAT_NormalForm), for a replacement being worked on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "IntentRecord.h"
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
// Cuts in a row, each during the Fix after the one before, that the deep
// test follows at most; on exFAT new states end after five.
constexpr int kMostCuts = 10;
// What the user keeps beside the pair.
const std::string kNotes = "the user's own file beside the pair";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The variable's value in lower case, "" when unset.
std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return Lower(value == nullptr ? "" : value);
}

bool Flag(const char* name) {
  const std::string value = Setting(name);
  return !value.empty() && value != "0" && value != "off" && value != "false" && value != "no";
}

enum class Pair { kMixed, kNormalForm };

const char* PairName(Pair pair) { return pair == Pair::kMixed ? "Mixed" : "NormalForm"; }

struct Case {
  CrashModel Model;
  Pair Fixture;
};

std::string CaseName(const Case& c) {
  return std::string(CrashModelName(c.Model)) + "_" + PairName(c.Fixture);
}

void PrintTo(const Case& c, std::ostream* out) { *out << CaseName(c); }

// TARNWICK_POWERLOSS_LENIENT: 1 or ON for every case, or the models, or
// models with a pair, named (exFAT,POSIX_NormalForm).
bool Lenient(const Case& c) {
  if (!Flag("TARNWICK_POWERLOSS_LENIENT")) return false;
  const std::string value = Setting("TARNWICK_POWERLOSS_LENIENT");
  if (value == "1" || value == "on" || value == "true" || value == "yes") return true;
  std::stringstream words(value);
  for (std::string word; std::getline(words, word, ',');) {
    if (word == Lower(CrashModelName(c.Model)) || word == Lower(CaseName(c))) return true;
  }
  return false;
}

// States a cut leaves that the replacement does not survive yet, each a fault
// of the engine whose fix is under way, listed so that the test can land
// first: by the case, the test, and the disk as Held(state, false) describes
// it. Such a state is printed as KNOWN and passes; once it ends well, or is
// no longer met, the test fails until its line goes.
struct KnownFault {
  CrashModel Model;
  Pair Fixture;
  int Cuts;  // the test that meets it: 1, 2, 3 for the deep one, 4 for the one after a kill
  const char* Disk;
};
// None now. (A state listed here prints as known and passes; one that ends
// well or no longer comes up fails, so that the list is kept short.)
const std::vector<KnownFault> kKnownFaults = {};

enum class Verdict { kRecovered, kRefused, kLost, kFailed };

struct Outcome {
  Verdict Ending;
  std::string Story;  // what the Fixes said and the user did
};

class PowerLossTest : public ::testing::TestWithParam<Case> {
 protected:
  PowerLossTest()
      : pair_(root_.File("pair")),
        store_(root_.File("store")),
        aside_(root_.File("aside")),
        paths_{pair_ + "/Statics0.mul", pair_ + "/Staidx0.mul"},
        notes_(pair_ + "/notes.txt"),
        old_(GetParam().Fixture == Pair::kMixed ? MixedPair(kEntries) : NormalFormPair(kEntries)),
        new_(ExpectedNormalForm(old_.Index, old_.Data, kEntries)) {
    fs::create_directory(pair_);
    fs::create_directory(store_);
    fs::create_directory(aside_);
    options_.ElideSyncs = true;
    options_.NoExchange = Model() == CrashModel::kExfat;
  }

  CrashModel Model() const { return GetParam().Model; }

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

  // Puts state on disk; the stored files keep the traced numbers taken, on
  // exFAT too.
  void Materialise(const CrashState& state) {
    Clear(pair_);
    Clear(aside_);
    PlaceCrashState(state, Model(), [this](int file) { return Stored(file); });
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
    std::set<std::string> named;
    for (const std::string* bytes : {&old_.Data, &old_.Index, &new_.Data, &new_.Index}) {
      if (all.count(*bytes) || !named.insert(*bytes).second) continue;
      missing += (missing.empty() ? "" : ", ") + WhatIs(*bytes);
    }
    return "no whole pair: nowhere is " + missing;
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
    // The normal-form pair's files are old and new at once.
    if (bytes == old_.Data && bytes == new_.Data) return "the data (old and new)";
    if (bytes == old_.Index && bytes == new_.Index) return "the index (old and new)";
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

  // A record's bytes as the recovery reads them; throws what the read throws.
  FoundRecord ReadRecord(const std::string& bytes) const {
    const std::string path = root_.File("record");
    WriteBytes(path, bytes);
    return ReadIntentRecord(path, Env::Default());
  }

  // A record in words: its step, not its identities, which differ from run to run.
  std::string RecordIs(const std::string& bytes) const {
    try {
      const FoundRecord found = ReadRecord(bytes);
      switch (found.Found) {
        case FoundRecord::Kind::kNone:
          return "nothing";
        case FoundRecord::Kind::kNothing:
          return "a record torn in its first entry (" + WhatIs(bytes) + ")";
        case FoundRecord::Kind::kDamaged:
          return "a damaged record (" + WhatIs(bytes) + ")";
        case FoundRecord::Kind::kNotAFile:
          return "no record of this program (" + WhatIs(bytes) + ")";
        case FoundRecord::Kind::kRecord:
          return std::string("the record, step ") + StepName(found.Record.Step);
      }
    } catch (const std::exception& e) {
      return std::string("an unreadable record: ") + e.what();
    }
    return "?";
  }

  // The names and what each holds; with the files' numbers, or (numbered
  // false) as alike from run to run and where numbers tell nothing.
  std::string Held(const CrashState& state, bool numbered = true) const {
    std::string out;
    for (const auto& [path, file] : state.Names) {
      const bool record = path == NamesOfPair(paths_).Record;
      out += (out.empty() ? "" : ", ") + Name(path) +
             (numbered ? " #" + std::to_string(file.File) : "") + " " +
             (record ? RecordIs(file.Bytes) : WhatIs(file.Bytes));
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
    if (Model() == CrashModel::kExfat) {
      // The Fix records these files' identities; kept, they are never given
      // to a file put on disk later, which would then pass for the recorded
      // one (run to run by chance) where every mount gives new ones.
      for (const auto& [path, file] : state.Names) {
        fs::create_hard_link(path, store_ + "/kept-" + std::to_string(kept_++));
      }
    }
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
    int Known = 0;                       // of the lost and failed, in kKnownFaults
    std::vector<std::string> Failures;   // not known
    std::vector<std::string> KnownSeen;  // known, listed
    std::vector<std::string> Fixed;      // known, and ended well
  };

  // The known faults the test of cuts may meet.
  std::vector<std::string> KnownHere(int cuts) const {
    std::vector<std::string> known;
    for (const KnownFault& k : kKnownFaults) {
      if (k.Model == Model() && k.Fixture == GetParam().Fixture && k.Cuts == cuts) {
        known.emplace_back(k.Disk);
      }
    }
    return known;
  }

  // Judges every state, lists what went wrong (everything when verbose) and
  // prints the counts; fails on what went wrong unless known or lenient, and
  // on a known state that ended well.
  Tally JudgeAll(const std::string& what, const std::vector<CrashState>& states, int cuts) {
    const bool verbose = Flag("TARNWICK_POWERLOSS_VERBOSE");
    const std::vector<std::string> knownHere = KnownHere(cuts);
    const bool anyKnown = !knownHere.empty();
    std::set<std::string> knownMet;
    Tally tally;
    for (const CrashState& state : states) {
      const Outcome outcome = Judge(state);
      ++tally.Counts[outcome.Ending];
      const bool wrong = outcome.Ending == Verdict::kLost || outcome.Ending == Verdict::kFailed;
      if (!wrong && !verbose && !anyKnown) continue;
      const std::string disk = Held(state, false);
      const bool known = std::find(knownHere.begin(), knownHere.end(), disk) != knownHere.end();
      if (known && wrong) knownMet.insert(disk);
      const char* const verdicts[] = {"recovered", "refused", "LOST", "FAILED"};
      const std::string told = std::string(known ? "KNOWN " : "") +
                               verdicts[static_cast<int>(outcome.Ending)] + " at " + state.How +
                               "\n    the disk held: " + Held(state) + "\n    " + outcome.Story;
      if (known && !wrong) tally.Fixed.push_back(disk);
      if (known && wrong) {
        ++tally.Known;
        tally.KnownSeen.push_back(told);
      } else if (wrong) {
        tally.Failures.push_back(told);
      } else if (verbose) {
        std::printf("  %s\n", told.c_str());
      }
    }
    std::printf(
        "power loss, %s, %s: %zu states: %d recovered, %d refused with a correct message, "
        "%d lost, %d failed otherwise (%d of these known)\n",
        CaseName(GetParam()).c_str(), what.c_str(), states.size(),
        tally.Counts[Verdict::kRecovered], tally.Counts[Verdict::kRefused],
        tally.Counts[Verdict::kLost], tally.Counts[Verdict::kFailed], tally.Known);
    for (size_t i = 0; i < tally.Failures.size() && (verbose || i < 8); ++i) {
      std::printf("  %s\n", tally.Failures[i].c_str());
    }
    if (!verbose && tally.Failures.size() > 8) {
      std::printf("  ... and %zu more (TARNWICK_POWERLOSS_VERBOSE=1 lists them all)\n",
                  tally.Failures.size() - 8);
    }
    for (size_t i = 0; i < tally.KnownSeen.size() && (verbose || i < 2); ++i) {
      std::printf("  %s\n", tally.KnownSeen[i].c_str());
    }
    RecordProperty("States", static_cast<int>(states.size()));
    RecordProperty("Recovered", tally.Counts[Verdict::kRecovered]);
    RecordProperty("Refused", tally.Counts[Verdict::kRefused]);
    RecordProperty("Lost", tally.Counts[Verdict::kLost]);
    RecordProperty("Failed", tally.Counts[Verdict::kFailed]);
    RecordProperty("Known", tally.Known);
    if (!Lenient(GetParam())) {
      EXPECT_TRUE(tally.Failures.empty())
          << tally.Failures.size() << " of " << states.size()
          << " states not recovered or refused rightly (TARNWICK_POWERLOSS_LENIENT="
          << CaseName(GetParam()) << " lets them pass)";
      for (const std::string& disk : tally.Fixed) {
        ADD_FAILURE() << "a known fault ends well now; take it out of kKnownFaults: " << disk;
      }
      for (const std::string& disk : knownHere) {
        if (!knownMet.count(disk)) {
          ADD_FAILURE() << "a known fault is no longer met; take it out of kKnownFaults: " << disk;
        }
      }
    }
    return tally;
  }

  // The first traced Fix, with its states; the traced calls listed when verbose.
  std::vector<CrashState> FirstStates(const std::map<std::string, PersistedFile>& before) {
    beforeKey_ = KeyOf(CrashState{before, ""});
    const std::vector<TracedCall> calls = TraceFix(before);
    for (const TracedCall& call : calls) {
      nextFile_ = std::max(nextFile_, call.File + 1);
      if (Model() == CrashModel::kExfat) {
        EXPECT_NE(call.What, TracedCall::Kind::kExchange);
      }
    }
    for (size_t i = 0; Flag("TARNWICK_POWERLOSS_VERBOSE") && i < calls.size(); ++i) {
      std::printf("  call %zu: %s\n", i + 1, Describe(calls[i]).c_str());
    }
    std::printf("power loss, %s: %zu calls traced\n", CaseName(GetParam()).c_str(), calls.size());
    return CrashStates(before, calls, Model());
  }

  // What tells one state from another (as CrashStates dedups them).
  std::string KeyOf(const CrashState& state) const {
    std::string key;
    for (const auto& [path, file] : state.Names) {
      const std::string number = Model() == CrashModel::kExfat ? "" : std::to_string(file.File);
      key += path + '\0' + number + '\0' + std::to_string(file.Bytes.size()) + '\0' + file.Bytes +
             '\0';
    }
    return key;
  }

  // On exFAT, what a Fix can tell of a state. Every mount gives each file a
  // new identity: Materialise gives each name a new file, and TraceNextFix
  // keeps the files whose identities a traced Fix records, so that no later
  // file gets one. No identity in a state's record names a file, then, and
  // records that differ in their identities only are alike: a record is
  // known by what it says and its size (which tells a torn entry after it),
  // one torn in its first entry by its size alone.
  std::string AlikeKey(const CrashState& state) const {
    std::string key;
    for (const auto& [path, file] : state.Names) {
      std::string bytes = file.Bytes;
      if (path == NamesOfPair(paths_).Record) bytes = RecordSays(file.Bytes);
      key += path + '\0' + std::to_string(file.Bytes.size()) + '\0' + bytes + '\0';
    }
    return key;
  }

  std::string RecordSays(const std::string& bytes) const {
    FoundRecord found;
    try {
      found = ReadRecord(bytes);
    } catch (const std::exception& e) {
      return std::string("unreadable: ") + e.what();
    }
    std::string says = std::to_string(static_cast<int>(found.Found));
    if (found.Found == FoundRecord::Kind::kNothing) return says;
    if (found.Found != FoundRecord::Kind::kRecord) return says + '\0' + bytes;
    const IntentRecord& r = found.Record;
    says +=
        '\0' + std::to_string(static_cast<int>(r.Step)) + '\0' + r.DataName + '\0' + r.IndexName;
    for (const RecordedFile* f : {&r.OldData, &r.OldIndex, &r.NewData, &r.NewIndex}) {
      says += '\0' + std::to_string(f->Known) + ' ' + std::to_string(f->Content.Size) + ' ' +
              std::to_string(f->Content.Low) + ' ' + std::to_string(f->Content.High);
    }
    return says;
  }

  // Each state a cut of the Fix on one of from may leave, unless seen holds
  // it already by key (it then does), under the words of both cuts.
  std::vector<CrashState> Deeper(const std::vector<CrashState>& from, std::set<std::string>& seen,
                                 const std::string& fix,
                                 std::string (PowerLossTest::*key)(const CrashState&) const) {
    std::vector<CrashState> deeper;
    for (const CrashState& state : from) {
      // The Fix of the old pair as it was is the first Fix over again.
      if (KeyOf(state) == beforeKey_) continue;
      const std::vector<TracedCall> calls = TraceNextFix(state);
      for (CrashState& next : CrashStates(state.Names, calls, Model())) {
        if (!seen.insert((this->*key)(next)).second) continue;
        next.How = state.How + "\n    then " + fix + " " + next.How;
        deeper.push_back(std::move(next));
      }
    }
    return deeper;
  }

  // The states of the first cut, then of each cut of the Fix after one, to
  // the depth of cuts given; each state only at the first depth it comes at.
  // From the third cut on (exFAT only) one state of those alike (AlikeKey)
  // stands for all, as the state judged and as the one whose Fix is cut, and
  // the cuts go on until a depth brings no new state (or kMostCuts).
  std::vector<std::vector<CrashState>> CutsDeep(int cuts) {
    std::vector<std::vector<CrashState>> depths = {FirstStates(Before())};
    std::set<std::string> seen;
    for (CrashState& state : depths.front()) {
      seen.insert(KeyOf(state));
      state.How = "the first Fix " + state.How;
    }
    if (cuts >= 2) {
      depths.push_back(Deeper(depths.back(), seen, "the next Fix", &PowerLossTest::KeyOf));
    }
    if (cuts < 3) return depths;
    EXPECT_EQ(Model(), CrashModel::kExfat) << "states are alike on exFAT only";
    std::set<std::string> alike;
    for (const auto& depth : depths) {
      for (const CrashState& state : depth) alike.insert(AlikeKey(state));
    }
    while (!depths.back().empty() && static_cast<int>(depths.size()) < kMostCuts) {
      std::vector<CrashState> from;
      std::set<std::string> taken;
      for (const CrashState& state : depths.back()) {
        if (taken.insert(AlikeKey(state)).second) from.push_back(state);
      }
      depths.push_back(Deeper(from, alike, "the Fix after it", &PowerLossTest::AlikeKey));
      std::printf("power loss, %s: cut %zu: the Fixes of %zu states (of %zu) cut, %zu new\n",
                  CaseName(GetParam()).c_str(), depths.size(), from.size(),
                  depths[depths.size() - 2].size(), depths.back().size());
    }
    EXPECT_TRUE(depths.back().empty()) << "still new states after " << kMostCuts << " cuts";
    return depths;
  }

  TempDir root_;
  const std::string pair_, store_, aside_;
  const StaticsPaths paths_;
  const std::string notes_;
  const PairFixture old_;
  const NormalPair new_;
  TracingOptions options_;
  int nextFile_ = 4;       // the next number no trace has given
  std::string beforeKey_;  // the old pair as it was, untouched
  int kept_ = 0;           // files kept for their identities (TraceNextFix)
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
  JudgeAll("a cut during a Fix", states, 1);

  // The two ends of the trace are plain Fixes: anything else is a fault of
  // the instrument, or of the engine at its simplest. (With the normal-form
  // pair on exFAT, where numbers tell nothing, they are one state.)
  const std::map<std::string, PersistedFile> end = {{paths_.DataPath, {0, new_.Data}},
                                                    {paths_.IndexPath, {0, new_.Index}},
                                                    {notes_, before.at(notes_)}};
  bool sawBefore = false, sawEnd = false;
  for (const CrashState& state : states) {
    bool isEnd = state.Names.size() == end.size();
    for (const auto& [path, file] : state.Names) {
      isEnd = isEnd && end.count(path) && end.at(path).Bytes == file.Bytes;
    }
    const bool isBefore = state.Names == before;
    if (!isBefore && !isEnd) continue;
    sawBefore = sawBefore || isBefore;
    sawEnd = sawEnd || isEnd;
    const Outcome outcome = Judge(state);
    EXPECT_EQ(outcome.Ending, Verdict::kRecovered) << Held(state) << ": " << outcome.Story;
  }
  EXPECT_TRUE(sawBefore);
  EXPECT_TRUE(sawEnd);
}

// The Fix that finds what a cut left is cut in turn: every state that Fix
// may leave, not already among the first states, ends as well.
TEST_P(PowerLossTest, EveryStateACutOfTheNextFixLeavesEndsInAWholePair) {
  SKIP_ON_WINDOWS();
  const std::vector<std::vector<CrashState>> depths = CutsDeep(2);
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  JudgeAll("a cut during the Fix after a cut", depths.back(), 2);
}

// A run killed, which leaves in the system's cache everything it did, synced or
// not, then a cut during the Fix that finds what it left: that cut may take
// what the killed run never synced together with anything of the Fix, so
// whatever the Fix relies on of the killed run's work it makes durable first.
// (Not on exFAT: its states are put on disk with new file numbers, as a
// remount gives them, which a kill does not.)
TEST_P(PowerLossTest, EveryStateACutOfTheFixAfterAKillLeavesEndsInAWholePair) {
  SKIP_ON_WINDOWS();
  if (Model() == CrashModel::kExfat) GTEST_SKIP() << "a kill keeps the numbers a remount gives anew";
  const std::map<std::string, PersistedFile> before = Before();
  const std::vector<TracedCall> calls = TraceFix(before);
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  for (const TracedCall& call : calls) nextFile_ = std::max(nextFile_, call.File + 1);
  std::set<std::string> seen, killed;
  for (const CrashState& state : CrashStates(before, calls, Model())) seen.insert(KeyOf(state));
  std::vector<CrashState> states;
  for (size_t k = 1; k < calls.size(); ++k) {
    const std::vector<TracedCall> done(calls.begin(),
                                       calls.begin() + static_cast<std::ptrdiff_t>(k));
    const CrashState kill = KillState(before, done);
    if (!killed.insert(KeyOf(kill)).second) continue;
    // The next Fix's trace counts a file's writes from its own start.
    std::map<int, size_t> writes;
    for (const TracedCall& call : done) writes[call.File] += call.What == TracedCall::Kind::kWrite;
    std::vector<TracedCall> both = done;
    for (TracedCall call : TraceNextFix(kill)) {
      if (call.What == TracedCall::Kind::kSync) call.SyncedWrites += writes[call.File];
      both.push_back(std::move(call));
    }
    for (CrashState& state : CrashStates(before, both, Model(), k)) {
      if (!seen.insert(KeyOf(state)).second) continue;
      state.How = "the first Fix " + kill.How + ", then the next Fix " + state.How;
      states.push_back(std::move(state));
    }
  }
  JudgeAll("a cut during the Fix after a kill", states, 4);
}

// On exFAT a rename is separate writes, and a cut between them leaves what
// no whole rename leaves (a file under two names, or under none): the Fix
// after that is cut too, and so on until the cuts bring no new state.
class PowerLossDeepTest : public PowerLossTest {};

TEST_P(PowerLossDeepTest, EveryStateACutOfTheFixAfterTwoCutsOrMoreLeavesEndsInAWholePair) {
  SKIP_ON_WINDOWS();
  std::vector<std::vector<CrashState>> depths = CutsDeep(kMostCuts);
  ASSERT_FALSE(HasFailure()) << "the traced Fix itself went wrong";
  std::vector<CrashState> deep;
  for (size_t depth = 2; depth < depths.size(); ++depth) {
    std::move(depths[depth].begin(), depths[depth].end(), std::back_inserter(deep));
  }
  JudgeAll("a cut during the Fix after two cuts or more", deep, 3);
}

std::vector<Case> Cases(const std::vector<CrashModel>& models) {
  std::vector<Case> cases;
  for (CrashModel model : models) {
    for (Pair pair : {Pair::kMixed, Pair::kNormalForm}) cases.push_back({model, pair});
  }
  return cases;
}

const auto kCaseName = [](const auto& info) { return CaseName(info.param); };

INSTANTIATE_TEST_SUITE_P(Models, PowerLossTest,
                         ::testing::ValuesIn(Cases({CrashModel::kPosix, CrashModel::kExt4,
                                                    CrashModel::kExfat})),
                         kCaseName);
INSTANTIATE_TEST_SUITE_P(Models, PowerLossDeepTest,
                         ::testing::ValuesIn(Cases({CrashModel::kExfat})), kCaseName);

}  // namespace
