// "Fix": the run with the window as observer, its gauge and status line, and a failing run.

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <numeric>

#include "Env.h"
#include "ErrorText.h"
#include "Exception.h"
#include "PathField.h"
#include "ProgressGauge.h"
#include "Restructure.h"
#include "StaticsIndexEntry.h"
#include "WindowTest.h"
#include "support/FaultInjectionEnv.h"
#include "support/RunFixture.h"

namespace {

const QString kPleaseWait = QStringLiteral("Restructure..... please wait.");

// Records what the gauge and the status line show each time they are painted.
class FixTest : public WindowTest {
 protected:
  void WritePair(const PairFixture& pair) {
    WriteBytes(dir_.File("Statics0.mul"), pair.Data);
    WriteBytes(dir_.File("Staidx0.mul"), pair.Index);
  }
  void SetPaths(const QString& data, const QString& index) {
    form_.dataPathEdit->setText(data);
    form_.indexPathEdit->setText(index);
  }
  // Clears the records once every pending paint is done.
  void ClearPaints() {
    QCoreApplication::processEvents();
    gaugePaints.clear();
    cursorsAtPaint.clear();
    statusPaints.clear();
  }

  // The cursor shape over the program's windows, at each gauge paint; -1 for the usual one.
  static int CursorShape() {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? cursor->shape() : -1;
  }

  std::vector<int> gaugePaints;
  std::vector<int> cursorsAtPaint;
  std::vector<QString> statusPaints;
  EventHook gaugeHook_{form_.progressGauge, QEvent::Paint, [this] {
                         gaugePaints.push_back(form_.progressGauge->PercentDone());
                         cursorsAtPaint.push_back(CursorShape());
                       }};
  EventHook statusHook_{form_.statusBar, QEvent::Paint,
                        [this] { statusPaints.push_back(form_.statusBar->currentMessage()); }};
};

std::vector<int> Percents(int from, int to) {
  std::vector<int> percents(to - from + 1);
  std::iota(percents.begin(), percents.end(), from);
  return percents;
}

TEST_F(FixTest, RunsOnBothFieldsAndPaintsEveryPercentAndEachStatusAsItComes) {
  const PairFixture pair = SmallPair();
  WritePair(pair);
  ShowActive();
  SetPaths(QString::fromStdString(dir_.File("Statics0.mul")),
           QString::fromStdString(dir_.File("Staidx0.mul")));
  ClearPaints();

  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  EXPECT_EQ(form_.progressGauge->MaxValue(), static_cast<int>(kEntryCount));
  EXPECT_EQ(form_.progressGauge->Progress(), static_cast<int>(kEntryCount));
  // Painted inside the run, while it held the thread: once per whole percent.
  EXPECT_EQ(gaugePaints, Percents(1, 100));
  // The wait cursor for the length of the run, and the usual one after it.
  EXPECT_EQ(cursorsAtPaint, std::vector<int>(100, Qt::WaitCursor));
  EXPECT_EQ(CursorShape(), -1);
  ASSERT_GE(statusPaints.size(), 2u);
  EXPECT_EQ(statusPaints[0], kPleaseWait);
  EXPECT_EQ(statusPaints[1], QStringLiteral("Ready"));
  // The data file came from dataPathEdit and the index from indexPathEdit.
  const NormalPair expected = ExpectedNormalForm(pair.Index, pair.Data);
  EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")), expected.Data);
  EXPECT_EQ(ReadBytes(dir_.File("Staidx0.mul")), expected.Index);

  // A second run, from the keyboard, starts again from 0%.
  ASSERT_EQ(QApplication::focusWidget(), form_.fixButton);
  ClearPaints();
  QTest::keyClick(form_.fixButton, Qt::Key_Return);
  EXPECT_EQ(gaugePaints, Percents(0, 100));
  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")), expected.Data);
}

// Between runs the window keeps what the last one left, a change of a field included; a new
// run starts with an empty status line, shows "Fix" disabled while it runs, and starts the
// gauge again where its copy starts: a missing input leaves the gauge where it was.
struct NextRunCase {
  const char* Name;
  const char* Data;  // typed into the data field after a first Fix
  QString Status;    // at the end of the second run
  std::vector<int> GaugePaints;
};

class NextRunTest : public FixTest, public ::testing::WithParamInterface<NextRunCase> {};

TEST_P(NextRunTest, StartsCleanAndShowsFixDisabledWhileItRuns) {
  const NextRunCase& c = GetParam();
  WritePair(SmallPair());
  ShowActive();
  SetPaths(QStringLiteral("Statics0.mul"), QStringLiteral("Staidx0.mul"));
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  ASSERT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  WritePair(SmallPair());

  form_.dataPathEdit->selectAll();
  QTest::keyClicks(form_.dataPathEdit, QString::fromUtf8(c.Data));
  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  EXPECT_EQ(form_.progressGauge->PercentDone(), 100);
  ClearPaints();
  std::vector<bool> enabledAtStatus;
  EventHook buttonAtStatus(form_.statusBar, QEvent::Paint,
                           [&] { enabledAtStatus.push_back(form_.fixButton->isEnabled()); });
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  ASSERT_GE(statusPaints.size(), 2u);
  EXPECT_EQ(statusPaints.front(), QString());
  EXPECT_EQ(statusPaints.back(), c.Status);
  EXPECT_EQ(form_.statusBar->currentMessage(), c.Status);
  EXPECT_EQ(enabledAtStatus, std::vector<bool>(enabledAtStatus.size(), false));
  EXPECT_EQ(gaugePaints, c.GaugePaints);
  EXPECT_TRUE(form_.fixButton->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), form_.fixButton);
}

INSTANTIATE_TEST_SUITE_P(Runs, NextRunTest,
                         ::testing::Values(NextRunCase{"AnotherFix", "Statics0.mul",
                                                       QStringLiteral("Ready"), Percents(0, 100)},
                                           NextRunCase{
                                               "AMissingInput",
                                               "Missing.mul",
                                               QStringLiteral("File : Missing.mul does not exist"),
                                               {}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A Fix that first finishes what an interrupted one left says so, and that line stays in the
// status line, after each later text, until the run has ended.
TEST_F(FixTest, TheLineOfARecoveryStaysUntilTheRunEnds) {
  const PairFixture pair = SmallPair();
  WritePair(pair);
  {
    // A run whose first write of the copy fails and whose clean-up cannot remove its work
    // file: its record names the file for the next Fix to remove.
    FaultInjectionEnv env(Env::Default());
    env.Inject(FaultOp::kWrite, 3);
    env.Inject(FaultOp::kDelete, 1);
    RecordingObserver observer;
    EXPECT_THROW(Restructure(StaticsPaths{dir_.File("Statics0.mul"), dir_.File("Staidx0.mul")},
                             observer, env),
                 Exception);
  }
  ShowActive();
  SetPaths(QStringLiteral("Statics0.mul"), QStringLiteral("Staidx0.mul"));
  ClearPaints();

  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  const QString found =
      QStringLiteral("Found an interrupted Fix of Statics0.mul and Staidx0.mul: ");
  const QString removed = QStringLiteral("; what was left of it was removed");
  const QString status = form_.statusBar->currentMessage();
  EXPECT_TRUE(status.startsWith(QStringLiteral("Ready. ") + found)) << status.toStdString();
  EXPECT_TRUE(status.endsWith(removed)) << status.toStdString();
  const QString line = status.mid(7);
  ASSERT_EQ(statusPaints.size(), 3u);
  EXPECT_EQ(statusPaints[0], line);
  EXPECT_EQ(statusPaints[1], kPleaseWait + QStringLiteral(" ") + line);
  EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")), ExpectedNormalForm(pair.Index, pair.Data).Data);
  EXPECT_FALSE(PathExists(dir_.File("Statics0.org")));

  // The run after it starts without it.
  WritePair(pair);
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
}

// The window as a user sees it after a Fix, saved as ARTIFACTS_DIR/window-<platform>.png: the
// pictures of the README are these (scripts/update-screenshots copies them into docs/).
TEST_F(FixTest, AfterAFixTheWindowShowsBothPathsReadyAndAFullGauge) {
  WritePair(SmallPair());
  ShowActive();
  SetPaths(QStringLiteral("Statics0.mul"), QStringLiteral("Staidx0.mul"));
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  ASSERT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));

  const QImage shot = form_.grab().toImage();
  ASSERT_EQ(shot.size(), form_.size());
  // The gauge's bar reaches across its whole inside: at its middle, left and right of the
  // percentage text, no pixel is the white of the empty part.
  const QRect gauge(form_.progressGauge->mapTo(&form_, QPoint(0, 0)), form_.progressGauge->size());
  const int middle = gauge.center().y();
  for (const int x : {gauge.left() + 4, gauge.left() + gauge.width() / 8,
                      gauge.right() - gauge.width() / 8, gauge.right() - 4}) {
    EXPECT_NE(shot.pixelColor(x, middle), QColor(Qt::white)) << "at x " << x;
  }
#ifdef _WIN32
  const char* platform = "windows";
#else
  const char* platform = "linux";
#endif
  std::filesystem::create_directories(ARTIFACTS_DIR);
  EXPECT_TRUE(
      shot.save(QString::fromStdString(std::string(ARTIFACTS_DIR "/window-") + platform + ".png")));
}

// Input that reaches the window during a run (the run holds the thread, so it waits in the
// queue): presses of Return and clicks on "Fix", typing and a paste into the fields. Named
// OnDisplay so that it runs under Xvfb as well as offscreen.
TEST_F(FixTest, OnDisplayInputQueuedDuringARunIsDiscarded) {
  WritePair(SmallPair());
  // Without a window manager the window is shown but never activated.
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  SetPaths(QString::fromStdString(dir_.File("Statics0.mul")),
           QString::fromStdString(dir_.File("Staidx0.mul")));
  const QString data = form_.dataPathEdit->text(), index = form_.indexPathEdit->text();
  const std::string ini = Ini();
  QApplication::clipboard()->setText(QStringLiteral("pasted"));
  ClearPaints();

  const auto post = [](QWidget* to, QEvent* event) { QCoreApplication::postEvent(to, event); };
  const auto key = [&](QWidget* to, Qt::Key k, Qt::KeyboardModifiers mods, const QString& text) {
    post(to, new QKeyEvent(QEvent::KeyPress, k, mods, text));
    post(to, new QKeyEvent(QEvent::KeyRelease, k, mods, text));
  };
  bool queued = false;
  EventHook duringRun(form_.progressGauge, QEvent::Paint, [&] {
    if (queued) return;
    queued = true;
    for (int i = 0; i < 3; ++i) key(form_.fixButton, Qt::Key_Return, Qt::NoModifier, "\r");
    const QPointF centre = form_.fixButton->rect().center();
    const QPointF global = form_.fixButton->mapToGlobal(centre);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      post(form_.fixButton,
           new QMouseEvent(type, centre, global, Qt::LeftButton,
                           type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                           Qt::NoModifier));
    }
    key(form_.dataPathEdit, Qt::Key_X, Qt::NoModifier, "x");
    key(form_.indexPathEdit, Qt::Key_V, Qt::ControlModifier, "");
  });

  QTest::keyClick(form_.fixButton, Qt::Key_Return);
  QCoreApplication::processEvents();

  ASSERT_TRUE(queued);
  // One run: the status line went through "please wait" once.
  EXPECT_EQ(std::count(statusPaints.begin(), statusPaints.end(), kPleaseWait), 1);
  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  EXPECT_EQ(form_.dataPathEdit->text(), data);
  EXPECT_EQ(form_.indexPathEdit->text(), index);
  EXPECT_EQ(Ini(), ini);

  // Input that comes after the run reaches the window as usual.
  QTest::keyClick(form_.dataPathEdit, Qt::Key_Y);
  EXPECT_EQ(form_.dataPathEdit->text(), data + "y");
}

// A modal box that something handled during a run opens (as a failed load of the settings
// does) is the one window that takes input then: its keys reach it, or the window would hang
// with the box open. A box that never takes its key is closed by a guard, long after the key
// should have done it, so that the test fails rather than hangs.
TEST_F(FixTest, OnDisplayABoxOpenedDuringARunTakesItsKeys) {
  WritePair(SmallPair());
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  SetPaths(QString::fromStdString(dir_.File("Statics0.mul")),
           QString::fromStdString(dir_.File("Staidx0.mul")));
  bool opened = false, guardClosedIt = false;
  int answer = -1;
  EventHook duringRun(form_.progressGauge, QEvent::Paint, [&] {
    if (opened) return;
    opened = true;
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tarnwick"), QStringLiteral("A box"),
                    QMessageBox::Ok, &form_);
    // Return and Escape, as the window system queues the user's keys for the box.
    QTimer::singleShot(0, &box, [&box] {
      for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        QCoreApplication::postEvent(box.button(QMessageBox::Ok),
                                    new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
        QCoreApplication::postEvent(box.button(QMessageBox::Ok),
                                    new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
      }
    });
    QTimer::singleShot(20000, &box, [&] {
      guardClosedIt = true;
      box.done(QMessageBox::Cancel);
    });
    answer = box.exec();
  });

  QTest::keyClick(form_.fixButton, Qt::Key_Return);
  QCoreApplication::processEvents();

  ASSERT_TRUE(opened);
  EXPECT_FALSE(guardClosedIt);
  EXPECT_EQ(answer, QMessageBox::Ok);
  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
}

// A request to close the window that comes during a run is no input to drop: the window
// closes, once the run has ended.
TEST_F(FixTest, OnDisplayClosingDuringARunWaitsForItsEnd) {
  WritePair(SmallPair());
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  SetPaths(QString::fromStdString(dir_.File("Statics0.mul")),
           QString::fromStdString(dir_.File("Staidx0.mul")));
  // Closing the last window would end a running event loop: none here, and none wanted.
  QApplication::setQuitOnLastWindowClosed(false);
  bool visibleAtEnd = false;
  bool closeQueued = false;
  EventHook duringRun(form_.progressGauge, QEvent::Paint, [&] {
    if (closeQueued) return;
    closeQueued = true;
    // As the window system delivers a click on the close box: to the window.
    QCoreApplication::postEvent(form_.windowHandle(), new QCloseEvent);
  });
  EventHook atReady(form_.statusBar, QEvent::Paint, [&] {
    if (form_.statusBar->currentMessage() == QStringLiteral("Ready")) {
      visibleAtEnd = form_.isVisible();
    }
  });

  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  QApplication::setQuitOnLastWindowClosed(true);
  ASSERT_TRUE(closeQueued);
  EXPECT_TRUE(visibleAtEnd);  // the run ended with the window open
  EXPECT_FALSE(form_.isVisible());
  const NormalPair expected = ExpectedNormalForm(SmallPair().Index, SmallPair().Data);
  EXPECT_EQ(ReadBytes(dir_.File("Statics0.mul")), expected.Data);
}

struct FailCase {
  const char* Name;
  const char* Data;
  const char* Index;
  const char* ExtraFile;            // a copy of the data file, made before the failing run
  const char* Message;              // as raised, before the final-period rule
  const char* Status;               // what the status line shows once the box is closed
  const char* Directory = nullptr;  // made before the failing run
  const char* EmptyFile = nullptr;  // an empty file made before the failing run
};

const FailCase kFailCases[] = {
    {"PathTooShort", "ab", "Staidx0.mul", "ab", "Range check error", "Range check error."},
    // A message that ends in the data path, which ends in ")": no period is added.
    {"PastTheEndOfAPathEndingInParenthesis", "Statics0 (copy)", "Staidx0.mul", nullptr,
     "Entry 0 of Staidx0.mul points past the end of Statics0 (copy)",
     "Entry 0 of Staidx0.mul points past the end of Statics0 (copy)", nullptr, "Statics0 (copy)"},
    {"WorkPathIsTheInput", "Statics0.org", "Staidx0.mul", "Statics0.org",
     "Cannot create file Statics0.org", "Cannot create file Statics0.org."},
    // A message of two sentences: the status line keeps the first.
    {"DirectoryUnderAWorkName", "Statics0.mul", "Staidx0.mul", nullptr,
     "Cannot create file Staidx0.org.\nA file of that name is in the way; move it elsewhere and "
     "try again",
     "Cannot create file Staidx0.org.", "Staidx0.org"},
    // The index's path in the data field and the other way round: the box says which field
    // takes which file, the status line keeps the refusal.
    {"SwappedFields", "Staidx0.mul", "Statics0.mul", nullptr,
     "Index file Statics0.mul holds 61 entries, not 393216; to restructure a map of that size, "
     "run tarnwick-cli --entries 61.\nThe two paths look swapped: the Staidx0.mul field takes the "
     "index file, the Statics0.mul field the data file.",
     "Index file Statics0.mul holds 61 entries, not 393216; to restructure a map of that size, "
     "run tarnwick-cli --entries 61."},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.Name; }

class FailingFixTest : public FixTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailingFixTest, ShowsTheErrorAndItsFirstSentenceInTheStatusLine) {
  const FailCase& c = GetParam();
  WritePair(SmallPair());
  ShowActive();
  SetPaths("Statics0.mul", "Staidx0.mul");
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  ASSERT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  // A copy of the data file the index now describes, made after the run, which leaves no
  // file ending in "org" behind.
  if (c.ExtraFile) WriteBytes(dir_.File(c.ExtraFile), ReadBytes(dir_.File("Statics0.mul")));
  if (c.Directory) {
    ASSERT_TRUE(std::filesystem::create_directory(dir_.File(c.Directory)));
  }
  if (c.EmptyFile) WriteBytes(dir_.File(c.EmptyFile), "");
  // The pair as it was, so that the failing run has something to write: one in normal form
  // is read and not written.
  WritePair(SmallPair());

  SetPaths(c.Data, c.Index);
  ClearPaints();
  // While the box is open, a click on "Fix" and a key for the field reach nothing.
  const QPoint fix = form_.fixButton->mapTo(&form_, form_.fixButton->rect().center());
  int cursorAtBox = 0;
  BoxCloser closer([&] {
    cursorAtBox = CursorShape();
    QTest::mouseClick(form_.windowHandle(), Qt::LeftButton, {}, fix);
    QTest::keyClick(form_.windowHandle(), Qt::Key_Z);
  });
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  ASSERT_EQ(closer.Boxes.size(), 1u);
  const ShownBox& box = closer.Boxes[0];
  EXPECT_EQ(box.Title, QStringLiteral("Tarnwick"));
  EXPECT_EQ(box.Text, QString::fromStdString(MessageForDisplay(c.Message)));
  EXPECT_EQ(box.Icon, QMessageBox::Critical);
  EXPECT_EQ(box.ButtonCount, 1);
  // A failed run gives the usual cursor back before the box opens.
  EXPECT_EQ(cursorAtBox, -1);
  EXPECT_EQ(CursorShape(), -1);

  // The status line tells the failure, not a run that seems to go on; the gauge stays where
  // the last run left it.
  EXPECT_EQ(form_.statusBar->currentMessage(), QString::fromUtf8(c.Status));
  EXPECT_EQ(form_.progressGauge->Progress(), static_cast<int>(kEntryCount));
  EXPECT_EQ(form_.progressGauge->PercentDone(), 100);
  // Painted, if at all, only where the box uncovered it: still at 100%.
  EXPECT_EQ(std::count(gaugePaints.begin(), gaugePaints.end(), 100),
            static_cast<std::ptrdiff_t>(gaugePaints.size()));
  EXPECT_EQ(form_.dataPathEdit->text(), QString::fromUtf8(c.Data));
  // The window is active again, with the focus where it was.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_EQ(QApplication::focusWidget(), form_.fixButton);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailingFixTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
