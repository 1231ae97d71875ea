#include "support/CrashStates.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "support/TempDir.h"

const char* CrashModelName(CrashModel model) {
  switch (model) {
    case CrashModel::kPosix:
      return "POSIX";
    case CrashModel::kExt4:
      return "ext4";
    case CrashModel::kExfat:
      return "exFAT";
  }
  return "?";
}

namespace {

using Kind = TracedCall::Kind;

// One name given a file, or (File 0) taken away.
struct NameChange {
  std::string Path;
  int File = 0;
};

// One directory operation as it may persist: all its changes or none.
struct DirOp {
  std::vector<NameChange> Changes;
  std::string Text;
  // The directories of its changes synced since it was made: it is durable once all are (a
  // rename into another directory needs both synced).
  std::set<std::string> SyncedDirs{};
  // ext4's rename over a file: the renamed file's writes so far go with it.
  int ForcesFile = 0;
  // A count from the file's first write: 3 covers writes 0, 1 and 2.
  size_t ForcedWrites = 0;
};

// Operations that share a name must persist in order; outside ext4, Builder::Cut uses this to rule
// out a later one without the earlier.
bool ShareAName(const DirOp& a, const DirOp& b) {
  for (const NameChange& x : a.Changes) {
    for (const NameChange& y : b.Changes) {
      if (x.Path == y.Path) return true;
    }
  }
  return false;
}

void Apply(const DirOp& op, std::map<std::string, int>& names) {
  for (const NameChange& c : op.Changes) {
    if (c.File == 0) {
      names.erase(c.Path);
    } else {
      names[c.Path] = c.File;
    }
  }
}

struct FileHistory {
  std::string Before;                     // what it held when the calls began
  std::vector<const TracedCall*> Writes;  // in their order
  size_t Synced = 0;                      // writes made durable by a sync
};

// A write past the end leaves a gap of zeros: "x" at offset 4 of "ab" gives a, b, two zeros and x.
void ApplyWrite(std::string& bytes, uint64_t offset, const std::string& data) {
  const size_t at = static_cast<size_t>(offset);
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The contents file may persist with, each with its words.
std::vector<std::pair<std::string, std::string>> ContentsOf(const FileHistory& file, size_t durable,
                                                            CrashModel model, int number) {
  const std::string name = "#" + std::to_string(number);
  std::string synced = file.Before;
  for (size_t w = 0; w < durable && w < file.Writes.size(); ++w) {
    ApplyWrite(synced, file.Writes[w]->Offset, file.Writes[w]->Bytes);
  }
  // With nothing unsynced there is a single content, and its empty words keep the file out of the
  // state's description.
  if (durable >= file.Writes.size()) return {{synced, ""}};

  uint64_t unsynced = 0;
  for (size_t w = durable; w < file.Writes.size(); ++w) unsynced += file.Writes[w]->Bytes.size();
  std::string all = synced, half = synced, zeros = synced;
  // Spent on the writes in their order: with unsynced writes of 4 and 6 bytes the half is 5, so
  // the first goes in whole and the second with 1 byte.
  uint64_t halfLeft = unsynced / 2;
  for (size_t w = durable; w < file.Writes.size(); ++w) {
    const TracedCall& write = *file.Writes[w];
    ApplyWrite(all, write.Offset, write.Bytes);
    ApplyWrite(zeros, write.Offset, std::string(write.Bytes.size(), '\0'));
    const size_t part = static_cast<size_t>(std::min<uint64_t>(halfLeft, write.Bytes.size()));
    // A part of 0 must be skipped, because ApplyWrite would still lengthen the file up to the
    // write's offset.
    if (part > 0) ApplyWrite(half, write.Offset, write.Bytes.substr(0, part));
    halfLeft -= part;
  }
  std::vector<std::pair<std::string, std::string>> contents = {
      {synced, name + " without its unsynced writes"},
      {all, name + " with all its writes"},
      {half, name + " with half of its unsynced bytes"}};
  if (model != CrashModel::kExt4) {
    contents.emplace_back(zeros, name + " sized but with zeros for its unsynced bytes");
  }
  // Fewer where two samples coincide (a single unsynced byte, say).
  std::vector<std::pair<std::string, std::string>> distinct;
  // The earlier of two equal contents stays, so its words win: for one unsynced byte the half is 0
  // bytes and falls together with the content without unsynced writes.
  for (auto& c : contents) {
    const bool seen = std::any_of(distinct.begin(), distinct.end(),
                                  [&c](const auto& d) { return d.first == c.first; });
    if (!seen) distinct.push_back(std::move(c));
  }
  return distinct;
}

// The directory operations one call makes, as the model lets them persist.
std::vector<DirOp> DirOpsOf(const TracedCall& call, const std::map<std::string, int>& live,
                            const std::map<int, FileHistory>& files, CrashModel model) {
  // Looks in the names as the calls so far left them, not in the durable ones, as a call works on
  // what earlier calls did.
  const auto fileAt = [&live, &call](const std::string& path) {
    const auto it = live.find(path);
    if (it == live.end()) {
      throw std::invalid_argument("the trace names no file under " + path + " (" + Describe(call) +
                                  ")");
    }
    return it->second;
  };
  const std::string text = Describe(call);
  // Under exFAT a rename or an exchange becomes several operations that can persist apart from
  // each other.
  const bool split = model == CrashModel::kExfat;
  switch (call.What) {
    case Kind::kCreate:
      return {{{{call.Path, call.File}}, text}};
    case Kind::kDelete:
      return {{{{call.Path, 0}}, text}};
    case Kind::kRename:
    case Kind::kRenameNoReplace: {
      const int file = fileAt(call.Path);
      if (split) {
        std::vector<DirOp> ops;
        if (call.Replaced) {
          ops.push_back(
              {{{call.Other, 0}}, text + ": the old " + BaseNameOf(call.Other) + " removed"});
        }
        ops.push_back({{{call.Other, file}}, text + ": the new name written"});
        // This shares no name with the steps before it, so it may persist without them and leave
        // the file under no name at all; the other way round leaves it under both.
        ops.push_back({{{call.Path, 0}}, text + ": the old name removed"});
        return ops;
      }
      // Both changes in one operation, so a cut finds the file under the old name or the new one.
      DirOp op{{{call.Other, file}, {call.Path, 0}}, text};
      // The count is taken now, so writes made after the rename are not forced by it.
      if (model == CrashModel::kExt4 && call.Replaced) {
        op.ForcesFile = file;
        const auto it = files.find(file);
        op.ForcedWrites = it == files.end() ? 0 : it->second.Writes.size();
      }
      return {op};
    }
    case Kind::kExchange: {
      const int a = fileAt(call.Path), b = fileAt(call.Other);
      if (split) {
        // With one step persisted and the other not, both names refer to the same file.
        return {{{{call.Path, b}}, text + ": " + BaseNameOf(call.Path) + " rewritten"},
                {{{call.Other, a}}, text + ": " + BaseNameOf(call.Other) + " rewritten"}};
      }
      return {{{{call.Path, b}, {call.Other, a}}, text}};
    }
    // Calls that change no name give no operation; Take has dealt with writes and syncs before it
    // comes here.
    default:
      return {};
  }
}

class Builder {
 public:
  Builder(const std::map<std::string, PersistedFile>& before, CrashModel model) : model_(model) {
    for (const auto& [path, file] : before) {
      // 0 is taken: in a NameChange it means that the name goes away.
      if (file.File <= 0) throw std::invalid_argument("file numbers start at 1: " + path);
      durable_[path] = file.File;
      files_[file.File].Before = file.Bytes;
    }
    // The starting state counts as durable in full, so both views of the names begin alike.
    live_ = durable_;
  }

  // Takes the next call into account.
  void Take(const TracedCall& call, size_t number) {
    switch (call.What) {
      case Kind::kWrite:
        Known(call).Writes.push_back(&call);
        return;
      case Kind::kSync: {
        FileHistory& file = Known(call);
        file.Synced = std::max(file.Synced, call.SyncedWrites);
        return;
      }
      case Kind::kSyncDirectory: {
        const std::string dir = DirectoryOf(call.Path);
        std::vector<DirOp> still;
        for (DirOp& op : pending_) {
          for (const NameChange& c : op.Changes) {
            if (DirectoryOf(c.Path) == dir) op.SyncedDirs.insert(dir);
          }
          const bool durable =
              std::all_of(op.Changes.begin(), op.Changes.end(), [&op](const NameChange& c) {
                return op.SyncedDirs.count(DirectoryOf(c.Path)) != 0;
              });
          if (durable) {
            Apply(op, durable_);
            if (op.ForcesFile != 0) Force(forced_, op);
          } else {
            still.push_back(std::move(op));
          }
        }
        pending_ = std::move(still);
        return;
      }
      default:
        break;
    }
    for (DirOp& op : DirOpsOf(call, live_, files_, model_)) {
      op.Text = "call " + std::to_string(number) + " (" + op.Text + ")";
      Apply(op, live_);
      pending_.push_back(std::move(op));
    }
    if (call.What == Kind::kCreate) files_[call.File];
    if (pending_.size() > 16) {
      throw std::invalid_argument("more than 16 directory operations unsynced at once");
    }
  }

  // Every state a cut now may leave, each under its words, into states.
  void Cut(const std::string& where, std::set<std::string>& seen,
           std::vector<CrashState>& states) const {
    std::vector<bool> in(pending_.size(), false);
    if (model_ == CrashModel::kExt4) {
      // Under ext4 the operations persist in order, so only the first n of them can be in: three
      // pending ones give four choices.
      for (size_t n = 0; n <= pending_.size(); ++n) {
        for (size_t i = 0; i < pending_.size(); ++i) in[i] = i < n;
        Emit(in, where, seen, states);
      }
      return;
    }
    // Each operation in or out, but in only with every earlier one on its names.
    const std::function<void(size_t)> choose = [&](size_t j) {
      if (j == pending_.size()) {
        Emit(in, where, seen, states);
        return;
      }
      in[j] = false;
      choose(j + 1);
      // An earlier operation on the same name was left out, so this one can't be in. If of three
      // operations the first two share a name, 6 of the 8 choices remain.
      for (size_t i = 0; i < j; ++i) {
        if (!in[i] && ShareAName(pending_[i], pending_[j])) return;
      }
      in[j] = true;
      choose(j + 1);
      in[j] = false;
    };
    choose(0);
  }

 private:
  FileHistory& Known(const TracedCall& call) {
    const auto it = files_.find(call.File);
    if (it == files_.end()) {
      throw std::invalid_argument("the trace names no file #" + std::to_string(call.File));
    }
    return it->second;
  }

  static void Force(std::map<int, size_t>& forced, const DirOp& op) {
    size_t& writes = forced[op.ForcesFile];
    writes = std::max(writes, op.ForcedWrites);
  }

  void Emit(const std::vector<bool>& in, const std::string& where, std::set<std::string>& seen,
            std::vector<CrashState>& states) const {
    // Copies, since every choice starts anew from the durable state.
    std::map<std::string, int> names = durable_;
    std::map<int, size_t> forced = forced_;
    std::string persisted, lost;
    for (size_t i = 0; i < pending_.size(); ++i) {
      std::string& list = in[i] ? persisted : lost;
      list += (list.empty() ? "" : ", ") + pending_[i].Text;
      if (!in[i]) continue;
      Apply(pending_[i], names);
      // The rename carries the file's writes with it only in the choices where it persisted
      // itself.
      if (pending_[i].ForcesFile != 0) Force(forced, pending_[i]);
    }
    std::string how = where;
    if (!persisted.empty()) how += "; persisted: " + persisted;
    if (!lost.empty()) how += "; not persisted: " + lost;

    // Each file under a name with each of its contents, in every combination.
    std::vector<int> present;
    for (const auto& [path, file] : names) {
      // A file under two names is listed once, so both names show the same content in a state; a
      // file left without a name is not listed.
      if (std::find(present.begin(), present.end(), file) == present.end()) present.push_back(file);
    }
    std::vector<std::vector<std::pair<std::string, std::string>>> choices;
    for (int file : present) {
      const FileHistory& history = files_.at(file);
      // The writes that surely persist are the larger of those synced and those forced by a
      // rename, as both count from the first write.
      size_t durable = history.Synced;
      if (const auto it = forced.find(file); it != forced.end()) {
        durable = std::max(durable, it->second);
      }
      choices.push_back(ContentsOf(history, durable, model_, file));
    }
    // One index per file into its contents, starting with the first of each.
    std::vector<size_t> pick(present.size(), 0);
    while (true) {
      CrashState state;
      std::string words;
      std::map<int, const std::string*> bytes;
      for (size_t f = 0; f < present.size(); ++f) {
        bytes[present[f]] = &choices[f][pick[f]].first;
        const std::string& said = choices[f][pick[f]].second;
        if (!said.empty()) words += (words.empty() ? "" : ", ") + said;
      }
      std::string key;
      for (const auto& [path, file] : names) {
        state.Names[path] = {file, *bytes[file]};
        // Where files get new numbers at each mount, the numbers tell no state from another.
        const std::string number = model_ == CrashModel::kExfat ? "" : std::to_string(file);
        // The size goes before the bytes because the bytes may hold NULs themselves, and without
        // it two different states could give the same key.
        key += path + '\0' + number + '\0' + std::to_string(bytes[file]->size()) + '\0' +
               *bytes[file] + '\0';
      }
      if (seen.insert(key).second) {
        state.How = how + (words.empty() ? "" : "; " + words);
        states.push_back(std::move(state));
      }
      // Counts up like an odometer: files with 3 and 2 contents give 0,0 1,0 2,0 0,1 1,1 2,1, and
      // the carry past the last file ends the loop. With no file present the loop ends after one
      // empty state.
      size_t f = 0;
      while (f < pick.size() && ++pick[f] == choices[f].size()) pick[f++] = 0;
      if (f == pick.size()) break;
    }
  }

  const CrashModel model_;
  std::map<std::string, int> durable_;  // names as the last directory syncs left them
  std::map<std::string, int> live_;     // names as the calls left them
  std::vector<DirOp> pending_;          // directory operations since, in their order
  // By file number. Entries stay when a file loses its last name, because a cut may still bring
  // the name back.
  std::map<int, FileHistory> files_;
  std::map<int, size_t> forced_;  // writes made durable by a durable rename over a file
};

}  // namespace

std::vector<CrashState> CrashStates(const std::map<std::string, PersistedFile>& before,
                                    const std::vector<TracedCall>& calls, CrashModel model,
                                    size_t firstCut) {
  Builder builder(before, model);
  std::set<std::string> seen;
  std::vector<CrashState> states;
  if (firstCut == 0) builder.Cut("cut before the first call", seen, states);
  for (size_t i = 0; i < calls.size(); ++i) {
    builder.Take(calls[i], i + 1);
    if (i + 1 < firstCut) continue;
    builder.Cut("cut after call " + std::to_string(i + 1) + " (" + Describe(calls[i]) + ")", seen,
                states);
  }
  return states;
}

CrashState KillState(const std::map<std::string, PersistedFile>& before,
                     const std::vector<TracedCall>& calls) {
  std::map<std::string, int> names;
  std::map<int, std::string> bytes;
  for (const auto& [path, file] : before) {
    names[path] = file.File;
    bytes[file.File] = file.Bytes;
  }
  for (const TracedCall& call : calls) {
    // Every model applies the names' changes whole where nothing is lost.
    for (const DirOp& op : DirOpsOf(call, names, {}, CrashModel::kPosix)) Apply(op, names);
    if (call.What == Kind::kCreate) bytes[call.File].clear();
    if (call.What == Kind::kWrite) ApplyWrite(bytes[call.File], call.Offset, call.Bytes);
  }
  CrashState state;
  for (const auto& [path, file] : names) state.Names[path] = {file, bytes[file]};
  state.How = "killed after call " + std::to_string(calls.size()) +
              (calls.empty() ? "" : " (" + Describe(calls.back()) + ")");
  return state;
}

void PlaceCrashState(const CrashState& state, CrashModel model,
                     const std::function<std::string(int file)>& stored) {
  std::set<int> written;
  for (const auto& [path, file] : state.Names) {
    if (model == CrashModel::kExfat) {
      WriteBytes(path, file.Bytes);
      continue;
    }
    if (written.insert(file.File).second) WriteBytes(stored(file.File), file.Bytes);
    std::filesystem::create_hard_link(stored(file.File), path);
  }
}
