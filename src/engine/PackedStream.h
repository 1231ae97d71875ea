#pragma once

#include "Env.h"
#include "NormalFormPlan.h"

// How the bytes of a file stand against a stream that the normal form writes.
enum class StreamMatch {
  kWhole,   // the file holds the whole stream, and nothing more
  kPrefix,  // the file holds the stream's first bytes only (an empty file included)
  kOther,   // anything else
};

// file (the Size() bytes it had when opened, from its start) against the
// packed data of plan: the blocks of the entries in use, read from data in
// entry order. A plan that does not fit has no packed data: kOther. data is
// read through its mapping where it can be. Moves neither file's position;
// throws FileReadError when a read fails.
StreamMatch MatchPackedData(InputFile& file, const NormalFormPlan& plan, InputFile& data);

// file against the normal index of plan, in the same way.
StreamMatch MatchNormalIndex(InputFile& file, const NormalFormPlan& plan);
