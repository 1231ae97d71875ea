// The cause the file layer gives, as a second sentence, when an input cannot be opened or a
// work file cannot be created; the first sentence stays as it was.

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestPlatform.h"

namespace {

namespace fs = std::filesystem;

enum class Call { kOpen, kCreate };

// The message op raises on path, "" for none. As root, whom no mode bits stop, it runs in a
// child process as nobody, so that permissions refuse it as they refuse a user.
std::string MessageOf(Call call, const std::string& path) {
  const auto run = [&]() -> std::string {
    try {
      if (call == Call::kOpen) {
        Env::Default().OpenInput(path);
      } else {
        Env::Default().CreateOutput(path, 0644);
      }
      return "";
    } catch (const Exception& e) {
      return e.Message();
    }
  };
#ifndef _WIN32
  if (::geteuid() == 0) {
    ChildProcess child([&](int report) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 1;
      const std::string message = run();
      return ::write(report, message.data(), message.size()) == static_cast<ssize_t>(message.size())
                 ? 0
                 : 1;
    });
    const std::string message = child.ReadReport();
    const int status = child.Wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "the child as nobody did not finish";
      return "";
    }
    return message;
  }
#endif
  return run();
}

struct Case {
  const char* Name;
  Call Which;
  const char* File;
  std::function<void(const TempDir&)> SetUp;
  const char* First;  // the first sentence, before the path
  const char* Cause;  // the second sentence; "" for none
  bool PosixOnly = false;
};

void Chmod(const std::string& path, fs::perms perms) {
  fs::permissions(path, perms, fs::perm_options::replace);
}

TEST(FileCausesTest, OpenAndCreateSayWhyTheyFailed) {
  const Case cases[] = {
      {"an input another program holds", Call::kOpen, "Statics0.mul",
       [](const TempDir& d) { WriteBytes(d.File("Statics0.mul"), "data"); }, "Cannot open file ",
       "Another program or another Fix holds it"},
      {"an input that is a directory", Call::kOpen, "Statics0.mul",
       [](const TempDir& d) { fs::create_directory(d.File("Statics0.mul")); }, "Cannot open file ",
       "It is a directory"},
      {"an input the runner may not read", Call::kOpen, "Statics0.mul",
       [](const TempDir& d) {
         WriteBytes(d.File("Statics0.mul"), "data");
         Chmod(d.File("Statics0.mul"), fs::perms::none);
       },
       "Cannot open file ", "Permission denied", true},
      {"a work file in a directory the runner may not write to", Call::kCreate, "Statics0.org",
       [](const TempDir& d) {
         Chmod(d.Path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
       },
       "Cannot create file ", "Permission denied", true},
      {"a directory under the work name", Call::kCreate, "Statics0.org",
       [](const TempDir& d) { fs::create_directory(d.File("Statics0.org")); },
       "Cannot create file ", "A file of that name is in the way; move it elsewhere and try again"},
      {"a file another program holds under the work name", Call::kCreate, "Statics0.org",
       [](const TempDir& d) { WriteBytes(d.File("Statics0.org"), "somebody's"); },
       "Cannot create file ", "A file of that name is in the way; move it elsewhere and try again"},
#ifndef _WIN32
      {"a FIFO under the work name", Call::kCreate, "Statics0.org",
       [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.File("Statics0.org").c_str(), 0644), 0); },
       "Cannot create file ", "A file of that name is in the way; move it elsewhere and try again",
       true},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
#ifdef _WIN32
    if (c.PosixOnly) continue;  // mode bits, FIFOs: POSIX facts
#endif
    TempDir dir;
#ifndef _WIN32
    // Reachable for nobody, who runs the calls when the tests run as root.
    ::chmod(dir.Path().c_str(), 0777);
#endif
    c.SetUp(dir);
#ifndef _WIN32
    // What the setting up made is nobody's, as a user's own files are.
    if (::geteuid() == 0) {
      for (const auto& entry : fs::directory_iterator(dir.Path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
      }
    }
#endif
    const std::string path = dir.File(c.File);
    const bool held = std::string(c.Name).find("holds") != std::string::npos;
    std::string message;
    if (held) {
      HeldByAnotherProcess holder(path);
      ASSERT_TRUE(holder.Held());
      message = MessageOf(c.Which, path);
    } else {
      message = MessageOf(c.Which, path);
    }
    EXPECT_EQ(message, std::string(c.First) + path + (*c.Cause ? ".\n" : "") + c.Cause);
    fs::permissions(dir.Path(), fs::perms::owner_all, fs::perm_options::add);
    if (fs::exists(path)) fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  }
}

// The causes the manual page lists (the lines after ".IP \(bu 2" under DIAGNOSTICS) are the
// file layer's, every one and no other, in its order.
TEST(FileCausesTest, TheManualPageListsEveryCause) {
  const std::string page = ReadBytes(TARNWICK_SOURCE_DIR "/packaging/tarnwick-cli.1.in");
  const size_t start = page.find(".SH DIAGNOSTICS");
  ASSERT_NE(start, std::string::npos);
  std::vector<std::string> listed;
  std::istringstream in(page.substr(start, page.find("\n.SH ", start + 1) - start));
  for (std::string line; std::getline(in, line);) {
    if (line == ".IP \\(bu 2" && std::getline(in, line)) listed.push_back(line);
  }
  EXPECT_EQ(listed, std::vector<std::string>(std::begin(kCauses), std::end(kCauses)));
}

}  // namespace
