#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BackgroundFlush.h"
#include "Env.h"
#include "NormalFormPlan.h"
#include "RestructureObserver.h"
#include "StopToken.h"

// The copy buffer, the unit of a piece below.
inline constexpr size_t kCopyBufferSize = 280000;
// The packed data reaches the work data file in pieces of four copy buffers,
// one write each: writes of about a MiB leave the disk less work per byte than
// writes of one. A run plans its pair cut at this size.
inline constexpr size_t kPieceSize = 4 * kCopyBufferSize;

class BackgroundHashes;

// Where a copy writes, once every refusal has passed.
struct CopyOutputs {
  OutputFile* Data = nullptr;
  OutputFile* Index = nullptr;
  BackgroundFlush* Flush = nullptr;  // handed each data write, which it paces
  // The hashing of the old pair beside the copy, whose pieces the progress
  // counts with the bytes written; started by the copy on its mapping of the
  // data and stopped before the mapping goes; nullptr for none.
  BackgroundHashes* Hashes = nullptr;
};

// Writes the pair plan describes: every block of an in-use entry, taken from
// the data input in entry order, appended to the work data file in pieces of
// plan.CutEvery() bytes (which must not be 0), and the normal index appended
// to the work index file after the blocks it describes, so that both files
// only grow by appending. A plan that does not fit (NormalFormPlan::Fits)
// must be refused by prepare, which is then run before any helper starts.
//
// The pieces are gathered on helper threads, which start at once, while
// prepare runs on the caller's thread: it makes the last checks and the work
// files, and returns where to write, or nothing when the run is not to write
// at all (false is then returned at once). Nothing is written before prepare
// has returned; what it throws passes through. The observer is stepped once
// per entry, in order, on the caller's thread, as the bytes get done: the
// entries stepped are to all entries at most as the bytes written of the
// packed data and read by the hashing are to both wholes, and the last is
// stepped once all is written and the hashing has ended. Looks at stop before
// each step and at least every 20 ms: false when it was requested (the
// helpers then finish only the read or write under way, and the flush starts
// no other), the work files then incomplete; true when all is written. Throws FileReadError
// when the data input cannot be read or shrank (a fault on the mapped bytes
// included) and FileWriteError when a work file cannot be written; whatever
// the observer throws passes through. The helpers are joined before it
// returns or throws.
bool CopyBlocks(const NormalFormPlan& plan, InputFile& data, const std::string& dataPath,
                const std::function<std::optional<CopyOutputs>()>& prepare,
                RestructureObserver& observer, const StopToken& stop);

// Drops the cached pages of the data input on a helper thread for as long as
// it lives, so that the old data's pages are freed while the new pair is made
// durable instead of inside the close that frees the deleted file. Without a
// thread it does nothing: the hint is not needed.
class OldDataPageRelease {
 public:
  explicit OldDataPageRelease(InputFile& data);
  ~OldDataPageRelease();
  OldDataPageRelease(const OldDataPageRelease&) = delete;
  OldDataPageRelease& operator=(const OldDataPageRelease&) = delete;

 private:
  std::thread helper_;
};
