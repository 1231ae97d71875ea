// What the file layer does on Windows that no POSIX test shows: share mode 0,
// waiting for another program that holds a file for a moment, the read-only
// attribute, paths in UTF-8 with either separator and drive letters, and
// bytes that can name no file.

#include "api_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Env.h"
#include "Exception.h"
#include "IniFile.h"
#include "MappedReadGuard.h"
#include "Restructure.h"
#include "support/DirectoryState.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace fs = std::filesystem;

namespace {

Env& env = Env::Default();

bool SetReadOnly(const std::string& path) {
  return ::SetFileAttributesW(WidePath(path)->c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}

using WindowsFilesTest = PairTest;

// One open of a held file fails, however it is asked for, in this process too.
TEST_F(WindowsFilesTest, AFileHeldIsOpenedByNobodyElse) {
  const std::string path = dir_.File("Statics0.mul");
  WriteBytes(path, "data");
  {
    auto input = env.OpenInput(path);
    EXPECT_THROW(env.OpenInput(path), FileOpenError);
    EXPECT_EQ(env.ReadWholeFile(path), std::nullopt);
    EXPECT_FALSE(HeldFile(path).Held());
    // Its attributes and identity stay readable: no share mode governs them.
    EXPECT_TRUE(env.FileExists(path));
    ASSERT_TRUE(env.IdentityOf(path).has_value());
    EXPECT_TRUE(env.IdentityOf(path)->SameFile(input->Identity()));
  }
  EXPECT_EQ(env.ReadWholeFile(path), "data");
  {
    HeldFile held(path);
    ASSERT_TRUE(held.Held());
    EXPECT_THROW(env.OpenInput(path), FileOpenError);
    EXPECT_THROW(env.CreateOutput(path), FileCreateError);
  }
  EXPECT_EQ(ReadBytes(path), "data");
}

// The run renames files it holds through their handles: a rename by path
// would need a second open, which share mode 0 refuses.
TEST_F(WindowsFilesTest, HeldFilesAreRenamedThroughTheirHandles) {
  const std::string a = dir_.File("a.mul"), b = dir_.File("b.mul"), c = dir_.File("c.mul");
  WriteBytes(a, "in a");
  WriteBytes(b, "in b");
  {
    auto held = env.OpenInput(a);
    auto out = env.CreateOutput(c);
    out->Append("in c", 4);
    EXPECT_FALSE(env.RenameNoReplace(a, b));  // b is there
    ASSERT_TRUE(env.RenameNoReplace(a, dir_.File("d.mul")));
    ASSERT_TRUE(env.RenameNoReplace(c, a));
    // The handle follows its file to the new name.
    EXPECT_THROW(env.OpenInput(dir_.File("d.mul")), FileOpenError);
    char buffer[4];
    EXPECT_EQ(held->ReadAt(0, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "in a");
  }
  EXPECT_EQ(ReadBytes(a), "in c");
  EXPECT_EQ(ReadBytes(b), "in b");
  EXPECT_EQ(ReadBytes(dir_.File("d.mul")), "in a");
  EXPECT_EQ(env.ExchangeFiles(a, b), Env::Exchange::kUnsupported);
}

// Runs call while a second process holds held not shared, as an indexer or a
// virus scanner does for a moment; it lets go only once call has been refused
// and waits (the file named release tells it to). What call returned.
bool WhileHeldForAMoment(const std::string& held, const std::string& release,
                         const std::function<bool()>& call) {
  ChildProcess holder(
      TARNWICK_HOLD, {held, release}, "",
      ChildProcess::Streams{.In = "", .Out = "", .Err = "", .Pipe = OutPipe::kReport});
  if (!holder.Started() || holder.ReadReport(1) != "y") {
    ADD_FAILURE() << "cannot hold " << held;
    return false;
  }
  const unsigned before = WaitsForOtherPrograms();
  std::atomic<bool> returned{false};
  std::thread releaser([&] {
    while (!returned && WaitsForOtherPrograms() == before) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    WriteBytes(release, "");
  });
  const bool result = call();
  returned = true;
  releaser.join();
  EXPECT_GT(WaitsForOtherPrograms(), before) << "not refused while " << held << " was held";
  EXPECT_EQ(holder.Wait(), 0);
  return result;
}

// A removal or a rename by path refused because another program holds the
// file (or the one it replaces) is tried again until that program lets go: a
// run's last step, removing the old pair, is not left undone for a moment's
// hold.
TEST_F(WindowsFilesTest, RemovalsAndRenamesWaitForAProgramThatHoldsTheFileForAMoment) {
  struct Case {
    const char* Name;
    const char* Held;
    bool ReadOnly;
    std::function<bool(const std::string& a, const std::string& b)> Call;
    const char* InB;  // what b holds afterwards, nullptr for nothing there
  };
  const Case cases[] = {
      {"removal", "a", false, [](auto& a, auto&) { return env.DeleteFile(a); }, nullptr},
      {"removal of a read-only file", "a", true, [](auto& a, auto&) { return env.DeleteFile(a); },
       nullptr},
      {"rename", "a", false, [](auto& a, auto& b) { return env.RenameNoReplace(a, b); }, "in a"},
      {"rename over the held file", "b", false,
       [](auto& a, auto& b) { return env.RenameFile(a, b); }, "in a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string sub = dir_.File(c.Name);
    ASSERT_TRUE(fs::create_directory(NativePath(sub)));
    const std::string a = sub + "\\a", b = sub + "\\b";
    WriteBytes(a, "in a");
    if (std::string(c.Held) == "b") WriteBytes(b, "in b");
    if (c.ReadOnly) {
      ASSERT_TRUE(SetReadOnly(a));
    }
    EXPECT_TRUE(
        WhileHeldForAMoment(sub + "\\" + c.Held, sub + "\\release", [&] { return c.Call(a, b); }));
    EXPECT_FALSE(PathExists(a));
    if (c.InB == nullptr) {
      EXPECT_FALSE(PathExists(b));
    } else {
      EXPECT_EQ(ReadBytes(b), c.InB);
    }
  }
}

// An input another program holds for a moment as a run starts (an editor that has just saved
// it, an indexer) is opened once it lets go, and the run goes on.
TEST_F(WindowsFilesTest, AnInputHeldForAMomentIsOpenedOnceLetGo) {
  const StaticsPaths paths = Write(SmallPair());
  for (const std::string* held : {&paths.DataPath, &paths.IndexPath}) {
    SCOPED_TRACE(*held);
    EXPECT_TRUE(WhileHeldForAMoment(*held, dir_.File("release"), [&] {
      return env.OpenInput(*held)->Size() == fs::file_size(NativePath(*held));
    }));
    fs::remove(NativePath(dir_.File("release")));
  }
  EXPECT_TRUE(WhileHeldForAMoment(paths.DataPath, dir_.File("release"), [&] {
    Restructure(paths, observer_);
    return observer_.LastStatus() == "Ready";
  }));
  EXPECT_TRUE(ReadBytes(paths.DataPath) ==
              ExpectedNormalForm(SmallPair().Index, SmallPair().Data).Data);
}

// A program that keeps holding the file: after the waits the call fails as
// without them, and the file is as it was. (How long the calls took is
// recorded.)
TEST_F(WindowsFilesTest, AFileHeldLongerThanTheWaitsStays) {
  const std::string a = dir_.File("a"), b = dir_.File("b");
  WriteBytes(a, "in a");
  {
    HeldByAnotherProcess holder(a);
    ASSERT_TRUE(holder.Held());
    const unsigned before = WaitsForOtherPrograms();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(env.DeleteFile(a));
    EXPECT_FALSE(env.RenameNoReplace(a, b));
    try {
      env.OpenInput(a);
      ADD_FAILURE() << "a held file was opened";
    } catch (const FileOpenError& e) {
      EXPECT_EQ(e.Message(), FileOpenError(a, kCauseHeld).Message());
    }
    RecordProperty("HeldRemovalRenameAndOpenMilliseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count()));
    EXPECT_GT(WaitsForOtherPrograms(), before);
  }
  EXPECT_EQ(ReadBytes(a), "in a");
  EXPECT_FALSE(PathExists(b));
}

// Refusals that waiting cannot end fail at once. A file this process holds
// itself is among them: a run removes the old pair once while still holding
// it (which POSIX allows), then again after closing it, and never waits.
TEST_F(WindowsFilesTest, RefusalsThatWaitingCannotEndAreNotWaitedFor) {
  const std::string file = dir_.File("file"), other = dir_.File("other"),
                    folder = dir_.File("folder"), held = dir_.File("held"),
                    none = dir_.File("none");
  WriteBytes(file, "in file");
  WriteBytes(other, "in other");
  WriteBytes(held, "in held");
  ASSERT_TRUE(fs::create_directory(NativePath(folder)));
  struct Case {
    const char* Name;
    std::function<bool()> Call;
  };
  const Case cases[] = {
      {"removal of nothing", [&] { return env.DeleteFile(none); }},
      {"removal of a directory", [&] { return env.DeleteFile(folder); }},
      {"removal of a file this process holds", [&] { return env.DeleteFile(held); }},
      {"rename of nothing", [&] { return env.RenameNoReplace(none, dir_.File("x")); }},
      {"rename onto a file", [&] { return env.RenameNoReplace(file, other); }},
      {"rename over a directory", [&] { return env.RenameFile(file, folder); }},
      {"rename over a file this process holds", [&] { return env.RenameFile(file, held); }},
      {"open of a file this process holds",
       [&] {
         try {
           env.OpenInput(held);
         } catch (const FileOpenError&) {
           return false;
         }
         return true;
       }},
  };
  {
    auto input = env.OpenInput(held);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Name);
      const unsigned waits = WaitsForOtherPrograms();
      EXPECT_FALSE(c.Call());
      EXPECT_EQ(WaitsForOtherPrograms(), waits);
    }
  }
  EXPECT_EQ(
      SnapshotOf(dir_.Path()),
      (std::map<std::string, std::string>{
          {"file", "in file"}, {"folder", "<dir>"}, {"held", "in held"}, {"other", "in other"}}));

  const unsigned waits = WaitsForOtherPrograms();
  const StaticsPaths paths = Write(SmallPair());
  Restructure(paths, observer_);
  EXPECT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_EQ(WaitsForOtherPrograms(), waits);
}

// Windows refuses to delete a read-only file; the layer clears the attribute
// first, so that a stale read-only copy under a work name blocks no run.
TEST_F(WindowsFilesTest, ReadOnlyLeftoversGiveWay) {
  const std::string stale = dir_.File("stale");
  WriteBytes(stale, "x");
  ASSERT_TRUE(SetReadOnly(stale));
  EXPECT_TRUE(env.IsReadOnly(stale));
  EXPECT_EQ(env.FileMode(stale), 0444u);
  if (::DeleteFileW(WidePath(stale)->c_str())) {
    GTEST_SKIP() << "this system deletes read-only files (Wine run as root does)";
  }
  EXPECT_TRUE(env.DeleteFile(stale));
  EXPECT_FALSE(PathExists(stale));

  const PairFixture pair = SmallPair();
  const StaticsPaths paths = Write(pair);
  // An empty file, the one kind a run may write over without a record of its own.
  WriteBytes(dir_.File("Statics0.org"), "");
  ASSERT_TRUE(SetReadOnly(dir_.File("Statics0.org")));
  Restructure(paths, observer_);
  EXPECT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
}

// A Fix given the pair in another case than stored: the new files keep the
// names as the directory stores them, and the check and a second run use
// those names too.
TEST_F(WindowsFilesTest, NewFilesKeepTheStoredNames) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  Write(pair);
  const StaticsPaths typed{dir_.File("STATICS0.MUL"), dir_.File("staidx0.MUL")};

  Restructure(typed, observer_);

  EXPECT_EQ(observer_.LastStatus(), "Ready");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Staidx0.mul", "Statics0.mul"}));
  EXPECT_TRUE(ReadBytes(dir_.File("Statics0.mul")) == normal.Data);
  EXPECT_TRUE(ReadBytes(dir_.File("Staidx0.mul")) == normal.Index);
  EXPECT_EQ(env.StoredSpelling(typed.DataPath), dir_.File("Statics0.mul"));
}

// The new pair keeps the inputs' hidden and system attributes, as it keeps their mode on
// POSIX; the archive attribute is set on both, since their content is new.
TEST_F(WindowsFilesTest, AFixKeepsTheHiddenAndSystemAttributes) {
  const DWORD cases[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                         FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_NORMAL};
  constexpr DWORD kLooked = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_READONLY;
  for (const DWORD attributes : cases) {
    SCOPED_TRACE(attributes);
    const StaticsPaths paths = Write(SmallPair());
    for (const std::string* input : {&paths.DataPath, &paths.IndexPath}) {
      ASSERT_TRUE(::SetFileAttributesW(WidePath(*input)->c_str(), attributes));
    }
    Restructure(paths, observer_);
    ASSERT_EQ(observer_.LastStatus(), "Ready");
    for (const std::string* input : {&paths.DataPath, &paths.IndexPath}) {
      const DWORD now = ::GetFileAttributesW(WidePath(*input)->c_str());
      EXPECT_EQ(now & kLooked,
                (attributes & kLooked & ~DWORD{FILE_ATTRIBUTE_NORMAL}) | FILE_ATTRIBUTE_ARCHIVE)
          << *input;
      ::SetFileAttributesW(WidePath(*input)->c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_TRUE(ReadBytes(paths.DataPath) ==
                ExpectedNormalForm(SmallPair().Index, SmallPair().Data).Data);
  }
}

TEST_F(WindowsFilesTest, ReadOnlyAttributeIsTheModeWithoutWriteBits) {
  const std::string path = dir_.File("file");
  WriteBytes(path, "x");
  EXPECT_EQ(env.FileMode(path), 0666u);
  ASSERT_TRUE(env.SetFileMode(path, 0444));
  EXPECT_TRUE(env.IsReadOnly(path));
  EXPECT_EQ(env.FileMode(path), 0444u);
  ASSERT_TRUE(env.SetFileMode(path, 0600));
  EXPECT_FALSE(env.IsReadOnly(path));
  EXPECT_EQ(env.FileMode(dir_.Path()), 0777u);
  ASSERT_TRUE(env.SetFileMode(path, 0444));
  WriteBytes(dir_.File("copy"), "y");
  EXPECT_TRUE(env.CopyAccess(path, dir_.File("copy")));
  EXPECT_TRUE(env.IsReadOnly(dir_.File("copy")));
}

// The read-only attribute, and an access list that denies writing, make a file one this
// process may not write (MayWrite), whatever its folder allows; a free name holds nothing
// that could not be written.
TEST_F(WindowsFilesTest, MayWriteTellsTheAttributeAndTheAccessList) {
  const std::string path = dir_.File("file");
  WriteBytes(path, "x");
  EXPECT_TRUE(env.MayWrite(path));
  EXPECT_TRUE(env.MayWrite(dir_.File("none")));
  ASSERT_TRUE(env.SetFileMode(path, 0444));
  EXPECT_FALSE(env.MayWrite(path));
  ASSERT_TRUE(env.SetFileMode(path, 0666));
  EXPECT_TRUE(env.MayWrite(path));
  // Held not shared, as the run holds its inputs when it asks.
  const auto held = env.OpenInput(path);
  EXPECT_TRUE(env.MayWrite(path));
  EXPECT_GT(env.FreeSpaceOf(path).value_or(0), 0u);
}

// The Recycle Bin of the drive takes the file (it is gone from its folder and the bin counts
// one more item), or where the system keeps none for that drive nothing is moved; a file this
// process holds is refused and stays. Under Wine what the shell gives is recorded.
TEST_F(WindowsFilesTest, TheRecycleBinTakesTheFileOrNothingMoves) {
  const std::string path = dir_.File("Statics0.org");
  WriteBytes(path, "the old data");
  {
    const auto held = env.OpenInput(path);
    const TrashOutcome refused = MoveToTrash(env, path, dir_.File("Statics0.mul"));
    EXPECT_TRUE(refused.What == TrashOutcome::Kind::kFailed ||
                refused.What == TrashOutcome::Kind::kNoTrash)
        << static_cast<int>(refused.What);
  }
  EXPECT_EQ(ReadBytes(path), "the old data");
  const std::optional<TrashCan> can = env.TrashCanOf(path);
  const TrashOutcome moved = MoveToTrash(env, path, dir_.File("Statics0.mul"));
  const char* const kinds[] = {"trashed", "no trash", "failed", "removed instead"};
  RecordProperty("TrashOutcome", kinds[static_cast<int>(moved.What)]);
  RecordProperty("TrashCan", can ? can->Files : std::string("none"));
  std::printf("the Recycle Bin here: %s, %s\n", can ? can->Files.c_str() : "none",
              kinds[static_cast<int>(moved.What)]);
  switch (moved.What) {
    case TrashOutcome::Kind::kTrashed:
      ASSERT_TRUE(can.has_value());
      EXPECT_EQ(moved.Where, can->Files);
      EXPECT_TRUE(moved.Where.ends_with("$Recycle.Bin")) << moved.Where;
      EXPECT_FALSE(env.IdentityOf(path).has_value());
      break;
    case TrashOutcome::Kind::kNoTrash:
      EXPECT_FALSE(can.has_value());
      EXPECT_EQ(ReadBytes(path), "the old data");
      break;
    case TrashOutcome::Kind::kRemovedInstead:
      EXPECT_FALSE(env.IdentityOf(path).has_value());
      break;
    case TrashOutcome::Kind::kFailed:
      ADD_FAILURE() << "a file nobody holds was refused";
      break;
  }
}

// A pair is found however its path is spelled: either separator, a drive
// letter, a drive's current directory, a name that is not ASCII.
TEST_F(WindowsFilesTest, PathsInEverySpellingReachThePair) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  std::string back = dir_.Path();
  for (char& ch : back) {
    if (ch == '/') ch = '\\';
  }
  std::string forward = dir_.Path();
  for (char& ch : forward) {
    if (ch == '\\') ch = '/';
  }
  ASSERT_EQ(back[1], ':');
  const std::string drive = back.substr(0, 2);
  fs::create_directory(NativePath(dir_.File("\xe5\x9c\xb0\xe5\x9b\xb3")));
  struct Case {
    std::string Data, Index;
  };
  const Case cases[] = {
      {back + "\\Statics0.mul", back + "\\Staidx0.mul"},
      {forward + "/Statics0.mul", forward + "/Staidx0.mul"},
      {drive + "Statics0.mul", drive + "Staidx0.mul"},
      {back + "\\\xe5\x9c\xb0\xe5\x9b\xb3\\St\xc3\xa4tics0.mul",
       back + "\\\xe5\x9c\xb0\xe5\x9b\xb3\\\xf0\x9f\x97\xba.mul"},
  };
  WorkingDirectory inDir(dir_.Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Data);
    WriteBytes(c.Data, pair.Data);
    WriteBytes(c.Index, pair.Index);
    RecordingObserver observer;
    EXPECT_EQ(RunForMessage({c.Data, c.Index}, observer), "");
    EXPECT_EQ(observer.LastStatus(), "Ready");
    EXPECT_TRUE(ReadBytes(c.Data) == normal.Data);
    EXPECT_TRUE(ReadBytes(c.Index) == normal.Index);
    EXPECT_FALSE(env.FileExists(c.Data.substr(0, c.Data.size() - 3) + "org"));
  }
}

// A pair deeper than MAX_PATH is reached through the system's extended form.
// (Wine takes long plain paths too, so there this shows that every call works
// in the extended form; Windows refuses the plain one.)
TEST_F(WindowsFilesTest, PathsLongerThanMaxPathReachThePair) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  std::string dir = dir_.Path();
  while (dir.size() < MAX_PATH + 40) {
    dir += "/" + std::string(50, 'd');
    ASSERT_TRUE(::CreateDirectoryW(WidePath(dir)->c_str(), nullptr)) << dir;
  }
  const StaticsPaths paths{dir + "/Statics0.mul", dir + "/Staidx0.mul"};
  WriteBytes(paths.DataPath, pair.Data);
  WriteBytes(paths.IndexPath, pair.Index);
  EXPECT_EQ(RunForMessage(paths, observer_), "");
  EXPECT_EQ(observer_.LastStatus(), "Ready");
  EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
  EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  EXPECT_FALSE(env.FileExists(dir + "/Statics0.org"));
  IniFile(dir + "/tarnwick.ini").WriteString("Custom", "Statics0", paths.DataPath);
  EXPECT_EQ(IniFile(dir + "/tarnwick.ini").ReadString("Custom", "Statics0", ""), paths.DataPath);
}

// tarnwick-cli takes its arguments from the wide command line, so a name in
// any script, and one with a lone surrogate that no code page holds, reaches
// the pair whole; its status lines are bytes as written, "\n" not "\r\n".
TEST_F(WindowsFilesTest, CliArgumentsKeepEveryName) {
  const PairFixture pair = SmallPair();
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  const std::string dirs[] = {"\xe5\x9c\xb0\xe5\x9b\xb3 St\xc3\xa4tics", "lone \xed\xa0\x80"};
  for (const std::string& name : dirs) {
    SCOPED_TRACE(name);
    const std::string sub = dir_.File(name);
    if (!::CreateDirectoryW(WidePath(sub)->c_str(), nullptr)) {
      // Wine keeps names as UTF-8 on the host, which has no lone surrogates.
      if (RunningUnderWine() && name.starts_with("lone")) continue;
      ADD_FAILURE() << "cannot create " << sub;
      continue;
    }
    const StaticsPaths paths{sub + "\\Statics0.mul", sub + "\\Staidx0.mul"};
    WriteBytes(paths.DataPath, pair.Data);
    WriteBytes(paths.IndexPath, pair.Index);
    const int status = RunProgram(TARNWICK_CLI, {paths.DataPath, paths.IndexPath}, dir_.Path(),
                                  dir_.File("out"), dir_.File("err"));
    EXPECT_EQ(status, 0) << ReadBytes(dir_.File("err"));
    EXPECT_EQ(ReadBytes(dir_.File("out")),
              "Restructure..... please wait.\r\nReady\r\n" + ReclaimedLine(pair) + "\r\n");
    EXPECT_TRUE(ReadBytes(paths.DataPath) == normal.Data);
    EXPECT_TRUE(ReadBytes(paths.IndexPath) == normal.Index);
  }
}

// Bytes that are no UTF-8 name no file: every call fails as the system would
// for a name it cannot hold, and nothing is created under a replacement name.
TEST_F(WindowsFilesTest, BytesThatAreNoUtf8NameNoFile) {
  const std::string bad = dir_.File("caf\xe9.mul");
  const auto before = SnapshotOf(dir_.Path());
  EXPECT_FALSE(env.FileExists(bad));
  EXPECT_EQ(env.FileMode(bad), std::nullopt);
  EXPECT_EQ(env.ReadWholeFile(bad), std::nullopt);
  try {
    env.OpenInput(bad);
    ADD_FAILURE() << "opened";
  } catch (const FileOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + bad);
  }
  EXPECT_THROW(env.CreateOutput(bad), FileCreateError);
  EXPECT_FALSE(env.RenameFile(bad, dir_.File("x")));
  EXPECT_THROW(IniFile(bad).WriteString("Custom", "Statics0", "x"), Exception);
  EXPECT_EQ(SnapshotOf(dir_.Path()), before);
}

// The settings lock: one holder at a time, its file there only while held, and
// nothing under the name is taken over that is no plain file.
TEST_F(WindowsFilesTest, SettingsLockIsHeldByOneAtATime) {
  const std::string lockPath = dir_.File("tarnwick.ini.lock");
  {
    std::unique_ptr<HeldLock> lock = env.AcquireLock(lockPath, 0).Lock;
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(PathExists(lockPath));
    EXPECT_EQ(env.AcquireLock(lockPath, 50).Lock, nullptr);
  }
  EXPECT_FALSE(PathExists(lockPath));
  EXPECT_NE(env.AcquireLock(lockPath, 0).Lock, nullptr);
  EXPECT_FALSE(PathExists(lockPath));

  fs::create_directory(NativePath(lockPath));
  EXPECT_EQ(env.AcquireLock(lockPath, 0).Lock, nullptr);
  EXPECT_TRUE(fs::is_directory(NativePath(lockPath)));
  EXPECT_EQ(env.FinalPath(dir_.File("tarnwick.ini")), dir_.File("tarnwick.ini"));
}

// A fault on guarded bytes ends the body and the guard says so; the thread
// goes on as before, and the next guard works as the first. Reserved pages
// that are not committed fault as an unreadable mapped view does.
TEST(MappedReadGuardTest, AFaultOnTheGuardedBytesEndsTheBody) {
  constexpr size_t kSize = 1 << 16;
  void* pages = ::VirtualAlloc(nullptr, kSize, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(pages, nullptr);
  const auto* bytes = static_cast<const volatile uint8_t*>(pages);
  for (int round = 0; round < 3; ++round) {
    int reached = 0;
    const bool completed = RunGuardingMappedReads(pages, kSize, [&] {
      reached = 1;
      (void)bytes[kSize / 2 + round];
      reached = 2;
    });
    EXPECT_FALSE(completed);
    EXPECT_EQ(reached, 1);
  }
  EXPECT_TRUE(RunGuardingMappedReads(pages, kSize, [] {}));
  // An exception of the program passes through the guard unchanged.
  EXPECT_THROW(RunGuardingMappedReads(pages, kSize, [] { throw FileReadError("x"); }),
               FileReadError);
  ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
