#pragma once

#include <cstddef>
#include <cstdint>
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

// Writes the pair plan describes: every block of an in-use entry, taken from
// the data input in entry order, appended to workData in pieces of
// plan.CutEvery() bytes (which must not be 0), and the normal index appended
// to workIndex after the blocks it describes, so that both files only grow by
// appending. plan must fit (NormalFormPlan::Fits). Each data write is handed
// to flush. The pieces are gathered and written on helper threads; the
// observer is stepped once per entry, in order, on the caller's thread, once
// the entry's block is written. Looks at stop before each step: false when it
// was requested, the work files then incomplete; true when all is written.
// Throws FileReadError when the data input cannot be read or shrank (a fault
// on the mapped bytes included) and FileWriteError when a work file cannot be
// written; whatever the observer throws passes through. The helpers are joined
// before it returns or throws.
bool CopyBlocks(const NormalFormPlan& plan, InputFile& data, const std::string& dataPath,
                OutputFile& workData, OutputFile& workIndex, BackgroundFlush& flush,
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
