#pragma once

#include <cstdio>
#include <string>

#include "PairCheck.h"
#include "StaticsPaths.h"

// The words of a verdict: "already in normal form", "a Fix would rewrite this
// pair", "a Fix would refuse this pair".
const char* VerdictText(PairCheck::Verdict verdict);

// Writes the check as lines for a person: one counter a line (no data size
// after a run for a refused pair), then the verdict with the reason of a
// refusal as the run would show it.
void PrintCheckText(std::FILE* out, const StaticsPaths& paths, const PairCheck& check);

// Writes the check as one JSON object, keys in snake_case, the reason of a
// refusal word for word as the run raises it (null for the other verdicts),
// and data_size_after_fix null for a refused pair.
void PrintCheckJson(std::FILE* out, const StaticsPaths& paths, const PairCheck& check);

// Writes, for a pair that could not be checked, one JSON object with the two
// paths, verdict ("missing", "unreadable" or "interrupted", with where each
// file of both pairs lies) and the reason word for word as
// the run raises or shows it (for two missing inputs, the index's text, as the
// run's status line ends).
void PrintCheckProblemJson(std::FILE* out, const StaticsPaths& paths, const char* verdict,
                           const std::string& reason);
