// Paths as the window takes them: a pasted file URL, quotes and blanks around a pasted path, "~"
// for the home folder, and a status line too long to read whole.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <optional>

#include "LosslessQString.h"
#include "PathField.h"
#include "WindowTest.h"
#include "support/RunFixture.h"

namespace {

enum class Paste { kCtrlV, kShiftInsert, kContextMenu };

// Puts mime on the clipboard and pastes it into field at the end of its text.
void PasteInto(PathField* field, Paste way, QMimeData* mime) {
  QApplication::clipboard()->setMimeData(mime);  // the clipboard owns it
  field->setFocus(Qt::OtherFocusReason);
  field->end(false);
  switch (way) {
    case Paste::kCtrlV:
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      break;
    case Paste::kShiftInsert:
      QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
      break;
    case Paste::kContextMenu: {
      PasteThroughContextMenu(field);
      break;
    }
  }
}

TEST_F(WindowTest, APastedUrlOfOneLocalFileBecomesItsPath) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: its URLs name POSIX paths, which name no local file there";
#endif
  ShowActive();
  struct Case {
    const char* Name;
    const char* Text;                 // text/plain, or nullptr
    const char* Uri;                  // text/uri-list, or nullptr
    std::optional<std::string> Path;  // the field's whole text after it; nothing: pasted as text
  };
  const Case cases[] = {
      {"text", "file:///srv/game/Staidx0.mul", nullptr, "/srv/game/Staidx0.mul"},
      {"localhost, escaped byte", "file://localhost/srv/M%FCll/x.mul", nullptr,
       "/srv/M\xFCll/x.mul"},
      {"first line", "file:///srv/a.mul\nfile:///srv/b.mul", nullptr, "/srv/a.mul"},
      {"a file manager's copy", "/srv/game/Staidx0.mul", "file:///srv/game/Staidx0.mul",
       "/srv/game/Staidx0.mul"},
      {"another host", "file://server/srv/x.mul", nullptr, std::nullopt},
      {"not at the start", "see file:///srv/x.mul", nullptr, std::nullopt},
      {"another scheme", "https://example.org/x.mul", nullptr, std::nullopt},
  };
  for (const Paste way : {Paste::kCtrlV, Paste::kShiftInsert, Paste::kContextMenu}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", way " + std::to_string(static_cast<int>(way)));
      form_.indexPathEdit->setText(QStringLiteral("old"));
      auto* mime = new QMimeData;
      if (c.Text) mime->setText(QStringFromBytes(c.Text));
      if (c.Uri) mime->setUrls({QUrl(QString::fromLatin1(c.Uri))});
      PasteInto(form_.indexPathEdit, way, mime);
      // As a drop: the path replaces the whole text; anything else is pasted as text.
      const std::string expected =
          c.Path ? *c.Path : "old" + std::string(c.Text).substr(0, std::string(c.Text).find('\n'));
      EXPECT_EQ(BytesFromQString(form_.indexPathEdit->text()), expected);
      EXPECT_EQ(SettingsFile().LoadPath("Staidx0"), expected);
    }
  }
  // Ctrl+Z brings the text from before the paste back.
  form_.indexPathEdit->setText(QStringLiteral("old"));
  auto* mime = new QMimeData;
  mime->setText(QStringLiteral("file:///srv/x.mul"));
  PasteInto(form_.indexPathEdit, Paste::kCtrlV, mime);
  QTest::keyClick(form_.indexPathEdit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("old"));
}

// Explorer's "Copy as path" brings quotes, a careless selection blanks: the run takes the path
// inside them, while the fields and the settings keep what was pasted.
TEST_F(WindowTest, QuotesAndBlanksAroundAPastedPathAreForTheRunOnly) {
  ShowActive();
  const PairFixture pair = SmallPair();
  WriteBytes(dir_.File("Statics0.mul"), pair.Data);
  WriteBytes(dir_.File("Staidx0.mul"), pair.Index);
  const std::string data = "\"" + dir_.File("Statics0.mul") + "\"";
  const std::string index = " " + dir_.File("Staidx0.mul") + "  ";
  form_.dataPathEdit->setText(QStringFromBytes(data));
  form_.indexPathEdit->setText(QStringFromBytes(index));
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  EXPECT_EQ(BytesFromQString(form_.statusBar->currentMessage()), "Ready");
  const NormalPair normal = ExpectedNormalForm(pair.Index, pair.Data);
  EXPECT_TRUE(ReadBytes(dir_.File("Statics0.mul")) == normal.Data);
  EXPECT_TRUE(ReadBytes(dir_.File("Staidx0.mul")) == normal.Index);
  EXPECT_EQ(BytesFromQString(form_.dataPathEdit->text()), data);
  EXPECT_EQ(BytesFromQString(form_.indexPathEdit->text()), index);
  // The file holds the texts; reading them back trims them, as the profile functions do.
  EXPECT_NE(Ini().find("Statics0=" + data), std::string::npos) << Ini();
  EXPECT_NE(Ini().find("Staidx0=" + index), std::string::npos) << Ini();

  // A quoted path that names nothing: Windows names the path inside, as no name holds a quote;
  // on Linux, where one may, the text as typed.
  const std::string missing = "\"" + dir_.File("Missing.mul") + "\"";
  form_.indexPathEdit->setText(QStringFromBytes(missing));
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
#ifdef _WIN32
  const std::string named = dir_.File("Missing.mul");
#else
  const std::string named = missing;
#endif
  EXPECT_EQ(BytesFromQString(form_.statusBar->currentMessage()),
            "File : " + named + " does not exist");
}

// A test with HOME set to a folder of its own, put back afterwards.
class HomeTest : public WindowTest {
 protected:
  void SetUp() override {
    home_ = dir_.File("home");
    ASSERT_TRUE(std::filesystem::create_directories(home_ + "/game"));
    pair_ = SmallPair();
    WriteBytes(home_ + "/game/Statics0.mul", pair_.Data);
    WriteBytes(home_ + "/game/Staidx0.mul", pair_.Index);
    ShowActive();
  }
  void TearDown() override {
    if (saved_) {
      qputenv("HOME", *saved_);
    } else {
      qunsetenv("HOME");
    }
  }

  std::optional<QByteArray> saved_ =
      qEnvironmentVariableIsSet("HOME") ? std::optional(qgetenv("HOME")) : std::nullopt;
  std::string home_;
  PairFixture pair_;
};

TEST_F(HomeTest, OnLinuxATildeAtTheStartIsTheHomeFolderForTheRunOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "not on Windows: a leading ~ is the home folder on Linux only";
#endif
  struct Case {
    const char* Name;
    std::optional<std::string> Home;  // HOME, or unset
    const char* Data;
    const char* Index;
    std::string Status;  // "$HOME" in it stands for the home folder
  };
  const Case cases[] = {
      {"tilde slash", "~", "~/game/Statics0.mul", "~/game/Staidx0.mul", "Ready"},
      {"home with a final slash", "~/", "~/game/Statics0.mul", "~/game/Staidx0.mul", "Ready"},
      {"tilde alone, a folder", "~", "~/game/Statics0.mul", "~", "File : $HOME is a folder"},
      {"another user's", "~", "~/game/Statics0.mul", "~game/Staidx0.mul",
       "File : ~game/Staidx0.mul does not exist"},
      {"not at the start", "~", "~/game/Statics0.mul", "./~/game/Staidx0.mul",
       "File : ./~/game/Staidx0.mul does not exist"},
      {"no HOME", std::nullopt, "~/game/Statics0.mul", "~/game/Staidx0.mul",
       "File : ~/game/Staidx0.mul does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(home_ + "/game/Statics0.mul", pair_.Data);
    WriteBytes(home_ + "/game/Staidx0.mul", pair_.Index);
    std::string home;
    if (c.Home) {
      home = *c.Home == "~/" ? home_ + "/" : home_;
      qputenv("HOME", QByteArray::fromStdString(home));
    } else {
      qunsetenv("HOME");
    }
    form_.dataPathEdit->setText(QString::fromLatin1(c.Data));
    form_.indexPathEdit->setText(QString::fromLatin1(c.Index));
    form_.statusBar->clearMessage();

    QTest::mouseClick(form_.fixButton, Qt::LeftButton);

    // The message names the path the run used; a home folder is a folder, not a file.
    std::string status = c.Status;
    if (const size_t at = status.find("$HOME"); at != std::string::npos)
      status.replace(at, 5, home);
    EXPECT_EQ(BytesFromQString(form_.statusBar->currentMessage()), status);
    const NormalPair normal = ExpectedNormalForm(pair_.Index, pair_.Data);
    if (c.Status == "Ready") {
      EXPECT_EQ(ReadBytes(home_ + "/game/Statics0.mul"), normal.Data);
      EXPECT_EQ(ReadBytes(home_ + "/game/Staidx0.mul"), normal.Index);
    }
    // The fields and the settings keep what was typed.
    EXPECT_EQ(form_.dataPathEdit->text(), QString::fromLatin1(c.Data));
    EXPECT_EQ(form_.indexPathEdit->text(), QString::fromLatin1(c.Index));
    EXPECT_EQ(Ini(), std::string("[Custom]\nStatics0=") + c.Data + "\nStaidx0=" + c.Index + "\n");
  }
}

TEST_F(WindowTest, AStatusTooLongForTheLineIsItsToolTip) {
  ShowActive();
  const std::string longPath = dir_.File(std::string(150, 'x') + "/Staidx0.mul");
  struct Case {
    std::string Index;
    bool Whole;  // shown whole as tool tip
  };
  for (const Case& c : {Case{longPath, true}, Case{"Staidx0.mul", false}, Case{longPath, true}}) {
    form_.dataPathEdit->setText(QStringLiteral("Statics0.mul"));
    form_.indexPathEdit->setText(QString::fromStdString(c.Index));
    QTest::mouseClick(form_.fixButton, Qt::LeftButton);
    const QString status = form_.statusBar->currentMessage();
    EXPECT_EQ(status, QString::fromStdString("File : " + c.Index + " does not exist"));
    EXPECT_EQ(form_.statusBar->toolTip(), c.Whole ? status : QString()) << c.Index;
    // Whole means it did not fit.
    EXPECT_EQ(form_.statusBar->fontMetrics().horizontalAdvance(status) > form_.statusBar->width(),
              c.Whole);
  }
}

}  // namespace
