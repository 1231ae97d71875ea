#include "PairCheck.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Exception.h"
#include "IndexEntries.h"
#include "IntentRecord.h"
#include "NormalFormPlan.h"
#include "RefusalChecks.h"
#include "Replacement.h"
#include "RunRefusals.h"
#include "WorkPath.h"

namespace {

// The range of one in-use entry: offset, length.
using Range = std::pair<uint32_t, uint32_t>;

uint64_t EndOf(const Range& r) { return uint64_t{r.first} + r.second; }

// Counts shared, overlapping and covered bytes over the in-use ranges, sorted
// so that each range needs to be compared with its neighbours only: a range
// intersects an earlier one exactly when the largest end before it lies past
// its start, and a later one exactly when the next distinct range starts
// before its end.
void CountRanges(std::vector<Range>& ranges, PairCheck& check) {
  std::sort(ranges.begin(), ranges.end());
  uint64_t endBefore = 0;  // the largest end of the distinct ranges so far
  uint64_t covered = 0;    // bytes of the data file covered so far
  uint64_t coveredTo = 0;  // covered has counted every byte below this
  for (size_t at = 0; at < ranges.size();) {
    size_t next = at;
    while (next < ranges.size() && ranges[next] == ranges[at]) ++next;
    const auto copies = static_cast<uint32_t>(next - at);
    const uint64_t start = ranges[at].first, end = EndOf(ranges[at]);

    if (copies > 1) check.EntriesSharingBlock += copies;
    const bool overlapsBefore = endBefore > start;
    const bool overlapsAfter = next < ranges.size() && ranges[next].first < end;
    if (overlapsBefore || overlapsAfter) check.EntriesOverlapping += copies;
    endBefore = std::max(endBefore, end);

    const uint64_t from = std::max(start, coveredTo);
    const uint64_t to = std::min(end, check.DataSize);
    if (to > from) covered += to - from;
    coveredTo = std::max(coveredTo, to);
    at = next;
  }
  check.UnreferencedBytes = check.DataSize - covered;
}

// The files under the names a Fix writes (its work and swap names and its
// record's) that it writes over or removes, but for those it removes first:
// the only files there it takes as its own without a record.
std::vector<std::string> FilesWrittenOver(const StaticsPaths& paths,
                                          const std::vector<std::string>& removedFirst, Env& env) {
  std::vector<std::string> over;
  if (!HasWorkPaths(paths)) return over;
  const PairNames names = NamesOfPair(paths);
  for (const std::string& name : {names.Work.DataPath, names.Work.IndexPath, names.Swap.DataPath,
                                  names.Swap.IndexPath, names.Record}) {
    if (std::find(removedFirst.begin(), removedFirst.end(), name) != removedFirst.end()) continue;
    if (std::find(over.begin(), over.end(), name) != over.end()) continue;
    if (env.IdentityOf(name) && MayWriteOver(name, env)) over.push_back(name);
  }
  return over;
}

}  // namespace

PairCheck CheckPair(const StaticsPaths& typed, Env& env, uint32_t entryCount,
                    const std::vector<std::string>& removedFirst) {
  // The names as a run spells them.
  const StaticsPaths paths = StoredPaths(typed, env);
  // One file under both names is opened once, and read as both: a run's
  // second open would fail on its first, which the refusals below say.
  const bool oneFile = OneFileTwice(paths, env);
  auto dataInput = env.OpenInput(paths.DataPath);
  std::unique_ptr<InputFile> indexOpened;
  if (!oneFile) indexOpened = env.OpenInput(paths.IndexPath);
  InputFile& indexInput = oneFile ? *dataInput : *indexOpened;

  PairCheck check;
  check.RemovedFirst = removedFirst;
  check.WrittenOver = FilesWrittenOver(paths, removedFirst, env);
  check.EntryCount = entryCount;
  check.DataSize = dataInput->Size();
  const uint64_t indexSize = indexInput.Size();
  const uint64_t wanted = uint64_t{entryCount} * kEntrySize;
  if (indexSize > wanted) check.EntriesBeyond = (indexSize - wanted + kEntrySize - 1) / kEntrySize;

  std::vector<Range> ranges;
  const NormalFormPlan plan(
      ReadIndexBytes(indexInput, entryCount), check.DataSize, 0,
      [&](uint32_t n, const StaticsIndexEntry& entry, uint64_t offset) {
        switch (FirstFailedTest(entry.BlockOffset, entry.BlockLength)) {
          case FailedTest::kNone:
            break;
          case FailedTest::kLengthZero:
            ++check.EmptyLengthZero;
            return;
          case FailedTest::kOffsetMarker:
            // Bytes 0-7 all 0xFF: the normal form's empty entry.
            ++(entry.BlockLength == kEmptyMarker ? check.EmptyNormal : check.EmptyOffsetMarker);
            return;
          case FailedTest::kLengthMarker:
            ++check.EmptyLengthMarker;
            return;
        }
        ++check.EntriesInUse;
        if (entry.BlockOffset != offset) ++check.EntriesOutOfPlace;
        if (BlockPastEnd(entry, check.DataSize)) {
          if (check.FirstEntriesPastEnd.size() < kPastEndListed) {
            check.FirstEntriesPastEnd.push_back(n);
          }
          ++check.EntriesPastEnd;
        }
        ranges.push_back({entry.BlockOffset, entry.BlockLength});
      });
  check.EntriesRead = plan.EntryCount();
  check.DataSizeAfterFix = plan.PackedSize();
  CountRanges(ranges, check);

  const bool normal = plan.InNormalForm(entryCount, indexSize);
  // A pair in normal form still meets what a Fix meets on its names and its
  // entries (not what only writing meets: a Fix writes nothing of it): the
  // check says what the Fix would do.
  try {
    RefuseBeforeWriting(
        PairAsRead{paths, &plan, entryCount, dataInput.get(), &indexInput, removedFirst, normal},
        env);
    check.Outcome = normal ? PairCheck::Verdict::kNormal : PairCheck::Verdict::kRewrite;
  } catch (const Exception& e) {
    check.Outcome = PairCheck::Verdict::kRefuse;
    check.Reason = e.Message();
  }
  return check;
}
