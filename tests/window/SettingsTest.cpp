// The two fields and the settings file: loaded at the first activation only, saved on every
// change.

#include <QApplication>
#include <QTest>

#include "PathField.h"
#include "WindowTest.h"

namespace {

using SettingsTest = WindowTest;

TEST_F(SettingsTest, FirstActivationLoadsBothFieldsAndWritesThemBackUnchanged) {
  SettingsFile settings;
  settings.SavePath("Statics0", "/srv/game/Statics0.mul");
  settings.SavePath("Staidx0", "/srv/game/Staidx0.mul");
  const std::string before = Ini();

  // The data field is loaded and saved before the index key is read.
  std::string indexKeyWhenDataChanged = "unset";
  QObject::connect(form_.dataPathEdit, &QLineEdit::textChanged,
                   [&] { indexKeyWhenDataChanged = SettingsFile().LoadPath("Staidx0"); });
  ShowActive();

  EXPECT_EQ(form_.dataPathEdit->text(), QStringLiteral("/srv/game/Statics0.mul"));
  EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("/srv/game/Staidx0.mul"));
  EXPECT_EQ(indexKeyWhenDataChanged, "/srv/game/Staidx0.mul");
  EXPECT_EQ(Ini(), before);
}

TEST_F(SettingsTest, LaterActivationsLoadNothing) {
  SettingsFile().SavePath("Statics0", "first");
  int activations = 0;
  EventHook hook(&form_, QEvent::WindowActivate, [&] { ++activations; });
  ShowActive();
  ASSERT_EQ(form_.dataPathEdit->text(), QStringLiteral("first"));

  // Another program changes the file, and the user switches to another window and back.
  SettingsFile().SavePath("Statics0", "changed elsewhere");
  SettingsFile().SavePath("Staidx0", "also elsewhere");
  const std::string changed = Ini();
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  form_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));

  EXPECT_EQ(activations, 2);
  EXPECT_EQ(form_.dataPathEdit->text(), QStringLiteral("first"));
  EXPECT_EQ(form_.indexPathEdit->text(), QString());
  EXPECT_EQ(Ini(), changed);
}

TEST_F(SettingsTest, NoSettingsFileLeavesFieldsEmptyAndCreatesNone) {
  ShowActive();
  EXPECT_EQ(form_.dataPathEdit->text(), QString());
  EXPECT_EQ(form_.indexPathEdit->text(), QString());
  EXPECT_FALSE(PathExists(dir_.File("tarnwick.ini")));
}

TEST_F(SettingsTest, EveryKeystrokeSavesItsFieldAtOnce) {
  ShowActive();
  form_.dataPathEdit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_.dataPathEdit, Qt::Key_A);
  EXPECT_EQ(SettingsFile().LoadPath("Statics0"), "a");
  QTest::keyClick(form_.dataPathEdit, Qt::Key_B);
  EXPECT_EQ(SettingsFile().LoadPath("Statics0"), "ab");
  EXPECT_EQ(SettingsFile().LoadPath("Staidx0"), "");

  form_.indexPathEdit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_.indexPathEdit, Qt::Key_X);
  EXPECT_EQ(SettingsFile().LoadPath("Staidx0"), "x");
  // Clearing a field keeps its key, with an empty value.
  QTest::keyClick(form_.indexPathEdit, Qt::Key_Backspace);
  EXPECT_EQ(SettingsFile().LoadPath("Staidx0"), "");
  EXPECT_NE(Ini().find("Staidx0="), std::string::npos);
  EXPECT_EQ(SettingsFile().LoadPath("Statics0"), "ab");
}

}  // namespace
