// The error box for a settings file that cannot be written, also in the middle of the load.

#include <sys/stat.h>

#include <QApplication>
#include <QTest>

#include "WindowTest.h"
#include "platform/forms/TEdit.h"

namespace {

using ErrorBoxTest = WindowTest;

const QString kUnableToWrite = QStringLiteral("Unable to write to ./tarnwick.ini.");

TEST_F(ErrorBoxTest, FailingSavesDuringTheLoadEachShowABoxAndTheLoadGoesOn) {
  SettingsFile settings;
  settings.SavePath("Statics0", "/srv/Statics0.mul");
  settings.SavePath("Staidx0", "/srv/Staidx0.mul");
  ASSERT_EQ(::chmod(dir_.File("tarnwick.ini").c_str(), 0444), 0);
  const std::string before = Ini();

  // Which fields were loaded when each box was open.
  std::vector<std::pair<QString, QString>> fieldsAtBox;
  BoxCloser closer([&] { fieldsAtBox.emplace_back(form_.Edit1->text(), form_.Edit2->text()); });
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
  EXPECT_EQ(form_.Edit1->text(), QStringLiteral("/srv/Statics0.mul"));
  EXPECT_EQ(form_.Edit2->text(), QStringLiteral("/srv/Staidx0.mul"));
  EXPECT_EQ(Ini(), before);

  // Every further change fails again, once; the field keeps its new text.
  form_.Edit1->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_.Edit1, Qt::Key_X);
  ASSERT_EQ(closer.boxes.size(), 3u);
  EXPECT_EQ(closer.boxes[2].text, kUnableToWrite);
  EXPECT_EQ(form_.Edit1->text(), QStringLiteral("/srv/Statics0.mulx"));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_EQ(QApplication::focusWidget(), form_.Edit1);
  EXPECT_EQ(Ini(), before);
}

}  // namespace
