// What assistive technology reads of the window, through Qt's accessibility interfaces: the
// fields named by their labels, the gauge a progress bar with its value, the window a frame.

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <utility>
#include <vector>

#include "PathField.h"
#include "ProgressGauge.h"
#include "StaticsIndexEntry.h"
#include "WindowTest.h"
#include "support/RunFixture.h"

namespace {

using AccessibilityTest = WindowTest;

QAccessibleInterface* Interface(QObject* object) {
  return QAccessible::queryAccessibleInterface(object);
}

TEST_F(AccessibilityTest, EachFieldIsNamedByItsLabelAndSaysWhichFileItTakes) {
  ShowActive();
  struct Case {
    PathField* Field;
    QLabel* Label;
    const char* Name;
    const char* File;  // what its description names
  };
  const Case cases[] = {
      {form_.indexPathEdit, form_.indexPathLabel, "Staidx0.mul", "index file"},
      {form_.dataPathEdit, form_.dataPathLabel, "Statics0.mul", "data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QAccessibleInterface* field = Interface(c.Field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    // Not the group's title "Files", which is what an untied field would be called.
    EXPECT_EQ(field->text(QAccessible::Name), QString::fromLatin1(c.Name));
    EXPECT_TRUE(field->text(QAccessible::Description).contains(QLatin1String(c.File)))
        << field->text(QAccessible::Description).toStdString();
    // The label is the field's label, so that a reader can go from one to the other.
    // (Qt adds the group around it after it.)
    const auto labels = field->relations(QAccessible::Label);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front().first->object(), c.Label);
  }
}

TEST_F(AccessibilityTest, TheWindowIsAFrameNamedByItsCaption) {
  ShowActive();
  QAccessibleInterface* window = Interface(&form_);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Tarnwick V1.00.01"));
  // The controls are found under it.
  EXPECT_GE(window->childCount(), 1);
}

// What the gauge tells: its role, its value through the value interface, its percentage as text.
struct GaugeReading {
  QAccessible::Role Role;
  int Value, Minimum, Maximum;
  QString Text;
};

GaugeReading Read(ProgressGauge* gauge) {
  QAccessibleInterface* accessible = Interface(gauge);
  QAccessibleValueInterface* value = accessible->valueInterface();
  if (value == nullptr)
    return {accessible->role(), -1, -1, -1, accessible->text(QAccessible::Value)};
  return {accessible->role(), value->currentValue().toInt(), value->minimumValue().toInt(),
          value->maximumValue().toInt(), accessible->text(QAccessible::Value)};
}

// The first position of a run at which the gauge shows percent.
int FirstPositionShowing(int percent) {
  return static_cast<int>((int64_t{percent} * kEntryCount + 99) / 100);
}

// The value changes a reader is told of, with what it then reads.
std::vector<std::pair<int, QString>>* recordedChanges = nullptr;

void RecordValueChange(QAccessibleEvent* event) {
  if (recordedChanges == nullptr || event->type() != QAccessible::ValueChanged) return;
  const auto* change = static_cast<QAccessibleValueChangeEvent*>(event);
  recordedChanges->emplace_back(change->value().toInt(),
                                event->accessibleInterface()->text(QAccessible::Value));
}

TEST_F(AccessibilityTest, TheGaugeIsAProgressBarWhoseValueAndPercentageFollowARun) {
  const PairFixture pair = SmallPair();
  WriteBytes(dir_.File("Statics0.mul"), pair.Data);
  WriteBytes(dir_.File("Staidx0.mul"), pair.Index);
  ShowActive();
  ProgressGauge* gauge = form_.progressGauge;
  GaugeReading before = Read(gauge);
  EXPECT_EQ(before.Role, QAccessible::ProgressBar);
  EXPECT_EQ(before.Value, 0);
  EXPECT_EQ(before.Minimum, 0);
  EXPECT_EQ(before.Maximum, 100);
  EXPECT_EQ(before.Text, QStringLiteral("0%"));

  form_.dataPathEdit->setText(QString::fromStdString(dir_.File("Statics0.mul")));
  form_.indexPathEdit->setText(QString::fromStdString(dir_.File("Staidx0.mul")));
  std::vector<QString> atPaints;  // what a reader finds each time the gauge is painted
  const EventHook paints(gauge, QEvent::Paint, [&] {
    const GaugeReading now = Read(gauge);
    atPaints.push_back(QString::number(now.Value) + QLatin1Char(' ') + now.Text);
  });
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);

  // During the run: at each redraw, the position that shows the new percentage, and that.
  ASSERT_EQ(atPaints.size(), 100u);
  for (int percent = 1; percent <= 100; ++percent) {
    EXPECT_EQ(atPaints[percent - 1], QString::number(FirstPositionShowing(percent)) +
                                         QLatin1Char(' ') + QString::number(percent) +
                                         QLatin1Char('%'));
  }
  const GaugeReading after = Read(gauge);
  EXPECT_EQ(after.Value, static_cast<int>(kEntryCount));
  EXPECT_EQ(after.Minimum, 0);
  EXPECT_EQ(after.Maximum, static_cast<int>(kEntryCount));
  EXPECT_EQ(after.Text, QStringLiteral("100%"));
}

// Qt passes a change on only while a reader listens: on a display whose accessibility bus is
// up and enabled (with-reader.sh, see CMakeLists.txt). Told once per whole percent, as the gauge
// redraws, with the position and the percentage.
TEST_F(AccessibilityTest, WithAReaderTheGaugeAnnouncesEachPercent) {
  if (!qEnvironmentVariableIsSet("TARNWICK_READER_BUS")) GTEST_SKIP() << "no reader listens";
  const PairFixture pair = SmallPair();
  WriteBytes(dir_.File("Statics0.mul"), pair.Data);
  WriteBytes(dir_.File("Staidx0.mul"), pair.Index);
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  // Qt connects to the bus in the background.
  ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000));
  form_.dataPathEdit->setText(QString::fromStdString(dir_.File("Statics0.mul")));
  form_.indexPathEdit->setText(QString::fromStdString(dir_.File("Staidx0.mul")));
  std::vector<std::pair<int, QString>> changes;
  recordedChanges = &changes;
  const QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(RecordValueChange);
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  QAccessible::installUpdateHandler(previous);
  recordedChanges = nullptr;

  ASSERT_EQ(changes.size(), 100u);
  for (int percent = 1; percent <= 100; ++percent) {
    const auto& [value, text] = changes[percent - 1];
    EXPECT_EQ(value, FirstPositionShowing(percent)) << percent;
    EXPECT_EQ(text, QString::number(percent) + QLatin1Char('%'));
  }
}

}  // namespace
