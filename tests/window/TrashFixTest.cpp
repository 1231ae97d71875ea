// A Fix from the window moves the old pair to the trash of its drive: a Fix of the wrong pair
// can be undone. On Linux the freedesktop.org trash of the test's own data home (see
// TempDir.cpp), each file there byte for byte; on Windows the Recycle Bin of the drive, which
// counts two more items (under Wine, the shell's bin is the Unix user's freedesktop.org trash,
// of the data home scripts/test-windows gives it).

#ifdef _WIN32
#include "api_windows.h"

#include <shellapi.h>
#endif

#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "PathField.h"
#include "WindowTest.h"
#include "support/RunFixture.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The items in the Recycle Bin of the drive that holds path, or nothing where the shell does
// not tell.
std::optional<int64_t> ItemsInTheBinOf(const std::string& path) {
  wchar_t root[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(WidePath(path)->c_str(), root, MAX_PATH)) return std::nullopt;
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (::SHQueryRecycleBinW(root, &info) != S_OK) return std::nullopt;
  return info.i64NumItems;
}
#endif

using TrashFixTest = WindowTest;

TEST_F(TrashFixTest, TheOldPairGoesToTheTrash) {
  PairFixture pair;
  pair.SetEntry(0, pair.AddBlock(64), 64);
  pair.AddData("another map's blocks, which this index does not name");
  WriteBytes(dir_.File("Statics0.mul"), pair.Data);
  WriteBytes(dir_.File("Staidx0.mul"), pair.Index);
#ifdef _WIN32
  const std::optional<int64_t> before = ItemsInTheBinOf(dir_.Path());
#else
  const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
  fs::remove_all(trash);
#endif
  ShowActive();
  form_.dataPathEdit->setText(QString::fromStdString(dir_.File("Statics0.mul")));
  form_.indexPathEdit->setText(QString::fromStdString(dir_.File("Staidx0.mul")));

  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")), normal.Data);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));
  EXPECT_FALSE(PathExists(dir_.File("Staidx0.org")));
#ifdef _WIN32
  const std::optional<int64_t> after = ItemsInTheBinOf(dir_.Path());
  ASSERT_TRUE(before && after) << "the shell tells nothing of the Recycle Bin here";
  EXPECT_EQ(*after - *before, 2);
#else
  EXPECT_EQ(ReadBytes(trash + "/files/Statics0.mul"), pair.Data);
  EXPECT_EQ(ReadBytes(trash + "/files/Staidx0.mul"), pair.Index);
  EXPECT_TRUE(fs::exists(trash + "/info/Statics0.mul.trashinfo"));
  EXPECT_TRUE(fs::exists(trash + "/info/Staidx0.mul.trashinfo"));
#endif
}

}  // namespace
