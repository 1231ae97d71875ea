#include "IntentRecord.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Coding.h"
#include "Exception.h"

namespace {

constexpr std::array<uint8_t, 8> kMagic = {'T', 'a', 'r', 'n', 'w', 'F', 'i', 'x'};
// 2: the data's name beside the index's, planned sizes while copying.
// 3: whether the old pair goes to the trash, and where it went.
constexpr uint32_t kVersion = 3;
// Magic, version, step, the two name lengths, the flags, the two lengths of
// the places in the trash; four files of size, hash (two words), known,
// device, inode; then the names, the places and the checksum.
constexpr size_t kFileBytes = 8 + 16 + 4 + 8 + 8;
constexpr size_t kHeaderBytes = 8 + 4 + 4 + 4 + 4 + 4 + 4 + 4;
constexpr size_t kFixedBytes = kHeaderBytes + 4 * kFileBytes;
constexpr uint32_t kToTrash = 1;
// No name is this long; a length past it is no entry.
constexpr uint32_t kMaxName = 1 << 16;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  EncodeFixed32(out.data() + out.size() - 4, v);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  out.resize(out.size() + 8);
  EncodeFixed64(out.data() + out.size() - 8, v);
}

std::vector<uint8_t> Encode(const IntentRecord& r) {
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  Put32(out, kVersion);
  Put32(out, static_cast<uint32_t>(r.Step));
  Put32(out, static_cast<uint32_t>(r.DataName.size()));
  Put32(out, static_cast<uint32_t>(r.IndexName.size()));
  Put32(out, r.ToTrash ? kToTrash : 0);
  Put32(out, static_cast<uint32_t>(r.DataTrashed.size()));
  Put32(out, static_cast<uint32_t>(r.IndexTrashed.size()));
  for (const RecordedFile* f : {&r.OldData, &r.OldIndex, &r.NewData, &r.NewIndex}) {
    Put64(out, f->Content.Size);
    Put64(out, f->Content.Low);
    Put64(out, f->Content.High);
    Put32(out, f->Known ? 1 : 0);
    Put64(out, f->Device);
    Put64(out, f->Inode);
  }
  out.insert(out.end(), r.DataName.begin(), r.DataName.end());
  out.insert(out.end(), r.IndexName.begin(), r.IndexName.end());
  out.insert(out.end(), r.DataTrashed.begin(), r.DataTrashed.end());
  out.insert(out.end(), r.IndexTrashed.begin(), r.IndexTrashed.end());
  Put64(out, Checksum64(out.data(), out.size()));
  return out;
}

// The entry at p (n bytes left), or nothing when no whole entry of this
// version is there; used tells its length.
std::optional<IntentRecord> Decode(const uint8_t* p, size_t n, size_t& used) {
  if (n < kFixedBytes + 8 || std::memcmp(p, kMagic.data(), kMagic.size()) != 0) return {};
  if (DecodeFixed32(p + 8) != kVersion) return {};
  const uint32_t step = DecodeFixed32(p + 12);
  const uint32_t dataLength = DecodeFixed32(p + 16);
  const uint32_t indexLength = DecodeFixed32(p + 20);
  const uint32_t flags = DecodeFixed32(p + 24);
  const uint32_t dataTrashedLength = DecodeFixed32(p + 28);
  const uint32_t indexTrashedLength = DecodeFixed32(p + 32);
  if (dataLength > kMaxName || indexLength > kMaxName || dataTrashedLength > kMaxName ||
      indexTrashedLength > kMaxName || (flags & ~kToTrash) != 0) {
    return {};
  }
  const size_t names =
      size_t{dataLength} + indexLength + dataTrashedLength + indexTrashedLength;
  if (n < kFixedBytes + names + 8) return {};
  if (DecodeFixed64(p + kFixedBytes + names) != Checksum64(p, kFixedBytes + names)) return {};
  const auto recorded = static_cast<FixStep>(step);
  if (recorded == FixStep::kNone || RuleOf(recorded) == nullptr) return {};
  IntentRecord r;
  r.Step = recorded;
  r.ToTrash = (flags & kToTrash) != 0;
  const uint8_t* at = p + kHeaderBytes;
  for (RecordedFile* f : {&r.OldData, &r.OldIndex, &r.NewData, &r.NewIndex}) {
    f->Content.Size = DecodeFixed64(at);
    f->Content.Low = DecodeFixed64(at + 8);
    f->Content.High = DecodeFixed64(at + 16);
    f->Known = DecodeFixed32(at + 24) != 0;
    f->Device = DecodeFixed64(at + 28);
    f->Inode = DecodeFixed64(at + 36);
    at += kFileBytes;
  }
  const char* text = reinterpret_cast<const char*>(p + kFixedBytes);
  r.DataName.assign(text, dataLength);
  r.IndexName.assign(text + dataLength, indexLength);
  r.DataTrashed.assign(text + dataLength + indexLength, dataTrashedLength);
  r.IndexTrashed.assign(text + dataLength + indexLength + dataTrashedLength, indexTrashedLength);
  used = kFixedBytes + names + 8;
  return r;
}

// What a run cut before the first sync of its record may leave there: an
// empty file, its size with zeros for its bytes, or the start of a first entry
// (the magic, the version, the copying step, no longer than the entry), with
// zeros where its size was kept and its bytes were not, and nothing after it.
// Any other byte may be what is left of a record that mattered, and is never
// taken for nothing.
bool CutInFirstEntry(const std::vector<uint8_t>& bytes) {
  // The first entry's head as it is written: magic, version, the copying step.
  std::array<uint8_t, 16> head{};
  std::copy(kMagic.begin(), kMagic.end(), head.begin());
  EncodeFixed32(head.data() + 8, kVersion);
  EncodeFixed32(head.data() + 12, static_cast<uint32_t>(FixStep::kCopying));
  const size_t n = bytes.size();
  for (size_t i = 0; i < std::min(n, head.size()); ++i) {
    if (bytes[i] != head[i] && bytes[i] != 0) return false;
  }
  // Past the head, a byte counts only once the head is there whole: a cut
  // keeps the start of a write, not its middle alone.
  const bool headWhole = n >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
  if (!headWhole &&
      std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, head.size())),
                  bytes.end(), [](uint8_t b) { return b != 0; })) {
    return false;
  }
  // The lengths of the names and of the places in the trash, once they are there.
  uint64_t whole = kFixedBytes + 4 * uint64_t{kMaxName} + 8;
  if (n >= kHeaderBytes && DecodeFixed32(bytes.data() + 16) != 0 &&
      DecodeFixed32(bytes.data() + 20) != 0) {
    whole = kFixedBytes + 8;
    for (size_t at : {16, 20, 28, 32}) whole += DecodeFixed32(bytes.data() + at);
  }
  return n < whole;
}

}  // namespace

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
    found.Found = FoundRecord::Kind::kNotAFile;
    return found;
  }
  const std::unique_ptr<InputFile> file = env.OpenInput(path);
  found.Identity = file->Identity();
  // A record holds a few entries of a few hundred bytes; anything much larger is not one.
  if (file->Size() > (1 << 20)) {
    found.Found = FoundRecord::Kind::kDamaged;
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
    found.Found =
        CutInFirstEntry(bytes) ? FoundRecord::Kind::kNothing : FoundRecord::Kind::kDamaged;
  }
  return found;
}

Journal::Journal(const std::string& path, Env& env)
    : path_(path), env_(env), file_(env.CreateOutput(path, 0666)) {}

Journal::Journal(const std::string& path, const IntentRecord& last, Env& env) : Journal(path, env) {
  // The shortest way along the table's rows from no record to last's step.
  std::vector<FixStep> way = {last.Step};
  while (!MayFollow(FixStep::kNone, way.front())) {
    const auto before = std::find_if(
        std::begin(kReplacementSteps), std::end(kReplacementSteps), [&](const StepRule& r) {
          return r.Step != FixStep::kNone && MayFollow(r.Step, way.front());
        });
    if (before == std::end(kReplacementSteps)) throw std::logic_error("no way to that step");
    way.insert(way.begin(), before->Step);
  }
  try {
    for (FixStep step : way) {
      IntentRecord entry = last;
      entry.Step = step;
      Advance(entry);
    }
  } catch (...) {
    Discard();
    throw;
  }
}

void Journal::Advance(const IntentRecord& record) {
  if (!MayFollow(step_, record.Step)) {
    throw std::logic_error(std::string("the record may not go from ") + StepName(step_) + " to " +
                           StepName(record.Step));
  }
  const std::vector<uint8_t> entry = Encode(record);
  file_->Append(entry.data(), entry.size());
  // What each step relies on is said where the run advances to it.
  file_->Sync();
  step_ = record.Step;
}

void Journal::RemoveOwnName() {
  // Looked at through the held file: a file renamed onto the name during the
  // run is another program's, and stays.
  std::optional<FileIdentity> held;
  try {
    held = file_->Identity();
  } catch (const Exception&) {
  }
  file_.reset();
  const std::optional<FileIdentity> there = env_.IdentityOf(path_);
  if (held && there && there->SameFile(*held)) env_.DeleteFile(path_);
  step_ = FixStep::kNone;
}

void Journal::Remove() {
  RemoveOwnName();
  // No recovery relies on it (a record found beside a replaced pair is only
  // removed): it is there so that "Ready" leaves nothing a later run or
  // --check would take for an interrupted Fix.
  env_.SyncDirectoryOf(path_);
}

void Journal::Discard() noexcept {
  try {
    if (file_) RemoveOwnName();
  } catch (...) {
  }
}
