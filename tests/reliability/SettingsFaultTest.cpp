// Every file operation of a settings write, made to fail one at a time: until
// the new file has taken the old one's name the write fails and the old
// settings file stays byte for byte; after that the write has happened.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "Exception.h"
#include "IniFile.h"
#include "support/FaultInjectionEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kOld = "; kept\r\n[Custom]\r\nStatics0=old\r\nStaidx0=idx\r\n";
const std::string kNew = "; kept\r\n[Custom]\r\nStatics0=new\r\nStaidx0=idx\r\n";

std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

TEST(SettingsWriteFaults, OldFileStaysUntilTheNewOneTakesItsName) {
  TempDir dir;
  const std::string file = dir.File("tarnwick.ini");
  WriteBytes(file, kOld);
  FaultInjectionEnv counter(Env::Default());
  IniFile(file, counter).WriteString("Custom", "Statics0", "new");
  ASSERT_EQ(Files(dir.Path()), (std::map<std::string, std::string>{{"tarnwick.ini", kNew}}));

  int points = 0;
  for (FaultOp op : {FaultOp::kOpen, FaultOp::kCreate, FaultOp::kRead, FaultOp::kMap,
                     FaultOp::kWrite, FaultOp::kSync, FaultOp::kClose, FaultOp::kRename,
                     FaultOp::kDelete, FaultOp::kSyncDir, FaultOp::kSetMode}) {
    for (FaultMode mode : {FaultMode::kFail, FaultMode::kShort}) {
      if (mode == FaultMode::kShort && op != FaultOp::kWrite && op != FaultOp::kRead) continue;
      for (int nth = 1; nth <= counter.Count(op); ++nth) {
        ++points;
        SCOPED_TRACE(std::string(FaultOpName(op)) +
                     (mode == FaultMode::kShort ? " short #" : " fails #") + std::to_string(nth));
        WriteBytes(file, kOld);
        FaultInjectionEnv env(Env::Default());
        env.Inject(op, nth, mode);
        // Removing a leftover that is not there, or syncing the directory
        // after the rename, changes nothing that was written.
        const bool harmless = op == FaultOp::kDelete || op == FaultOp::kSyncDir;

        bool failed = false;
        try {
          IniFile(file, env).WriteString("Custom", "Statics0", "new");
        } catch (const Exception& e) {
          failed = true;
          EXPECT_EQ(e.Message(), "Unable to write to " + file);
        }

        EXPECT_EQ(env.FaultsFired(), 1);
        EXPECT_TRUE(env.OpenFiles().empty());
        EXPECT_EQ(failed, !harmless);
        EXPECT_EQ(Files(dir.Path()),
                  (std::map<std::string, std::string>{{"tarnwick.ini", harmless ? kNew : kOld}}));
        // And the next write works.
        IniFile(file).WriteString("Custom", "Staidx0", "next");
        EXPECT_NE(ReadBytes(file).find("Staidx0=next"), std::string::npos);
      }
    }
  }
  EXPECT_GE(points, 5);
  RecordProperty("FaultPoints", points);
}

}  // namespace
