// A symbolic link that another user put in the settings file's folder, under the settings
// file's name or one of the names its save uses, to have the save write where that user
// chooses: it is never written through, whoever runs the save, root included (root passes
// every permission check, so only the rule itself keeps it out). The runner's own link still
// has its target rewritten. Runs as root, which alone can give a link another owner; the
// saves run in children, as root or as another user.

#ifndef _WIN32

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "IniFile.h"
#include "support/ChildProcess.h"
#include "support/DirectoryState.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherRunner = 61001;  // the runner when it is not root
constexpr uid_t kAttacker = 61002;     // the user who plants the links

const std::string kSecret = "; not the settings\n[Custom]\nStatics0=secret\n";
const std::string kMine = "[Custom]\nStatics0=mine\n";

enum class Who { kRunner, kAttacker, kRoot };

// An entry of the settings file's folder: a file with content, or a link to target (a path
// from the test's directory, made absolute).
struct Entry {
  std::string Name;
  Who Owner;
  std::optional<std::string> Content;
  std::string Target = {};
};

enum class Outcome { kFails, kLands, kEither };

struct PlantCase {
  const char* Name;
  unsigned FolderMode;
  Who FolderOwner;
  std::vector<Entry> Entries;
  std::string Loaded;  // what the load finds before the save
  Outcome Saved;       // of the save
  bool TargetWritten;  // outside/secret.ini gets the new settings
};

Entry PlantedLink(const std::string& name, const std::string& target) {
  return {name, Who::kAttacker, std::nullopt, target};
}

const PlantCase kPlantCases[] = {
    {"PlantedInAStickyFolderToAFileOutside",
     01777,
     Who::kRoot,
     {PlantedLink("tarnwick.ini", "outside/secret.ini")},
     "",
     Outcome::kFails,
     false},
    {"PlantedInAStickyFolderToNothingYet",
     01777,
     Who::kRoot,
     {PlantedLink("tarnwick.ini", "outside/created.ini")},
     "",
     Outcome::kFails,
     false},
    {"PlantedInAFolderItsOwnerMayWrite",
     0755,
     Who::kAttacker,
     {PlantedLink("tarnwick.ini", "outside/secret.ini")},
     "",
     Outcome::kFails,
     false},
    {"PlantedInAGroupWritableFolder",
     0775,
     Who::kRunner,
     {PlantedLink("tarnwick.ini", "outside/secret.ini")},
     "",
     Outcome::kFails,
     false},
    // Each link on the way is judged in its own folder.
    {"TheRunnersOwnLinkToAPlantedOne",
     01777,
     Who::kRoot,
     {{"tarnwick.ini", Who::kRunner, std::nullopt, "folder/other.ini"},
      PlantedLink("other.ini", "outside/secret.ini")},
     "",
     Outcome::kFails,
     false},
    // The names the save writes beside the file: its new content, its lock, the old file set
    // aside. The first two are created, never opened through a link; the aside name is only
    // renamed to, after the entry there is removed (root may remove it, another user may not).
    {"PlantedUnderThePendingName",
     01777,
     Who::kRoot,
     {{"tarnwick.ini", Who::kRunner, kMine},
      PlantedLink("tarnwick.ini.saving~", "outside/secret.ini")},
     "mine",
     Outcome::kFails,
     false},
    {"PlantedUnderTheLockName",
     01777,
     Who::kRoot,
     {{"tarnwick.ini", Who::kRunner, kMine},
      PlantedLink("tarnwick.ini.lock", "outside/secret.ini")},
     "mine",
     Outcome::kFails,
     false},
    {"PlantedUnderTheAsideName",
     01777,
     Who::kRoot,
     {{"tarnwick.ini", Who::kRunner, kMine}, PlantedLink("tarnwick.ini.old~", "outside/secret.ini")},
     "mine",
     Outcome::kEither,
     false},
    // Where no settings file is, the load reads the pending name: not through a link.
    {"PlantedUnderThePendingNameWithNoFile",
     01777,
     Who::kRoot,
     {PlantedLink("tarnwick.ini.saving~", "outside/secret.ini")},
     "",
     Outcome::kFails,
     false},
    // Links the rule lets through: the runner's own anywhere, and any in a folder nobody but
    // the runner may write (only root could have given it another owner there).
    {"TheRunnersOwnLinkInAStickyFolder",
     01777,
     Who::kRoot,
     {{"tarnwick.ini", Who::kRunner, std::nullopt, "outside/secret.ini"}},
     "secret",
     Outcome::kLands,
     true},
    {"AnotherOwnersLinkInTheRunnersOwnFolder",
     0755,
     Who::kRunner,
     {{"tarnwick.ini", Who::kAttacker, std::nullopt, "outside/secret.ini"}},
     "secret",
     Outcome::kLands,
     true},
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.Name; }

struct Owner {
  uid_t Uid;
  gid_t Gid;
};

// What the folders hold, a link by its target, with each entry's owner and mode.
std::map<std::string, std::string> Facts(const std::string& dir) {
  std::map<std::string, std::string> facts;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " ";
    if (S_ISLNK(st.st_mode)) {
      what += "-> " + fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += ReadBytes(entry.path().string());
    }
    facts[entry.path().lexically_relative(dir).string()] = what;
  }
  return facts;
}

class IniPlantedLink : public testing::TestWithParam<std::tuple<PlantCase, bool>> {};

TEST_P(IniPlantedLink, IsNeverWrittenThrough) {
  const auto& [c, asRoot] = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give links and folders other owners";
  const Owner runner = asRoot ? Owner{0, 0} : Owner{kOtherRunner, kOtherRunner};
  const auto ownerOf = [&runner](Who who) {
    return who == Who::kRunner ? runner : who == Who::kAttacker ? Owner{kAttacker, kAttacker}
                                                                 : Owner{0, 0};
  };
  const auto chown = [](const std::string& path, Owner owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner.Uid, owner.Gid), 0) << path;
  };

  TempDir dir;
  fs::permissions(dir.Path(), fs::perms(0755));
  // The file the planted links aim at: the runner's own, which it may write.
  const std::string outside = dir.File("outside");
  fs::create_directory(outside);
  chown(outside, runner);
  WriteBytes(dir.File("outside/secret.ini"), kSecret);
  chown(dir.File("outside/secret.ini"), runner);
  const std::string folder = dir.File("folder");
  fs::create_directory(folder);
  for (const Entry& entry : c.Entries) {
    const std::string path = folder + "/" + entry.Name;
    if (entry.Content) {
      WriteBytes(path, *entry.Content);
    } else {
      fs::create_symlink(dir.File(entry.Target), path);
    }
    chown(path, ownerOf(entry.Owner));
  }
  chown(folder, ownerOf(c.FolderOwner));
  ::chmod(folder.c_str(), c.FolderMode);
  const auto before = Facts(dir.Path());
  const std::string file = folder + "/tarnwick.ini";

  // Reports what the load found, then 'L' for a save that landed, 'F' for one that failed
  // with the message, 'X' for anything else.
  ChildProcess child([&](int report) {
    if (runner.Uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(runner.Gid) != 0 || ::setuid(runner.Uid) != 0)) {
      return 125;
    }
    std::string said = IniFile(file).ReadString("Custom", "Statics0", "") + "\n";
    try {
      IniFile(file).WriteString("Custom", "Statics0", "new");
      said += 'L';
    } catch (const Exception& e) {
      said += e.Message() == "Unable to write to " + file ? 'F' : 'X';
    }
    return ::write(report, said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1;
  });
  ASSERT_TRUE(child.Started());
  const std::string said = child.ReadReport();
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(said.size(), c.Loaded.size() + 2) << said;
  EXPECT_EQ(said.substr(0, c.Loaded.size()), c.Loaded);
  const char outcome = said.back();
  if (c.Saved == Outcome::kEither) {
    EXPECT_TRUE(outcome == 'F' || outcome == 'L') << outcome;
  } else {
    EXPECT_EQ(outcome, c.Saved == Outcome::kFails ? 'F' : 'L');
  }

  auto after = Facts(dir.Path());
  if (c.TargetWritten) {
    EXPECT_EQ(ReadBytes(dir.File("outside/secret.ini")),
              "; not the settings\n[Custom]\nStatics0=new\n");
    // The link stays one, and points where it did.
    EXPECT_EQ(after.at("folder/tarnwick.ini"), before.at("folder/tarnwick.ini"));
    return;
  }
  // Outside the folder nothing changed, and nothing came there; within it, a failed save
  // changed nothing, and a landed one left every planted link as it was but the aside name's,
  // which it may remove.
  for (const auto& [name, what] : after) {
    if (name.starts_with("outside")) {
      EXPECT_EQ(what, before.at(name)) << name;
    }
  }
  EXPECT_EQ(after.count("outside/created.ini"), 0u);
  if (outcome == 'F') {
    EXPECT_EQ(after, before);
  } else {
    after.erase("folder/tarnwick.ini");
    after.erase("folder/tarnwick.ini.old~");
    auto kept = before;
    kept.erase("folder/tarnwick.ini");
    kept.erase("folder/tarnwick.ini.old~");
    EXPECT_EQ(after, kept);
    EXPECT_EQ(IniFile(file).ReadString("Custom", "Statics0", ""), "new");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, IniPlantedLink,
                         testing::Combine(testing::ValuesIn(kPlantCases), testing::Bool()),
                         [](const testing::TestParamInfo<IniPlantedLink::ParamType>& info) {
                           return std::string(std::get<0>(info.param).Name) +
                                  (std::get<1>(info.param) ? "_AsRoot" : "_AsAnotherUser");
                         });

}  // namespace

#endif
