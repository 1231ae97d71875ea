// The hash of a work file read back through the handle that wrote it, which
// the run holds against the hash of what it appended: equal while nobody else
// wrote, different once a program that does not lock wrote into it. And the
// same XXH3-128 on every vector unit, since records on disk keep the values.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ContentHash.h"
#include "Exception.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace {

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

const char* UnitName(VectorUnit unit) {
  switch (unit) {
    case VectorUnit::kBaseline:
      return "baseline";
    case VectorUnit::kAvx2:
      return "AVX2";
    case VectorUnit::kAvx512:
      return "AVX-512";
  }
  return "?";
}

// Pieces of growing, uneven lengths, so that they end inside and across the
// 64-byte stripes and the 1024-byte blocks of XXH3.
ContentHash Streamed(VectorUnit unit, const std::string& bytes) {
  StreamHash stream(unit);
  size_t piece = 1;
  for (size_t at = 0; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
    stream.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
  }
  return stream.Result();
}

// XXH3-128 of Pattern(size), from the plain library: the values records hold.
TEST(VectorUnitTest, EveryUnitGivesTheLibrarysHashes) {
  struct Known {
    size_t Size;
    uint64_t Low, High;
  };
  const Known known[] = {
      {0, 0x6001c324468d497full, 0x99aa06d3014798d8ull},
      {3, 0xc3489259e968ad9eull, 0x656e81c56e41fe02ull},
      {16, 0x94eaa17b20756f46ull, 0xddf6c1254d70f767ull},
      {17, 0x735fe434ded90c3cull, 0x263f67af63088041ull},
      {128, 0xc6bd21ecc865f29full, 0xdd9e5aa9bd51cc9cull},
      {129, 0x7f4accb76587485bull, 0x00433635cf8d872eull},
      {240, 0xd10beb4e0599e4b3ull, 0x89e3a0a2ee355d25ull},
      {241, 0x541b19226f0052e8ull, 0x75f4da43f23cce5aull},
      {1024, 0xba464919c6bb3ccdull, 0x03de0c29e9f0bc7full},
      {1025, 0x2aa0034e7827ee42ull, 0x7584e04fe3414e5aull},
      {65543, 0x2a79ab3b5d683c88ull, 0xed3aedfd294adc5bull},
      {1048579, 0xa5c05e44a4fb3e90ull, 0x3027abf1a4fa37aaull},
  };
  const std::vector<VectorUnit> units = UsableVectorUnits();
  ASSERT_FALSE(units.empty());
  EXPECT_EQ(units.front(), VectorUnit::kBaseline);
  for (VectorUnit unit : units) {
    for (const Known& k : known) {
      SCOPED_TRACE(std::string(UnitName(unit)) + ", " + std::to_string(k.Size) + " bytes");
      const std::string bytes = Pattern(k.Size);
      const ContentHash expected{k.Size, k.Low, k.High};
      EXPECT_EQ(HashOfBytesOn(unit, bytes.data(), bytes.size()), expected);
      EXPECT_EQ(Streamed(unit, bytes), expected);
    }
  }
}

// Every length up to past two blocks, where the short inputs' code hands over
// to the long inputs' loops and a stream's buffer fills and empties.
TEST(VectorUnitTest, EveryUnitAgreesWithTheBaselineAtEveryLength) {
  const std::string bytes = Pattern(2200);
  for (VectorUnit unit : UsableVectorUnits()) {
    SCOPED_TRACE(UnitName(unit));
    for (size_t n = 0; n <= bytes.size(); ++n) {
      const std::string prefix = bytes.substr(0, n);
      const ContentHash baseline = HashOfBytesOn(VectorUnit::kBaseline, prefix.data(), n);
      ASSERT_EQ(HashOfBytesOn(unit, prefix.data(), n), baseline) << n << " bytes";
      ASSERT_EQ(Streamed(unit, prefix), baseline) << n << " bytes, streamed";
    }
  }
}

// The read-back reads pieces of 256 KiB when the file cannot be mapped.
constexpr size_t kPiece = size_t{256} << 10;

class ReadBackHashTest : public ::testing::Test {
 protected:
  // A work file as a run leaves it: appended in pieces through the hashing
  // wrapper, then synced.
  std::unique_ptr<HashingOutputFile> Written(Env& env, const std::string& path,
                                             const std::string& bytes) {
    auto file = std::make_unique<HashingOutputFile>(env.CreateOutput(path, 0666, false));
    for (size_t at = 0; at < bytes.size(); at += 100000) {
      file->Append(bytes.data() + at, std::min<size_t>(100000, bytes.size() - at));
    }
    file->Sync();
    return file;
  }

  TempDir dir_;
  const std::string path_ = dir_.File("Statics0.mul.work");
};

#ifndef _WIN32
// Another program writes into the file without locking it, as a plain open does.
void WriteOutside(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}
#endif

TEST_F(ReadBackHashTest, TheHashOfWhatTheFileHoldsWhoeverWroteIt) {
  struct Case {
    const char* Name;
    size_t Size;
    // Another program's write after the run's, at offset; none when empty.
    uint64_t Offset = 0;
    std::string Outside;
  };
  const size_t large = 3 * kPiece + 5;
  std::vector<Case> cases = {
      {"unchanged", 600000, 0, ""},
      {"empty", 0, 0, ""},
      {"larger than a read piece", large, 0, ""},
  };
#ifndef _WIN32
  cases.push_back({"a byte changed in the middle", large, 2 * kPiece + 1, "x"});
  cases.push_back({"the last byte changed", large, large - 1, "y"});
  cases.push_back({"the first byte changed", large, 0, "z"});
  cases.push_back({"appended to", 600000, 600000, "more"});
  cases.push_back({"an empty one written into", 0, 0, "new"});
#endif
  for (bool mapped : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (mapped ? ", mapped" : ", read"));
      FaultInjectionEnv env(Env::Default());
      // The file cannot be mapped: read instead.
      if (!mapped) env.Inject(FaultOp::kReadBack, 1, FaultMode::kShort);
      std::string content = Pattern(c.Size);
      std::unique_ptr<HashingOutputFile> file = Written(env, path_, content);
#ifndef _WIN32
      if (!c.Outside.empty()) {
        WriteOutside(path_, c.Offset, c.Outside);
        content.replace(c.Offset, c.Outside.size(), c.Outside);
      }
#endif

      const ContentHash stored = HashOfWritten(*file);

      EXPECT_EQ(stored, HashOfBytes(content.data(), content.size()));
      EXPECT_EQ(stored == file->Hash(), c.Outside.empty());
      // An empty file maps as nothing, and is read.
      EXPECT_EQ(env.Count(FaultOp::kReadBack) == 1, mapped && !content.empty());
    }
  }
}

// Each read delivering half of what was asked still reaches the end.
TEST_F(ReadBackHashTest, ShortReadsStillHashTheWholeFile) {
  FaultInjectionEnv env(Env::Default());
  env.Inject(FaultOp::kReadBack, 1, FaultMode::kShort);
  env.InjectFrom(FaultOp::kReadBack, 2, FaultMode::kShort);
  const std::string content = Pattern(kPiece + 77);
  std::unique_ptr<HashingOutputFile> file = Written(env, path_, content);

  EXPECT_EQ(HashOfWritten(*file), file->Hash());
  EXPECT_GT(env.Count(FaultOp::kReadBack), 3);
}

TEST_F(ReadBackHashTest, AFailedReadNamesTheFile) {
  struct Case {
    const char* Name;
    bool Mappable;
    int Failing;  // the read-back call that fails
  };
  const Case cases[] = {
      {"the mapping", true, 1},
      {"the first read", false, 2},
      {"a later read", false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultInjectionEnv env(Env::Default());
    if (!c.Mappable) env.Inject(FaultOp::kReadBack, 1, FaultMode::kShort);
    env.Inject(FaultOp::kReadBack, c.Failing);
    std::unique_ptr<HashingOutputFile> file = Written(env, path_, Pattern(3 * kPiece));
    try {
      HashOfWritten(*file);
      ADD_FAILURE() << "no failure";
    } catch (const FileReadError& e) {
      EXPECT_EQ(e.Message(), "Cannot read file " + path_);
    }
    EXPECT_EQ(env.FaultsFired(), c.Mappable ? 1 : 2);
  }
}

#ifndef _WIN32
// Cuts the file, as another program would, once it is mapped and before the
// hash reads it.
class CutOnceMapped final : public OutputFile {
 public:
  CutOnceMapped(OutputFile& base, std::string path, uint64_t keep)
      : base_(base), path_(std::move(path)), keep_(keep) {}
  void Append(const void* data, size_t n) override { base_.Append(data, n); }
  void Sync() override { base_.Sync(); }
  void SyncData() override { base_.SyncData(); }
  FileIdentity Identity() const override { return base_.Identity(); }
  size_t ReadAt(uint64_t offset, void* buffer, size_t n) override {
    return base_.ReadAt(offset, buffer, n);
  }
  void WithMapping(const std::function<void(const uint8_t*, uint64_t)>& body) override {
    base_.WithMapping([&](const uint8_t* map, uint64_t size) {
      if (map != nullptr) {
        EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(keep_)), 0);
      }
      body(map, size);
    });
  }
  void ReadMapped(const std::function<void()>& read) override { base_.ReadMapped(read); }
  void Close() override { base_.Close(); }

 private:
  OutputFile& base_;
  const std::string path_;
  const uint64_t keep_;
};

// Also in a file large enough for helpers to map its pages ahead of the hash,
// which meet the fault too.
TEST_F(ReadBackHashTest, AFileCutWhileItIsHashedFailsWithAMessage) {
  for (size_t size : {size_t{600000}, (size_t{16} << 20) + 5}) {
    for (uint64_t keep : {uint64_t{0}, uint64_t{size / 2}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes cut to " + std::to_string(keep));
      std::unique_ptr<HashingOutputFile> file = Written(Env::Default(), path_, Pattern(size));
      CutOnceMapped cut(*file, path_, keep);
      try {
        HashOfWritten(cut);
        ADD_FAILURE() << "no failure";
      } catch (const FileReadError& e) {
        EXPECT_EQ(e.Message(), "Cannot read file " + path_ + ".\nThe file shrank during the run");
      }
    }
  }
}
#endif

// Two files at once, the second on a helper thread: each file's own hash, and
// a failure of either reaches the caller, the helper joined.
TEST_F(ReadBackHashTest, BothFilesAtOnce) {
  const std::string indexPath = dir_.File("Staidx0.mul.work");
  for (int failing : {0, 1, 2}) {
    SCOPED_TRACE("failing: " + std::to_string(failing));
    // One layer for each file, so that a fault reaches the one meant whichever thread is first.
    FaultInjectionEnv dataEnv(Env::Default()), indexEnv(Env::Default());
    if (failing == 1) dataEnv.Inject(FaultOp::kReadBack, 1);
    if (failing == 2) indexEnv.Inject(FaultOp::kReadBack, 1);
    std::unique_ptr<HashingOutputFile> data = Written(dataEnv, path_, Pattern(2 * kPiece + 3));
    std::unique_ptr<HashingOutputFile> index = Written(indexEnv, indexPath, Pattern(4800));
    try {
      const auto [dataHash, indexHash] = HashesOfWritten(*data, *index);
      EXPECT_EQ(failing, 0);
      EXPECT_EQ(dataHash, data->Hash());
      EXPECT_EQ(indexHash, index->Hash());
    } catch (const FileReadError& e) {
      EXPECT_NE(failing, 0) << e.Message();
      EXPECT_EQ(e.Message(), "Cannot read file " + (failing == 1 ? path_ : indexPath));
    }
  }
}

}  // namespace
