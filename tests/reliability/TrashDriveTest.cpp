// The trash of a drive that is not the home's: a small tmpfs of the test's own, mounted in a
// mount namespace of its own, holds the file. The freedesktop.org rules: the administrator's
// shared .Trash at the drive's top (a folder, no link, sticky) with a folder of the user's in
// it, else the user's own .Trash-$uid, made with mode 0700; anything else under those names
// is not used, and then the drive has no trash: nothing is moved.

#ifdef _WIN32
#include <gtest/gtest.h>

TEST(TrashDriveTest, RunsOnPosixOnly) {
  GTEST_SKIP() << "not on Windows: its drives' Recycle Bins are the system's";
}
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "Env.h"
#include "support/OwnMountNamespace.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

class TrashDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!EnterOwnMountNamespace(why)) GTEST_SKIP() << why;
    top_ = dir_.File("drive");
    fs::create_directory(top_);
    if (::mount("tarnwick-test", top_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); mounting needs root with CAP_SYS_ADMIN";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(top_.c_str(), MNT_DETACH);
  }

  TempDir dir_;
  std::string top_;
  bool mounted_ = false;
};

TEST_F(TrashDriveTest, TheDrivesOwnTrashByTheRules) {
  const std::string uid = std::to_string(::geteuid());
  struct Case {
    const char* Name;
    std::function<void(const std::string& top)> Prepare;
    const char* Trash;  // where the file goes, under the drive's top; nullptr: no trash
  };
  const Case cases[] = {
      {"nothing there: the user's own, made", [](const std::string&) {}, ".Trash-"},
      {"the administrator's shared trash",
       [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 01777);
       },
       ".Trash/"},
      {"a shared trash without the sticky bit is not used",
       [](const std::string& top) {
         fs::create_directory(top + "/.Trash");
         ::chmod((top + "/.Trash").c_str(), 0777);
       },
       ".Trash-"},
      {"a file under the user's trash name: no trash",
       [uid](const std::string& top) {
         std::FILE* f = std::fopen((top + "/.Trash-" + uid).c_str(), "w");
         std::fclose(f);
       },
       nullptr},
      {"a link under the user's trash name: no trash",
       [uid](const std::string& top) {
         fs::create_directory(top + "/elsewhere");
         fs::create_directory_symlink(top + "/elsewhere", top + "/.Trash-" + uid);
       },
       nullptr},
      {"another user's folder under the user's trash name: no trash",
       [uid](const std::string& top) {
         fs::create_directory(top + "/.Trash-" + uid);
         ::chown((top + "/.Trash-" + uid).c_str(), ::geteuid() + 1, ::getegid());
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(top_)) fs::remove_all(entry.path());
    c.Prepare(top_);
    fs::create_directory(top_ + "/maps");
    const std::string file = top_ + "/maps/Statics0.org";
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fputs("the old data", f);
    std::fclose(f);

    const TrashOutcome moved = MoveToTrash(Env::Default(), file, top_ + "/maps/Statics0.mul");

    if (c.Trash == nullptr) {
      EXPECT_EQ(moved.What, TrashOutcome::Kind::kNoTrash);
      EXPECT_TRUE(fs::exists(file));
      continue;
    }
    const std::string trash = top_ + "/" + c.Trash + uid;
    ASSERT_EQ(moved.What, TrashOutcome::Kind::kTrashed);
    EXPECT_EQ(moved.Where, trash + "/files/Statics0.mul");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(trash + "/files/Statics0.mul"));
    const std::string info = trash + "/info/Statics0.mul.trashinfo";
    ASSERT_TRUE(fs::exists(info));
    std::FILE* in = std::fopen(info.c_str(), "r");
    char text[512] = {};
    std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
    EXPECT_TRUE(std::string(text).starts_with("[Trash Info]\nPath=" + top_ +
                                              "/maps/Statics0.mul\nDeletionDate="))
        << text;
    struct stat st;
    ASSERT_EQ(::stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
}

}  // namespace
#endif
