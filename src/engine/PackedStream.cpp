#include "PackedStream.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Bytes read per call, from the file compared and from an unmapped data input.
constexpr size_t kPiece = 1 << 20;

// Reads a file from its start in large pieces and compares it, up to the size
// it had when opened, with the bytes given in turn.
class FileCompare {
 public:
  explicit FileCompare(InputFile& file)
      : file_(file),
        left_(file.Size()),
        buffer_(std::make_unique_for_overwrite<uint8_t[]>(kPiece)) {}

  // Whether the file's next bytes are the first of bytes[0, n), as many as
  // it has left; false when they differ or the file ended early.
  bool Next(const uint8_t* bytes, size_t n) {
    n = static_cast<size_t>(std::min<uint64_t>(n, left_ + (filled_ - used_)));
    while (n > 0) {
      if (used_ == filled_) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, left_));
        filled_ = file_.ReadAt(offset_, buffer_.get(), want);
        if (filled_ != want) return false;  // the file shrank since it was opened
        offset_ += filled_;
        left_ -= filled_;
        used_ = 0;
      }
      const size_t take = std::min(n, filled_ - used_);
      if (std::memcmp(buffer_.get() + used_, bytes, take) != 0) return false;
      used_ += take;
      bytes += take;
      n -= take;
    }
    return true;
  }

  bool Done() const { return left_ == 0 && used_ == filled_; }

 private:
  InputFile& file_;
  uint64_t left_;  // bytes not yet read
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t offset_ = 0;
  size_t filled_ = 0;
  size_t used_ = 0;
};

StreamMatch Verdict(bool same, const InputFile& file, uint64_t streamSize) {
  if (!same || file.Size() > streamSize) return StreamMatch::kOther;
  return file.Size() == streamSize ? StreamMatch::kWhole : StreamMatch::kPrefix;
}

}  // namespace

StreamMatch MatchPackedData(InputFile& file, const NormalFormPlan& plan, InputFile& data) {
  if (!plan.Fits() || file.Size() > plan.PackedSize()) return StreamMatch::kOther;
  FileCompare compare(file);
  const auto block = std::make_unique_for_overwrite<uint8_t[]>(kPiece);
  bool same = true;
  // Nothing on this body's stack needs destroying: a fault on the mapping
  // jumps out of it.
  data.WithMapping([&](const uint8_t* map) {
    for (uint32_t n = 0; n < plan.EntryCount() && same && !compare.Done(); ++n) {
      if (!plan.InUse(n)) continue;
      const NormalFormPlan::Block b = plan.BlockOf(n);
      for (uint64_t at = 0; at < b.Length && same && !compare.Done();) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(b.Length - at, kPiece));
        const uint8_t* bytes = block.get();
        if (map != nullptr) {
          bytes = map + b.Source + at;
        } else if (data.ReadAt(b.Source + at, block.get(), take) != take) {
          same = false;  // the data input shrank since it was opened
          break;
        }
        same = compare.Next(bytes, take);
        at += take;
      }
    }
  });
  return Verdict(same, file, plan.PackedSize());
}

StreamMatch MatchNormalIndex(InputFile& file, const NormalFormPlan& plan) {
  if (file.Size() > plan.IndexSize()) return StreamMatch::kOther;
  FileCompare compare(file);
  return Verdict(compare.Next(plan.Index(), plan.IndexSize()), file, plan.IndexSize());
}
