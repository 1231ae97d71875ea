// libFuzzer harness for the restructure run, on a pair of kFuzzEntries entries.
//
// Input layout:
//   byte 0        bits 0-5: how many entries the input gives (at most kFuzzEntries);
//                 bit 6: the index is only those bytes, not filled up with
//                 empty entries (so it may be short, or end inside an entry);
//                 bit 7: the index gets 12 more bytes past the last entry, an
//                 entry in use for an input of even size, an empty one else
//   byte 1        what lies under the names a run writes before it starts:
//                 bits 0-1 the data's work name, bits 2-3 the index's (0 nothing,
//                 1 an empty file, 2 a file of somebody's, 3 a copy of the
//                 normal form); bit 4 an empty file under the data's swap
//                 name; bit 5 a file of somebody's under the index's;
//                 bits 6-7 under the record's name (0 nothing, 1 a record torn
//                 in its first entry, 2 a file of somebody's, 3 the record of
//                 a Fix stopped with its copies complete: only where the model
//                 expects success, with copies under both work names)
//   next 12 * n   the entries given, or as many bytes as there are
//   the rest      the data file
//
// The property: the run writes exactly the normal form of the plain model and
// shows "Ready", or it raises the error the model predicts with both inputs
// untouched; a file of somebody's under a work, swap or record name is in the
// way and kept, byte for byte, and nothing else of a run is left; either way
// no file stays open.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "ContentHash.h"
#include "Exception.h"
#include "IntentRecord.h"
#include "RefusalChecks.h"
#include "Restructure.h"
#include "WorkPath.h"
#include "support/FaultInjectionEnv.h"
#include "support/PairFixture.h"

namespace {

constexpr uint32_t kFuzzEntries = 32;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "restructure_fuzzer: %s\n", what.c_str());
  std::abort();
}

void Write(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Fail("cannot write " + path);
  }
  ::close(fd);
}

std::optional<std::string> Read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string content;
  char chunk[65536];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) content.append(chunk, got);
  ::close(fd);
  return content;
}

const std::string& Directory();

void RemoveDirectory() {
  for (const char* name :
       {"Statics0.mul", "Staidx0.mul", "Statics0.org", "Staidx0.org", "Statics0.org.swap",
        "Staidx0.org.swap", "Statics0.org.tarnwick-intent"}) {
    ::unlink((Directory() + "/" + name).c_str());
  }
  ::rmdir(Directory().c_str());
}

// A directory of its own for the whole fuzzing session, on tmpfs when there is one.
const std::string& Directory() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& dir = *new std::string([] {
    struct stat st;
    const char* base = ::stat("/dev/shm", &st) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/tarnwick-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make " + pattern);
    // libFuzzer ends a bounded session through exit(); a finding keeps the files.
    std::atexit(RemoveDirectory);
    return pattern;
  }());
  return dir;
}

// The plain model of the outcome: the error a run must raise, or none.
std::optional<std::string> ExpectedError(const std::string& index, const std::string& data,
                                         const StaticsPaths& paths) {
  // An index of another count names it.
  const size_t whole = index.size() / 12;
  if (whole != kFuzzEntries) {
    return "Index file " + paths.IndexPath + " holds " +
           (whole == 0 ? std::string("no entries")
                       : std::to_string(whole) + " entries") +
           ", not " + std::to_string(kFuzzEntries) +
           (whole == 0 ? ""
                       : "; to restructure a map of that size, run tarnwick-cli --entries " +
                             std::to_string(whole));
  }
  // A partial entry past the count whose two fields name a block.
  if (index.size() % 12 >= 8) {
    const uint32_t offset = Fixed32At(index, whole * 12), length = Fixed32At(index, whole * 12 + 4);
    if (length != 0 && offset != 0xFFFFFFFF && length != 0xFFFFFFFF) {
      return "Index file " + paths.IndexPath + " holds 1 in-use entries beyond its first " +
             std::to_string(kFuzzEntries) + "; a Fix would drop them and the blocks they name";
    }
  }
  uint64_t running = 0;
  for (uint32_t n = 0; n < kFuzzEntries; ++n) {
    const uint64_t offset = Fixed32At(index, size_t{n} * 12);
    const uint64_t length = Fixed32At(index, size_t{n} * 12 + 4);
    if (length == 0 || offset == 0xFFFFFFFF || length == 0xFFFFFFFF) continue;
    if (offset + length > data.size()) {
      return "Entry " + std::to_string(n) + " of " + paths.IndexPath + " points past the end of " +
             paths.DataPath;
    }
    running += length;
    if (running >= 0xFFFFFFFF) {
      return "Restructured data would exceed 4 GB at entry " + std::to_string(n);
    }
  }
  return std::nullopt;
}

// Whether the pair is its own normal form, which a run reads and does not write: the index
// exactly the count, each block at its packed offset, each empty entry both markers, the data
// exactly the blocks.
bool InNormalForm(const std::string& index, const std::string& data) {
  if (index.size() != size_t{kFuzzEntries} * 12) return false;
  uint64_t running = 0;
  for (uint32_t n = 0; n < kFuzzEntries; ++n) {
    const uint32_t offset = Fixed32At(index, size_t{n} * 12),
                   length = Fixed32At(index, size_t{n} * 12 + 4);
    if (length == 0 || offset == 0xFFFFFFFF || length == 0xFFFFFFFF) {
      if (offset != 0xFFFFFFFF || length != 0xFFFFFFFF) return false;
      continue;
    }
    if (offset != running) return false;
    running += length;
  }
  return running == data.size();
}

}  // namespace

// What a file of somebody's holds.
const std::string kTheirs = "somebody's own file";

RecordedFile Known(const std::string& bytes) {
  RecordedFile f;
  f.Known = true;
  f.Content = HashOfBytes(bytes.data(), bytes.size());
  return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  const uint32_t given = std::min<uint32_t>(bytes[0] & 0x3F, kFuzzEntries);
  const bool leaveShort = (bytes[0] & 0x40) != 0;
  const bool extraBytes = (bytes[0] & 0x80) != 0;
  const uint8_t plants = bytes[1];

  const size_t indexBytes = std::min<size_t>(size_t{given} * 12, size - 2);
  std::string index = input.substr(2, indexBytes);
  const std::string data = input.substr(2 + indexBytes);
  if (!leaveShort) {
    const PairFixture empty(kFuzzEntries);  // empty markers with Trailers of their own
    if (index.size() < empty.Index.size()) index += empty.Index.substr(index.size());
  }
  // A whole entry past the count, in use or empty: refused for the count.
  if (extraBytes) index += std::string(12, size % 2 == 0 ? '\x5A' : '\xFF');

  const StaticsPaths paths{Directory() + "/Statics0.mul", Directory() + "/Staidx0.mul"};
  const StaticsPaths work{MakeWorkPath(paths.DataPath), MakeWorkPath(paths.IndexPath)};
  const std::string swapData = MakeSwapPath(work.DataPath);
  const std::string swapIndex = MakeSwapPath(work.IndexPath);
  const std::string record = NamesOfPair(paths).Record;
  Write(paths.DataPath, data);
  Write(paths.IndexPath, index);
  for (const std::string* name :
       {&work.DataPath, &work.IndexPath, &swapData, &swapIndex, &record}) {
    ::unlink(name->c_str());
  }

  std::optional<std::string> expectedError = ExpectedError(index, data, paths);
  // Nothing of a pair in normal form is written: nothing there is in its way, and an empty
  // file there stays.
  const bool normalAlready = !expectedError && InNormalForm(index, data);
  // What is planted, and the first of those files a run refuses as in its way.
  const NormalPair normal =
      expectedError ? NormalPair{} : ExpectedNormalForm(index, data, kFuzzEntries);
  const bool recorded = (plants >> 6) == 3 && !expectedError;
  const int dataWork = recorded ? 3 : plants & 3, indexWork = recorded ? 3 : (plants >> 2) & 3;
  std::optional<std::string> inTheWay;
  std::string planted[5];  // the bytes of somebody's files, by name
  bool emptyStays[5] = {};  // an empty file planted there that the run leaves
  const auto plant = [&](const std::string& path, int kind, const std::string& copy, int at) {
    if (kind == 0) return;
    const std::string bytes = kind == 1 ? "" : kind == 2 ? kTheirs : copy;
    Write(path, bytes);
    // Without a record, a copy is somebody's too; an empty one is anybody's.
    if (!bytes.empty() && !recorded) {
      planted[at] = bytes;
      if (!inTheWay) inTheWay = path;
    }
    if (bytes.empty() && normalAlready) emptyStays[at] = true;
  };
  plant(work.DataPath, dataWork, normal.Data, 0);
  plant(work.IndexPath, indexWork, normal.Index, 1);
  if ((plants & 0x10) != 0) {
    Write(swapData, "");
    emptyStays[2] = normalAlready;
  }
  if ((plants & 0x20) != 0 && !recorded) plant(swapIndex, 2, "", 3);
  // A record cut before its first entry holds nothing only beside empty files: beside a file
  // with bytes under a name of the pair it is as good as damaged; and so is somebody's file
  // under the record's name, bytes that are no whole entry. Either is refused, and kept.
  const bool cutRecord = (plants >> 6) == 1;
  if (cutRecord) Write(record, std::string(5, '\0'));
  if ((plants >> 6) == 2) plant(record, 2, "", 4);
  const bool damaged =
      (cutRecord && (!planted[0].empty() || !planted[1].empty() || !planted[3].empty())) ||
      (plants >> 6) == 2;
  const std::string recordBytes = cutRecord ? std::string(5, '\0') : kTheirs;
  if (recorded) {
    IntentRecord r;
    r.Step = FixStep::kComplete;
    r.DataName = "Statics0.mul";
    r.IndexName = "Staidx0.mul";
    r.OldData = Known(data);
    r.OldIndex = Known(index);
    r.NewData = Known(normal.Data);
    r.NewIndex = Known(normal.Index);
    Journal log(record, r, Env::Default());
  }
  if (!expectedError && inTheWay && !normalAlready) {
    expectedError = FileInTheWay(*inTheWay).Message();
  }
  const std::string damagedText = "its record " + record + " is damaged (it holds no whole entry)";
  FaultInjectionEnv env(Env::Default());
  RecordingObserver observer;
  std::optional<std::string> error;
  try {
    Restructure(paths, observer, env, kFuzzEntries);
  } catch (const Exception& e) {
    error = e.Message();
  }

  if (!env.OpenFiles().empty()) Fail("a file stays open: " + env.OpenFiles().front());
  if (damaged) {
    if (!error || error->find(damagedText) == std::string::npos) {
      Fail("the run " + (error ? "raised \"" + *error + "\"" : std::string("succeeded")) +
           ", the model expects the record refused as damaged");
    }
    if (Read(record) != recordBytes) Fail("the damaged record was not kept as it was");
    planted[4] = recordBytes;
  } else if (error != expectedError) {
    Fail("the run " + (error ? "raised \"" + *error + "\"" : std::string("succeeded")) +
         ", the model " +
         (expectedError ? "expects \"" + *expectedError + "\"" : std::string("expects success")));
  }
  const std::string* names[] = {&work.DataPath, &work.IndexPath, &swapData, &swapIndex, &record};
  for (int at = 0; at < 5; ++at) {
    const std::optional<std::string> there = Read(*names[at]);
    // Somebody's file, before the format refusals, or with them, is kept as it was.
    if (!planted[at].empty()) {
      if (there != planted[at]) Fail("somebody's file under " + *names[at] + " changed");
    } else if (there && !((error || emptyStays[at]) && there->empty())) {
      // (An empty file planted there stays when the run refuses before it writes.)
      Fail("a file of the run stays under " + *names[at]);
    }
  }

  if (error) {
    for (const auto& status : observer.Statuses) {
      if (status == "Ready") Fail("\"Ready\" shown for a failed run");
    }
    if (Read(paths.DataPath) != data) Fail("the data input changed");
    if (Read(paths.IndexPath) != index) Fail("the index input changed");
  } else {
    if (observer.LastStatus() != "Ready") Fail("no \"Ready\" after a run that succeeded");
    if (observer.Total != kFuzzEntries || observer.Position != kFuzzEntries) {
      Fail("progress did not run from 0 to the entry count");
    }
    const NormalPair expected = ExpectedNormalForm(index, data, kFuzzEntries);
    if (Read(paths.DataPath) != expected.Data) Fail("the data file is not the normal form");
    if (Read(paths.IndexPath) != expected.Index) Fail("the index file is not the normal form");
  }
  return 0;
}
