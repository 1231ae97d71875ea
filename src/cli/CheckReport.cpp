#include "CheckReport.h"

#include <cinttypes>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Console.h"
#include "ErrorText.h"
#include "LosslessUtf16.h"

namespace {

// Each verdict's JSON key and words, in the order of PairCheck::Verdict.
struct VerdictWords {
  const char* Key;
  const char* Text;
};
const VerdictWords kVerdicts[] = {
    {"normal", "already in normal form"},
    {"rewrite", "a Fix would rewrite this pair"},
    {"refuse", "a Fix would refuse this pair"},
};

const char* VerdictKey(PairCheck::Verdict verdict) {
  return kVerdicts[static_cast<size_t>(verdict)].Key;
}

// A JSON string. Paths are 8-bit texts: their UTF-8 characters go through as
// they are, and every other byte b is written as the escape of U+DC00 + b, the
// same mapping the window uses (and Python's "surrogateescape" reads), so that
// the JSON keeps every byte and tells a Windows-1252 byte from a UTF-8 letter.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const std::string_view bytes(text);
  for (size_t at = 0; at < bytes.size();) {
    const DecodedChar d = LosslessCharAt(bytes.substr(at));
    const bool escapedByte = d.Char >= 0xDC00 && d.Char <= 0xDFFF;  // no UTF-8 yields a surrogate
    if (d.Char == '"' || d.Char == '\\') {
      out += '\\';
      out += static_cast<char>(d.Char);
    } else if (d.Char < 0x20 || escapedByte) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(d.Char));
      out += escaped;
    } else {
      out.append(bytes.substr(at, d.Length));
    }
    at += d.Length;
  }
  return out + "\"";
}

std::string EntryList(const std::vector<uint32_t>& entries) {
  std::string out;
  for (const uint32_t n : entries) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

// One counter of the check as both reports show it: the text's label, the JSON key (none for a
// line only the text has), the value and, for the entries past the end, the first of them. A
// counter without a value is left out of the text and null in the JSON.
struct CounterRow {
  std::string Label;
  const char* Key;
  std::optional<uint64_t> Value;
  const std::vector<uint32_t>* FirstEntries = nullptr;
  // For a count of bytes of the data: its share of the data, with the JSON key it goes under.
  const char* ShareKey = nullptr;
  double Share = 0;
};

// A share as the text shows it: a percentage with one decimal, never rounded to all or none
// where it is not.
std::string PercentText(double share) {
  char text[32];
  double percent = share * 100;
  if (percent > 99.9 && share < 1) percent = 99.9;
  if (percent < 0.1 && share > 0) percent = 0.1;
  std::snprintf(text, sizeof text, "%.1f%%", percent);
  return text;
}

// The check's counters in the order both reports list them.
std::vector<CounterRow> CounterRows(const PairCheck& c) {
  const bool refused = c.Outcome == PairCheck::Verdict::kRefuse;
  return {
      {"Index entries read", "index_entries", c.EntriesRead},
      {"Entries in use", "entries_in_use", c.EntriesInUse},
      {"Empty entries in normal form", "empty_entries_normal", c.EmptyNormal},
      {"Empty entries not in normal form", nullptr,
       uint64_t{c.EmptyLengthZero} + c.EmptyOffsetMarker + c.EmptyLengthMarker},
      {"  with length 0", "empty_entries_length_zero", c.EmptyLengthZero},
      {"  with offset FFFFFFFF", "empty_entries_offset_marker", c.EmptyOffsetMarker},
      {"  with length FFFFFFFF", "empty_entries_length_marker", c.EmptyLengthMarker},
      {"Entries in use not at their packed offset", "entries_out_of_place", c.EntriesOutOfPlace},
      {"Entries past the end of the data file", "entries_past_end", c.EntriesPastEnd,
       &c.FirstEntriesPastEnd},
      {"Entries naming a block another entry names", "entries_sharing_block",
       c.EntriesSharingBlock},
      {"Entries whose block overlaps another block", "entries_overlapping", c.EntriesOverlapping},
      {"Unreferenced bytes in the data file", "unreferenced_bytes", c.UnreferencedBytes},
      {"Entries beyond " + std::to_string(c.EntryCount), "entries_beyond", c.EntriesBeyond},
      {"Data size now, bytes", "data_size", c.DataSize},
      // A run of a refused pair writes nothing: there is no size after it, and nothing it
      // discards.
      {"Data size after a Fix, bytes", "data_size_after_fix",
       refused ? std::nullopt : std::optional<uint64_t>(c.DataSizeAfterFix)},
      {"Bytes a Fix would discard", "discarded_bytes",
       refused ? std::nullopt : std::optional<uint64_t>(c.UnreferencedBytes), nullptr,
       "discarded_share", c.DataSize == 0 ? 0.0 : double(c.UnreferencedBytes) / c.DataSize},
  };
}

}  // namespace

const char* VerdictText(PairCheck::Verdict verdict) {
  return kVerdicts[static_cast<size_t>(verdict)].Text;
}

void PrintCheckText(std::FILE* out, const StaticsPaths& paths, const PairCheck& c) {
  ConsolePrintf(out, "Data file:  %s\nIndex file: %s\n", paths.DataPath.c_str(),
                paths.IndexPath.c_str());
  for (const CounterRow& row : CounterRows(c)) {
    if (!row.Value) continue;
    std::string note;
    if (row.FirstEntries != nullptr && !row.FirstEntries->empty()) {
      note = "  (entries " + EntryList(*row.FirstEntries) +
             (*row.Value > row.FirstEntries->size() ? ", ...)" : ")");
    }
    if (row.ShareKey != nullptr) note = "  (" + PercentText(row.Share) + " of the data)";
    ConsolePrintf(out, "%-44s %12" PRIu64 "%s\n", row.Label.c_str(), *row.Value, note.c_str());
  }
  for (const auto& [label, files] :
       {std::pair{"Removed first (left by an interrupted Fix):", &c.RemovedFirst},
        std::pair{"Written over (empty files):", &c.WrittenOver}}) {
    if (files->empty()) continue;
    ConsolePrintf(out, "%s\n", label);
    for (const std::string& file : *files) ConsolePrintf(out, "  %s\n", file.c_str());
  }
  if (c.Outcome == PairCheck::Verdict::kRefuse) {
    ConsolePrintf(out, "Verdict: %s: %s\n", VerdictText(c.Outcome),
                  MessageForDisplay(c.Reason).c_str());
  } else {
    ConsolePrintf(out, "Verdict: %s\n", VerdictText(c.Outcome));
  }
}

void PrintCheckJson(std::FILE* out, const StaticsPaths& paths, const PairCheck& c) {
  ConsolePrintf(out, "{\n  \"data_path\": %s,\n  \"index_path\": %s,\n",
                JsonString(paths.DataPath).c_str(), JsonString(paths.IndexPath).c_str());
  for (const CounterRow& row : CounterRows(c)) {
    if (row.Key == nullptr) continue;
    if (row.Value) {
      ConsolePrintf(out, "  \"%s\": %" PRIu64 ",\n", row.Key, *row.Value);
    } else {
      ConsolePrintf(out, "  \"%s\": null,\n", row.Key);
    }
    if (row.FirstEntries != nullptr) {
      ConsolePrintf(out, "  \"first_entries_past_end\": [%s],\n",
                    EntryList(*row.FirstEntries).c_str());
    }
    if (row.ShareKey != nullptr) {
      if (row.Value) {
        ConsolePrintf(out, "  \"%s\": %.6f,\n", row.ShareKey, row.Share);
      } else {
        ConsolePrintf(out, "  \"%s\": null,\n", row.ShareKey);
      }
    }
  }
  for (const auto& [key, files] :
       {std::pair{"removed_first", &c.RemovedFirst}, std::pair{"written_over", &c.WrittenOver}}) {
    if (files->empty()) continue;
    std::string list;
    for (const std::string& file : *files) list += (list.empty() ? "" : ", ") + JsonString(file);
    ConsolePrintf(out, "  \"%s\": [%s],\n", key, list.c_str());
  }
  ConsolePrintf(out, "  \"verdict\": \"%s\",\n  \"verdict_text\": \"%s\",\n  \"reason\": %s\n}\n",
                VerdictKey(c.Outcome), VerdictText(c.Outcome),
                c.Outcome == PairCheck::Verdict::kRefuse ? JsonString(c.Reason).c_str() : "null");
}

void PrintCheckProblemJson(std::FILE* out, const StaticsPaths& paths, const char* verdict,
                           const std::string& reason) {
  ConsolePrintf(out,
                "{\n  \"data_path\": %s,\n  \"index_path\": %s,\n  \"verdict\": \"%s\",\n"
                "  \"reason\": %s\n}\n",
                JsonString(paths.DataPath).c_str(), JsonString(paths.IndexPath).c_str(), verdict,
                JsonString(reason).c_str());
}
