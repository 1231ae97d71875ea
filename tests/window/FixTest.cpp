// "Fix": the run with the window as observer, its gauge and status line, and a failing run.

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <algorithm>
#include <numeric>

#include "ErrorText.h"
#include "StaticsIndexEntry.h"
#include "TCGauge.h"
#include "TEdit.h"
#include "WindowTest.h"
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

struct FailCase {
  const char* name;
  const char* data;
  const char* index;
  const char* extraFile;  // a copy of the data file, made before the failing run
  const char* message;    // as raised, before the final-period rule
};

const FailCase kFailCases[] = {
    {"PathTooShort", "ab", "Staidx0.mul", "ab", "Range check error"},
    {"SameFileTwiceEndsInParenthesis", "Statics0 (copy)", "Statics0 (copy)", "Statics0 (copy)",
     "Cannot open file Statics0 (copy)"},
    {"WorkPathIsTheInput", "Statics0.org", "Staidx0.mul", "Statics0.org",
     "Cannot create file Statics0.org"},
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FailingFixTest : public FixTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailingFixTest, ShowsTheErrorAndLeavesStatusAndGaugeAsTheyWere) {
  const FailCase& c = GetParam();
  WritePair(SmallPair());
  ShowActive();
  SetPaths("Statics0.mul", "Staidx0.mul");
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  ASSERT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  // A copy of the data file the index now describes, made after the run, which leaves no
  // file ending in "org" behind.
  WriteBytes(dir_.File(c.extraFile), ReadBytes(dir_.File("Statics0.mul")));

  SetPaths(c.data, c.index);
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

  ASSERT_EQ(closer.boxes.size(), 1u);
  const ShownBox& box = closer.boxes[0];
  EXPECT_EQ(box.title, QStringLiteral("Tarnwick"));
  EXPECT_EQ(box.text, QString::fromStdString(MessageForDisplay(c.message)));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_EQ(box.buttonCount, 1);
  // A failed run gives the usual cursor back before the box opens.
  EXPECT_EQ(cursorAtBox, -1);
  EXPECT_EQ(CursorShape(), -1);

  EXPECT_EQ(form_.statusBar->currentMessage(), kPleaseWait);
  EXPECT_EQ(form_.progressGauge->Progress(), static_cast<int>(kEntryCount));
  EXPECT_EQ(form_.progressGauge->PercentDone(), 100);
  // Painted, if at all, only where the box uncovered it: still at 100%.
  EXPECT_EQ(std::count(gaugePaints.begin(), gaugePaints.end(), 100),
            static_cast<std::ptrdiff_t>(gaugePaints.size()));
  EXPECT_EQ(form_.dataPathEdit->text(), QString::fromUtf8(c.data));
  // The window is active again, with the focus where it was.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_EQ(QApplication::focusWidget(), form_.fixButton);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailingFixTest, ::testing::ValuesIn(kFailCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
