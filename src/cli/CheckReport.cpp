#include "cli/CheckReport.h"

#include <cinttypes>
#include <string>

#include "platform/ErrorText.h"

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

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t more;
    uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, code = c & 0x07;
    } else {
      return false;
    }
    if (i + more >= text.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = code << 6 | (d & 0x3F);
    }
    if ((more == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (more == 3 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

// A JSON string. Paths are 8-bit texts: a UTF-8 one goes through as it is;
// in any other, each byte from 0x80 up is taken as the character of that
// code (Latin-1), so that the output is always valid JSON.
std::string JsonString(const std::string& text) {
  const bool utf8 = IsUtf8(text);
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    char escaped[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || (c >= 0x80 && !utf8)) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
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
    std::fprintf(out, "%-44s %12" PRIu64 "%s\n", label, value, note.c_str());
  };
  std::fprintf(out, "Data file:  %s\nIndex file: %s\n", paths.DataPath.c_str(),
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
    std::fprintf(out, "Verdict: %s: %s\n", VerdictText(c.Outcome),
                 MessageForDisplay(c.Reason).c_str());
  } else {
    std::fprintf(out, "Verdict: %s\n", VerdictText(c.Outcome));
  }
}

void PrintCheckJson(std::FILE* out, const StaticsPaths& paths, const PairCheck& c) {
  const auto number = [out](const char* key, uint64_t value) {
    std::fprintf(out, "  \"%s\": %" PRIu64 ",\n", key, value);
  };
  std::fprintf(out, "{\n  \"data_path\": %s,\n  \"index_path\": %s,\n",
               JsonString(paths.DataPath).c_str(), JsonString(paths.IndexPath).c_str());
  number("index_entries", c.IndexEntries);
  number("entries_in_use", c.EntriesInUse);
  number("empty_entries_normal", c.EmptyNormal);
  number("empty_entries_length_zero", c.EmptyLengthZero);
  number("empty_entries_offset_marker", c.EmptyOffsetMarker);
  number("empty_entries_length_marker", c.EmptyLengthMarker);
  number("entries_out_of_place", c.EntriesOutOfPlace);
  number("entries_past_end", c.EntriesPastEnd);
  std::fprintf(out, "  \"first_entries_past_end\": [%s],\n",
               EntryList(c.FirstEntriesPastEnd).c_str());
  number("entries_sharing_block", c.EntriesSharingBlock);
  number("entries_overlapping", c.EntriesOverlapping);
  number("unreferenced_bytes", c.UnreferencedBytes);
  number("entries_beyond", c.EntriesBeyond);
  number("data_size", c.DataSize);
  number("data_size_after_fix", c.DataSizeAfterFix);
  std::fprintf(out, "  \"verdict\": \"%s\",\n  \"verdict_text\": \"%s\",\n  \"reason\": %s\n}\n",
               VerdictKey(c.Outcome), VerdictText(c.Outcome),
               c.Outcome == PairCheck::Verdict::Refuse ? JsonString(c.Reason).c_str() : "null");
}

void PrintCheckProblemJson(std::FILE* out, const StaticsPaths& paths, const char* verdict,
                           const std::string& reason) {
  std::fprintf(out,
               "{\n  \"data_path\": %s,\n  \"index_path\": %s,\n  \"verdict\": \"%s\",\n"
               "  \"reason\": %s\n}\n",
               JsonString(paths.DataPath).c_str(), JsonString(paths.IndexPath).c_str(), verdict,
               JsonString(reason).c_str());
}
