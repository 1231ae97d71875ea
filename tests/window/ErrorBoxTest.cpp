// The error box: for a settings file that cannot be written, also in the middle of the load,
// and for any failure a handler lets through.

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "Application.h"
#include "ErrorBox.h"
#include "Exception.h"
#include "PathField.h"
#include "WindowTest.h"

namespace {

using ErrorBoxTest = WindowTest;

// The settings file's name as the program gives it, in the platform's own spelling.
#ifdef _WIN32
const QString kUnableToWrite = QStringLiteral("Unable to write to .\\tarnwick.ini.");
#else
const QString kUnableToWrite = QStringLiteral("Unable to write to ./tarnwick.ini.");
#endif

// The box and the status line for a failed save: the system's words, then the file's full path.
QString SaveFailure(const TempDir& dir) {
  return kUnableToWrite + QStringLiteral(" The settings file is ") +
         QDir::toNativeSeparators(QDir(QString::fromStdString(dir.Path()))
                                      .absoluteFilePath(QStringLiteral("tarnwick.ini"))) +
         QStringLiteral(".");
}

// What a user does to a window whose settings file cannot be written, and what follows.
struct SaveStep {
  enum Act { kLoad, kType, kMakeWritable, kMakeReadOnly } Does;
  const char* Typed = "";     // into the data field, for kType
  size_t Boxes = 0;           // boxes shown so far, after the step
  bool FailureShown = false;  // the status line then says the save failed
};

struct SaveFailureCase {
  const char* Name;
  bool BothSaved;  // both keys saved before the start, which the load writes back
  std::vector<SaveStep> Steps;
  const char* DataField;  // the data field at the end
};

const SaveFailureCase kSaveFailureCases[] = {
    // The load writes both values back: one box, and the load goes on with the index.
    {"TheLoadOfBothFields", true, {{SaveStep::kLoad, "", 1, true}}, "/srv/Statics0.mul"},
    // Every keystroke fails its save the same way: one box, and every key in the field.
    {"TypingAPath",
     false,
     {{SaveStep::kLoad, "", 0, false},
      {SaveStep::kType, "C:\\Games", 1, true},
      {SaveStep::kType, "abababababab", 1, true}},
     "C:\\Gamesabababababab"},
    // A save that succeeds puts back the status line and ends the cause: the next failure
    // opens a box again.
    {"ASaveThatSucceedsInBetween",
     false,
     {{SaveStep::kLoad, "", 0, false},
      {SaveStep::kType, "a", 1, true},
      {SaveStep::kMakeWritable},
      {SaveStep::kType, "b", 1, false},
      {SaveStep::kMakeReadOnly},
      {SaveStep::kType, "c", 2, true},
      {SaveStep::kType, "d", 2, true}},
     "abcd"},
};

void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.Name; }

class SaveFailureTest : public ErrorBoxTest,
                        public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailureTest, OneBoxPerCauseAndEveryKeyReachesTheField) {
  const SaveFailureCase& c = GetParam();
  SettingsFile settings;
  if (c.BothSaved) {
    settings.SavePath("Statics0", "/srv/Statics0.mul");
    settings.SavePath("Staidx0", "/srv/Staidx0.mul");
  } else {
    WriteBytes(dir_.File("tarnwick.ini"), "[Custom]\n");
  }
  const std::string ini = dir_.File("tarnwick.ini");
  ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
  BoxCloser closer;
  for (const SaveStep& step : c.Steps) {
    switch (step.Does) {
      case SaveStep::kLoad:
        ShowActive();
        form_.dataPathEdit->setFocus(Qt::OtherFocusReason);
        break;
      case SaveStep::kType:
        QTest::keyClicks(form_.dataPathEdit, QString::fromUtf8(step.Typed));
        break;
      case SaveStep::kMakeWritable:
        ASSERT_EQ(::chmod(ini.c_str(), 0644), 0);
        continue;
      case SaveStep::kMakeReadOnly:
        ASSERT_EQ(::chmod(ini.c_str(), 0444), 0);
        continue;
    }
    SCOPED_TRACE(step.Does == SaveStep::kLoad ? "load" : step.Typed);
    // A box opens beside the window without an event loop of its own: waited for, and never
    // a second one.
    static_cast<void>(QTest::qWaitFor([&] { return closer.Boxes.size() >= step.Boxes; }, 5000));
    QTest::qWait(30);
    EXPECT_EQ(closer.Boxes.size(), step.Boxes);
    EXPECT_EQ(form_.statusBar->currentMessage() == SaveFailure(dir_), step.FailureShown)
        << form_.statusBar->currentMessage().toStdString();
  }
  for (const ShownBox& box : closer.Boxes) {
    EXPECT_EQ(box.Title, QStringLiteral("Tarnwick"));
    EXPECT_EQ(box.Text, SaveFailure(dir_));
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_EQ(box.TransientParent, form_.windowHandle());
  }
  EXPECT_EQ(form_.dataPathEdit->text(), QString::fromUtf8(c.DataField));
  if (c.BothSaved) {
    EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("/srv/Staidx0.mul"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveFailureTest, ::testing::ValuesIn(kSaveFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The keys typed on while the box is open go where the window system sends them, to the
// window: into the field, not into the box.
TEST_F(ErrorBoxTest, KeysTypedWhileTheBoxIsOpenReachTheField) {
  WriteBytes(dir_.File("tarnwick.ini"), "[Custom]\n");
  ASSERT_EQ(::chmod(dir_.File("tarnwick.ini").c_str(), 0444), 0);
  const std::string before = Ini();
  ShowActive();
  form_.dataPathEdit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_.windowHandle(), 'C');
  QMessageBox* box = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* b = qobject_cast<QMessageBox*>(widget); b && b->isVisible()) box = b;
    }
    return box != nullptr;
  }));
  EXPECT_EQ(box->text(), SaveFailure(dir_));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&form_));

  for (const char c : std::string(":\\Games")) QTest::keyClick(form_.windowHandle(), c);

  EXPECT_EQ(form_.dataPathEdit->text(), QStringLiteral("C:\\Games"));
  EXPECT_EQ(QApplication::focusWidget(), form_.dataPathEdit);
  EXPECT_TRUE(box->isVisible());
  box->button(QMessageBox::Ok)->click();
  EXPECT_EQ(Ini(), before);
}

}  // namespace

namespace {

// The box belongs to the program's window, never to Qt's hidden leader window: it gets no
// task bar button of its own and is minimised and restored with the window.
TEST_F(ErrorBoxTest, TheBoxIsTransientForTheMainWindowAndShowsTheProgramsIcon) {
  ShowActive();
  std::optional<bool> sameIcon;
  Qt::WindowFlags flags;
  BoxCloser closer([&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    sameIcon = box->windowIcon().cacheKey() == QApplication::windowIcon().cacheKey();
    flags = box->windowFlags();
  });
  Application::Dispatch([] { throw Exception("Cannot open file /srv/Statics0.mul"); });

  ASSERT_EQ(closer.Boxes.size(), 1u);
  EXPECT_EQ(closer.Boxes[0].TransientParent, form_.windowHandle());
  EXPECT_EQ(sameIcon, true);
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

struct ForeignCase {
  const char* Name;
  std::function<void()> Raise;
  QString Shown;
};

// Whatever leaves a handler is shown and the program goes on: out of memory included.
TEST_F(ErrorBoxTest, AnyStandardExceptionIsShownAndTheProgramGoesOn) {
  ShowActive();
  const ForeignCase cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, QStringLiteral("Out of memory.")},
      {"runtime_error", [] { throw std::runtime_error("disk said no"); },
       QStringLiteral("disk said no.")},
      {"bytes", [] { throw Exception("Cannot open file M\xFCll!"); },
       QStringLiteral("Cannot open file M") + QChar(0xDCFC) + QStringLiteral("ll!")},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.Name);
    BoxCloser closer;
    bool after = false;
    Application::Dispatch([&] {
      c.Raise();
      after = true;
    });
    ASSERT_EQ(closer.Boxes.size(), 1u);
    EXPECT_EQ(closer.Boxes[0].Text, c.Shown);
    EXPECT_EQ(closer.Boxes[0].Title, QStringLiteral("Tarnwick"));
    EXPECT_FALSE(after);
  }
}

// A path of long components has no place to break between words: it wraps anywhere, within
// the screen, and all of it is drawn.
TEST_F(ErrorBoxTest, ALongPathWrapsAnywhereAndStaysWithinTheScreen) {
  ShowActive();
  const std::string path = "/srv/" + std::string(400, 'x') + "/Statics0.mul";
  // Saved as ARTIFACTS_DIR/long-message.png for a person to look at.
  BoxCloser closer([] {
    std::filesystem::create_directories(ARTIFACTS_DIR);
    QApplication::activeModalWidget()->grab().save(
        QStringLiteral(ARTIFACTS_DIR "/long-message.png"));
  });
  Application::Dispatch([&] { throw Exception("Cannot open file " + path); });

  ASSERT_EQ(closer.Boxes.size(), 1u);
  const ShownBox& box = closer.Boxes[0];
  EXPECT_EQ(box.Text, QString::fromStdString("Cannot open file " + path + "."));
  const QRect screen = form_.screen()->availableGeometry();
  EXPECT_LE(box.Geometry.width(), screen.width());
  ASSERT_FALSE(box.TextGeometry.isEmpty());
  const QFontMetrics metrics(form_.font());
  const int needed = metrics
                         .boundingRect(QRect(0, 0, box.TextGeometry.width(), 1 << 20),
                                       Qt::TextWrapAnywhere, box.Text)
                         .height();
  EXPECT_GE(box.TextGeometry.height(), needed);
  EXPECT_GE(box.TextGeometry.height(), 3 * metrics.height());
  EXPECT_LE(box.TextGeometry.right(), box.Geometry.width());
}

// A drive letter stays on the line of its path at every width where the path's start fits,
// and the lines together are the text, nothing added or lost.
TEST(ErrorBoxLines, ADriveLetterStaysWithItsPath) {
  const QString texts[] = {
      QStringLiteral("Cannot open file C:\\game6\\Statics0.mul."),
      QStringLiteral("Unable to write to d:\\Tarnwick\\tarnwick.ini."),
      QStringLiteral("Cannot create file Z:/srv/Statics0.mul."),
  };
  for (const QString& text : texts) {
    for (int width = 60; width <= 400; width += 3) {
      SCOPED_TRACE(text.toStdString() + " at " + std::to_string(width));
      const QStringList lines = ErrorBox::LinesAt(text, QApplication::font(), width);
      EXPECT_EQ(lines.join(QString()), text);
      for (const QString& line : lines) EXPECT_FALSE(line.trimmed().endsWith(QLatin1Char(':')));
    }
  }
}

}  // namespace
