#include "IntentRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Exception.h"
#include "WorkPath.h"

namespace {

constexpr std::array<uint8_t, 8> kMagic = {'T', 'a', 'r', 'n', 'w', 'F', 'i', 'x'};
constexpr uint32_t kVersion = 1;
// Magic, version, step, path length; four files of size, hash (two words),
// known, device, inode; then the path and the checksum.
constexpr size_t kFileBytes = 8 + 16 + 4 + 8 + 8;
constexpr size_t kFixedBytes = 8 + 4 + 4 + 4 + 4 * kFileBytes;
// No path is this long; a length past it is no entry.
constexpr uint32_t kMaxPath = 1 << 16;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
  return v;
}

std::vector<uint8_t> Encode(const IntentRecord& r) {
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  Put32(out, kVersion);
  Put32(out, static_cast<uint32_t>(r.Step));
  Put32(out, static_cast<uint32_t>(r.IndexPath.size()));
  for (const RecordedFile* f : {&r.OldData, &r.OldIndex, &r.NewData, &r.NewIndex}) {
    Put64(out, f->Content.Size);
    Put64(out, f->Content.Low);
    Put64(out, f->Content.High);
    Put32(out, f->Known ? 1 : 0);
    Put64(out, f->Device);
    Put64(out, f->Inode);
  }
  out.insert(out.end(), r.IndexPath.begin(), r.IndexPath.end());
  Put64(out, Checksum64(out.data(), out.size()));
  return out;
}

// The entry at p (n bytes left), or nothing when no whole entry is there;
// used tells its length.
std::optional<IntentRecord> Decode(const uint8_t* p, size_t n, size_t& used) {
  if (n < kFixedBytes + 8 || std::memcmp(p, kMagic.data(), kMagic.size()) != 0) return {};
  if (Get32(p + 8) != kVersion) return {};
  const uint32_t step = Get32(p + 12);
  const uint32_t pathLength = Get32(p + 16);
  if (pathLength > kMaxPath || n < kFixedBytes + pathLength + 8) return {};
  if (Get64(p + kFixedBytes + pathLength) != Checksum64(p, kFixedBytes + pathLength)) return {};
  if (step < static_cast<uint32_t>(FixStep::kPrepared) ||
      step > static_cast<uint32_t>(FixStep::kKept)) {
    return {};
  }
  IntentRecord r;
  r.Step = static_cast<FixStep>(step);
  const uint8_t* at = p + 20;
  for (RecordedFile* f : {&r.OldData, &r.OldIndex, &r.NewData, &r.NewIndex}) {
    f->Content.Size = Get64(at);
    f->Content.Low = Get64(at + 8);
    f->Content.High = Get64(at + 16);
    f->Known = Get32(at + 24) != 0;
    f->Device = Get64(at + 28);
    f->Inode = Get64(at + 36);
    at += kFileBytes;
  }
  r.IndexPath.assign(reinterpret_cast<const char*>(p + kFixedBytes), pathLength);
  used = kFixedBytes + pathLength + 8;
  return r;
}

}  // namespace

std::string IntentRecordPath(const std::string& dataPath) {
  return MakeWorkPath(dataPath) + ".tarnwick-intent";
}

std::string RecordedIndexName(const std::string& dataPath, const std::string& indexPath, Env& env) {
  const std::string dir = env.ResolvedDirectoryOf(indexPath);
  if (dir == env.ResolvedDirectoryOf(dataPath)) return BaseNameOf(indexPath);
  return dir + "/" + BaseNameOf(indexPath);
}

FoundRecord ReadIntentRecord(const std::string& path, Env& env) {
  FoundRecord found;
  const Env::EntryKind kind = env.KindOf(path);
  if (kind == Env::EntryKind::kNone) return found;
  if (kind != Env::EntryKind::kRegular) {
    found.Found = FoundRecord::Kind::kForeign;
    return found;
  }
  const std::unique_ptr<InputFile> file = env.OpenInput(path);
  // A record holds a few entries of a few hundred bytes; anything much larger is not one.
  if (file->Size() > (1 << 20)) {
    found.Found = FoundRecord::Kind::kForeign;
    return found;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file->Size()));
  bytes.resize(file->ReadAt(0, bytes.data(), bytes.size()));
  // An entry torn by a failed write may be followed by whole ones written
  // after it: past one that does not decode, the next magic is looked for.
  size_t at = 0;
  while (at < bytes.size()) {
    size_t used = 0;
    const std::optional<IntentRecord> entry = Decode(bytes.data() + at, bytes.size() - at, used);
    if (entry) {
      found.Record = *entry;
      found.Found = FoundRecord::Kind::kRecord;
      at += used;
      continue;
    }
    const auto next = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(at) + 1, bytes.end(),
                                  kMagic.begin(), kMagic.end());
    at = static_cast<size_t>(next - bytes.begin());
  }
  if (found.Found == FoundRecord::Kind::kNone) {
    // What a run cut while writing its first entry leaves: a prefix of one
    // (the magic, as far as it got), nothing, or only zeros (the size made
    // durable before the bytes were). Under the record's own name, that
    // holds nothing; any other byte is no record of this program.
    const size_t n = std::min(bytes.size(), kMagic.size());
    const bool zeros = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    found.Found = zeros || std::memcmp(bytes.data(), kMagic.data(), n) == 0
                      ? FoundRecord::Kind::kTorn
                      : FoundRecord::Kind::kForeign;
  }
  return found;
}

IntentLog::IntentLog(const std::string& path, Env& env)
    : path_(path), env_(env), file_(env.CreateOutput(path, 0666)) {}

IntentLog::IntentLog(const std::string& path, const IntentRecord& first, Env& env)
    : IntentLog(path, env) {
  try {
    Write(first);
  } catch (...) {
    Discard();
    throw;
  }
}

void IntentLog::Write(const IntentRecord& record) {
  const std::vector<uint8_t> entry = Encode(record);
  file_->Append(entry.data(), entry.size());
  file_->Sync();
}

void IntentLog::Remove() {
  file_.reset();
  env_.DeleteFile(path_);
  env_.SyncDirectoryOf(path_);
}

void IntentLog::Discard() noexcept {
  file_.reset();
  try {
    env_.DeleteFile(path_);
  } catch (...) {
  }
}
