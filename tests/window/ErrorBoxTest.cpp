// The error box for a settings file that cannot be written, also in the middle of the load.

#include <sys/stat.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>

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

TEST_F(ErrorBoxTest, FailingSavesDuringTheLoadEachShowABoxAndTheLoadGoesOn) {
  SettingsFile settings;
  settings.SavePath("Statics0", "/srv/Statics0.mul");
  settings.SavePath("Staidx0", "/srv/Staidx0.mul");
  ASSERT_EQ(::chmod(dir_.File("tarnwick.ini").c_str(), 0444), 0);
  const std::string before = Ini();

  // Which fields were loaded when each box was open.
  std::vector<std::pair<QString, QString>> fieldsAtBox;
  BoxCloser closer(
      [&] { fieldsAtBox.emplace_back(form_.dataPathEdit->text(), form_.indexPathEdit->text()); });
  ShowActive();
  // Closing a box activates the window again; that loads nothing more.
  QTest::qWait(50);

  ASSERT_EQ(closer.boxes.size(), 2u);
  for (const ShownBox& box : closer.boxes) {
    EXPECT_EQ(box.title, QStringLiteral("Tarnwick"));
    EXPECT_EQ(box.text, kUnableToWrite);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
  }
  ASSERT_EQ(fieldsAtBox.size(), 2u);
  EXPECT_EQ(fieldsAtBox[0].second, QString());
  EXPECT_EQ(fieldsAtBox[1].first, QStringLiteral("/srv/Statics0.mul"));
  EXPECT_EQ(form_.dataPathEdit->text(), QStringLiteral("/srv/Statics0.mul"));
  EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("/srv/Staidx0.mul"));
  EXPECT_EQ(Ini(), before);

  // Every further change fails again, once; the field keeps its new text.
  form_.dataPathEdit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_.dataPathEdit, Qt::Key_X);
  ASSERT_EQ(closer.boxes.size(), 3u);
  EXPECT_EQ(closer.boxes[2].text, kUnableToWrite);
  EXPECT_EQ(form_.dataPathEdit->text(), QStringLiteral("/srv/Statics0.mulx"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_EQ(QApplication::focusWidget(), form_.dataPathEdit);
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

  ASSERT_EQ(closer.boxes.size(), 1u);
  EXPECT_EQ(closer.boxes[0].transientParent, form_.windowHandle());
  EXPECT_EQ(sameIcon, true);
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

struct ForeignCase {
  const char* name;
  std::function<void()> raise;
  QString shown;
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
    SCOPED_TRACE(c.name);
    BoxCloser closer;
    bool after = false;
    Application::Dispatch([&] {
      c.raise();
      after = true;
    });
    ASSERT_EQ(closer.boxes.size(), 1u);
    EXPECT_EQ(closer.boxes[0].text, c.shown);
    EXPECT_EQ(closer.boxes[0].title, QStringLiteral("Tarnwick"));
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

  ASSERT_EQ(closer.boxes.size(), 1u);
  const ShownBox& box = closer.boxes[0];
  EXPECT_EQ(box.text, QString::fromStdString("Cannot open file " + path + "."));
  const QRect screen = form_.screen()->availableGeometry();
  EXPECT_LE(box.geometry.width(), screen.width());
  ASSERT_FALSE(box.textGeometry.isEmpty());
  const QFontMetrics metrics(form_.font());
  const int needed = metrics
                         .boundingRect(QRect(0, 0, box.textGeometry.width(), 1 << 20),
                                       Qt::TextWrapAnywhere, box.text)
                         .height();
  EXPECT_GE(box.textGeometry.height(), needed);
  EXPECT_GE(box.textGeometry.height(), 3 * metrics.height());
  EXPECT_LE(box.textGeometry.right(), box.geometry.width());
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
