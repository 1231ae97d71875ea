#include "CheckReport.h"

#include <cinttypes>
#include <string>

#include "Console.h"
#include "ErrorText.h"
#include "LosslessUtf16.h"

namespace {

// Each verdict's JSON key and words, in the order of PairCheck::Verdict.
struct VerdictWords {
  const char* key;
  const char* text;
};
const VerdictWords kVerdicts[] = {
    {"normal", "already in normal form"},
    {"rewrite", "a Fix would rewrite this pair"},
    {"refuse", "a Fix would refuse this pair"},
};

const char* VerdictKey(PairCheck::Verdict verdict) {
  return kVerdicts[static_cast<size_t>(verdict)].key;
}

// A JSON string. Paths are 8-bit texts: their UTF-8 characters go through as
// they are, and every other byte b is written as the escape of U+DC00 + b, the
// same mapping the window uses (and Python's "surrogateescape" reads), so that
// the JSON keeps every byte and tells a Windows-1252 byte from a UTF-8 letter.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  const std::u16string units = Utf16FromAnsi(text);
  size_t at = 0;  // the byte of text that units[i] starts at
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    char escaped[8];
    if (unit >= 0xD800 && unit <= 0xDBFF) {  // a 4-byte character, as a surrogate pair
      out.append(text, at, 4);
      at += 4;
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {  // a byte that is no UTF-8
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
      ++at;
    } else if (unit == '"' || unit == '\\') {
      out += '\\';
      out += static_cast<char>(unit);
      ++at;
    } else if (unit < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      out += escaped;
      ++at;
    } else {
      const size_t length = unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
      out.append(text, at, length);
      at += length;
    }
  }
  return out + "\"";
}

std::string EntryList(const std::vector<uint32_t>& entries) {
  std::string out;
  for (const uint32_t n : entries) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

}  // namespace

const char* VerdictText(PairCheck::Verdict verdict) {
  return kVerdicts[static_cast<size_t>(verdict)].text;
}

void PrintCheckText(std::FILE* out, const StaticsPaths& paths, const PairCheck& c) {
  const auto line = [out](const char* label, uint64_t value, const std::string& note = "") {
    ConsolePrintf(out, "%-44s %12" PRIu64 "%s\n", label, value, note.c_str());
  };
  ConsolePrintf(out, "Data file:  %s\nIndex file: %s\n", paths.DataPath.c_str(),
                paths.IndexPath.c_str());
  line("Index entries read", c.IndexEntries);
  line("Entries in use", c.EntriesInUse);
  line("Empty entries in normal form", c.EmptyNormal);
  line("Empty entries not in normal form",
       uint64_t{c.EmptyLengthZero} + c.EmptyOffsetMarker + c.EmptyLengthMarker);
  line("  with length 0", c.EmptyLengthZero);
  line("  with offset FFFFFFFF", c.EmptyOffsetMarker);
  line("  with length FFFFFFFF", c.EmptyLengthMarker);
  line("Entries in use not at their packed offset", c.EntriesOutOfPlace);
  line("Entries past the end of the data file", c.EntriesPastEnd,
       c.FirstEntriesPastEnd.empty()
           ? ""
           : "  (entries " + EntryList(c.FirstEntriesPastEnd) +
                 (c.EntriesPastEnd > c.FirstEntriesPastEnd.size() ? ", ...)" : ")"));
  line("Entries naming a block another entry names", c.EntriesSharingBlock);
  line("Entries whose block overlaps another block", c.EntriesOverlapping);
  line("Unreferenced bytes in the data file", c.UnreferencedBytes);
  line(("Entries beyond " + std::to_string(kEntryCount) + " (dropped by a Fix)").c_str(),
       c.EntriesBeyond);
  line("Data size now, bytes", c.DataSize);
  line("Data size after a Fix, bytes", c.DataSizeAfterFix);
  if (c.Outcome == PairCheck::Verdict::Refuse) {
    ConsolePrintf(out, "Verdict: %s: %s\n", VerdictText(c.Outcome),
                  MessageForDisplay(c.Reason).c_str());
  } else {
    ConsolePrintf(out, "Verdict: %s\n", VerdictText(c.Outcome));
  }
}

void PrintCheckJson(std::FILE* out, const StaticsPaths& paths, const PairCheck& c) {
  const auto number = [out](const char* key, uint64_t value) {
    ConsolePrintf(out, "  \"%s\": %" PRIu64 ",\n", key, value);
  };
  ConsolePrintf(out, "{\n  \"data_path\": %s,\n  \"index_path\": %s,\n",
                JsonString(paths.DataPath).c_str(), JsonString(paths.IndexPath).c_str());
  number("index_entries", c.IndexEntries);
  number("entries_in_use", c.EntriesInUse);
  number("empty_entries_normal", c.EmptyNormal);
  number("empty_entries_length_zero", c.EmptyLengthZero);
  number("empty_entries_offset_marker", c.EmptyOffsetMarker);
  number("empty_entries_length_marker", c.EmptyLengthMarker);
  number("entries_out_of_place", c.EntriesOutOfPlace);
  number("entries_past_end", c.EntriesPastEnd);
  ConsolePrintf(out, "  \"first_entries_past_end\": [%s],\n",
                EntryList(c.FirstEntriesPastEnd).c_str());
  number("entries_sharing_block", c.EntriesSharingBlock);
  number("entries_overlapping", c.EntriesOverlapping);
  number("unreferenced_bytes", c.UnreferencedBytes);
  number("entries_beyond", c.EntriesBeyond);
  number("data_size", c.DataSize);
  number("data_size_after_fix", c.DataSizeAfterFix);
  ConsolePrintf(out, "  \"verdict\": \"%s\",\n  \"verdict_text\": \"%s\",\n  \"reason\": %s\n}\n",
                VerdictKey(c.Outcome), VerdictText(c.Outcome),
                c.Outcome == PairCheck::Verdict::Refuse ? JsonString(c.Reason).c_str() : "null");
}

void PrintCheckProblemJson(std::FILE* out, const StaticsPaths& paths, const char* verdict,
                           const std::string& reason) {
  ConsolePrintf(out,
                "{\n  \"data_path\": %s,\n  \"index_path\": %s,\n  \"verdict\": \"%s\",\n"
                "  \"reason\": %s\n}\n",
                JsonString(paths.DataPath).c_str(), JsonString(paths.IndexPath).c_str(), verdict,
                JsonString(reason).c_str());
}
