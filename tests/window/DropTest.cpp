// Files dropped onto the two fields from a file manager: the path replaces the text and is
// saved like typing; every other drop is an ordinary text drop.

#include <sys/stat.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QUrl>
#include <optional>

#include "PathField.h"
#include "WindowTest.h"
#include "support/TestPlatform.h"

namespace {

// Plays drags from a file manager by sending enter, move and drop events straight to a path field,
// then checks the answers, the field's text and the settings file. A Drop says what the source
// offers, DropOnto turns it into events and returns an Answer, and the two table tests run their
// cases on both fields. The fields and the settings file keep their state from one case to the
// next, so each pass sets both again before it drops.
struct Drop {
  QStringList Urls;                            // text/uri-list, empty for none
  std::optional<QString> Text = std::nullopt;  // text/plain
  Qt::DropActions Actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
};

// When the enter is refused no drop is sent, so DropAccepted stays false and Action stays
// Qt::IgnoreAction.
struct Answer {
  bool EnterAccepted;
  bool DropAccepted;
  Qt::DropAction Action;
};

// Drags payload onto the field and drops it near its right end, after the text, then lets
// the deferred change run.
Answer DropOnto(PathField* field, const Drop& drop) {
  // The events keep only a pointer to the payload, so it has to outlive all three of them.
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& url : drop.Urls) urls.push_back(QUrl(url));
  // An empty list is not set at all, so the payload has no text/uri-list entry; a missing Text is
  // left out in the same way.
  if (!urls.isEmpty()) mime.setUrls(urls);
  if (drop.Text) mime.setText(*drop.Text);
  // A text drop inserts at the character under the pointer. This far right, "/srv/typed.mul"
  // dropped on "old" gives "old/srv/typed.mul".
  const QPointF at(field->width() - 4, field->height() / 2);

  QDragEnterEvent enter(at.toPoint(), drop.Actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &enter);
  QDragMoveEvent move(at.toPoint(), drop.Actions, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(field, &move);
  Answer answer{enter.isAccepted(), false, Qt::IgnoreAction};
  // Qt gives a drop only to a widget that accepted the drag, so a refused enter ends the sequence
  // here.
  if (enter.isAccepted()) {
    QDropEvent dropEvent(at, drop.Actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &dropEvent);
    answer.DropAccepted = dropEvent.isAccepted();
    answer.Action = dropEvent.dropAction();
  }
  QCoreApplication::processEvents();
  return answer;
}

std::string BytesFromQString(const QString& text) { return text.toLocal8Bit().toStdString(); }

class DropTest : public WindowTest {
 protected:
  void SetUp() override { ShowActive(); }

  // OtherKey is the settings key of the field that is not dropped on; its saved value must survive
  // the drop.
  struct Field {
    const char* Key;
    PathField* Edit;
    const char* OtherKey;
  };
  std::vector<Field> Fields() {
    return {{"Statics0", form_.dataPathEdit, "Staidx0"},
            {"Staidx0", form_.indexPathEdit, "Statics0"}};
  }
};

// Not empty, so that replacing and inserting give different results: "/srv/a.mul" against
// "old/srv/a.mul".
const QString kOld = QStringLiteral("old");

TEST_F(DropTest, OneLocalFileReplacesTheTextWithItsPathAndSavesIt) {
  SKIP_ON_WINDOWS("it drops file URLs of POSIX paths; a drop there gives a drive path");
  struct Case {
    const char* Name;
    Drop Dropped;
    QString Path;
    Qt::DropAction Action;
  };
  // Percent escapes are decoded once: "100%25%20done" becomes "100% done".
  const std::vector<Case> cases = {
      {"one local file",
       {{"file:///srv/game/Statics0.mul"}},
       "/srv/game/Statics0.mul",
       Qt::CopyAction},
      // File managers also offer the URL as text; the path wins.
      {"spaces and percent escapes",
       {{"file:///srv/my%20game/100%25%20done/Staidx0.mul"},
        "file:///srv/my%20game/100%25%20done/Staidx0.mul"},
       "/srv/my game/100% done/Staidx0.mul",
       Qt::CopyAction},
      {"localhost",
       {{"file://localhost/srv/game/Staidx0.mul"}},
       "/srv/game/Staidx0.mul",
       Qt::CopyAction},
      // Never a move: the file manager could delete the file after it.
      {"only move or link offered",
       {{"file:///srv/Statics0.mul"}, std::nullopt, Qt::MoveAction | Qt::LinkAction},
       "/srv/Statics0.mul",
       Qt::LinkAction},
  };
  for (const Field& field : Fields()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(field.Key) + ": " + c.Name);
      field.Edit->setText(kOld);
      // Written straight to the settings, not through the other field, so a drop that saved under
      // the wrong key would overwrite "other".
      SettingsFile().SavePath(field.OtherKey, "other");
      int changes = 0;
      // Connected after setText, so the reset is not counted, and disconnected within the same
      // pass because the lambda refers to this pass's counter.
      const QMetaObject::Connection counting =
          QObject::connect(field.Edit, &QLineEdit::textChanged, [&] { ++changes; });

      const Answer answer = DropOnto(field.Edit, c.Dropped);
      QObject::disconnect(counting);

      EXPECT_TRUE(answer.EnterAccepted);
      EXPECT_TRUE(answer.DropAccepted);
      EXPECT_EQ(answer.Action, c.Action);
      EXPECT_EQ(field.Edit->text(), c.Path);
      // Clearing the field and then inserting the path would count two changes.
      EXPECT_EQ(changes, 1);
      EXPECT_EQ(SettingsFile().LoadPath(field.Key), BytesFromQString(c.Path));
      EXPECT_EQ(SettingsFile().LoadPath(field.OtherKey), "other");
    }
  }
}

TEST_F(DropTest, AnythingElseIsAnOrdinaryTextDrop) {
  struct Case {
    const char* Name;
    Drop Dropped;
    QString Text;  // the field's text afterwards
  };
  const QString remote = QStringLiteral("https://example.invalid/Statics0.mul");
  const QString otherHost = QStringLiteral("file://fileserver/srv/Statics0.mul");
  const std::vector<Case> cases = {
      {"plain text", {{}, "/srv/typed.mul"}, kOld + "/srv/typed.mul"},
      {"a remote URL with its text", {{remote}, remote}, kOld + remote},
      {"a file on another host", {{otherHost}, otherHost}, kOld + otherHost},
      {"several files",
       {{"file:///srv/a.mul", "file:///srv/b.mul"}, "/srv/a.mul /srv/b.mul"},
       kOld + "/srv/a.mul /srv/b.mul"},
      // Without text there is nothing a text drop could insert: refused.
      {"a remote URL alone", {{remote}}, kOld},
      {"a relative file URL alone", {{"file:Statics0.mul"}}, kOld},
      {"a local file offered only to move",
       {{"file:///srv/Statics0.mul"}, {}, Qt::MoveAction},
       kOld},
  };
  for (const Field& field : Fields()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(field.Key) + ": " + c.Name);
      field.Edit->setText(kOld);
      SettingsFile().SavePath(field.OtherKey, "other");

      const Answer answer = DropOnto(field.Edit, c.Dropped);

      // An expected text of "old" doubles as the mark of a refused drag. "a remote URL alone"
      // expects EnterAccepted to be false, "plain text" expects true.
      EXPECT_EQ(answer.EnterAccepted, c.Text != kOld);
      EXPECT_EQ(field.Edit->text(), c.Text);
      // After a refused drag the key still holds "old", saved by the setText above.
      EXPECT_EQ(SettingsFile().LoadPath(field.Key), BytesFromQString(c.Text));
      EXPECT_EQ(SettingsFile().LoadPath(field.OtherKey), "other");
    }
  }
}

TEST_F(DropTest, DroppingTheShownPathAgainIsNoChange) {
  form_.dataPathEdit->setText(QStringLiteral("/srv/Statics0.mul"));
  int changes = 0;
  QObject::connect(form_.dataPathEdit, &QLineEdit::textChanged, [&] { ++changes; });
  DropOnto(form_.dataPathEdit, {{"file:///srv/Statics0.mul"}});
  // The text would be the same either way, so only the signal count can show a needless change.
  EXPECT_EQ(changes, 0);
}

TEST_F(DropTest, UndoBringsBackTheTextBeforeTheDropAndSavesIt) {
  SKIP_ON_WINDOWS("it drops file URLs of POSIX paths; a drop there gives a drive path");
  // setText clears the undo history, which leaves the drop as the one step for Ctrl+Z to take
  // back.
  form_.indexPathEdit->setText(kOld);
  DropOnto(form_.indexPathEdit, {{"file:///srv/Staidx0.mul"}});
  ASSERT_EQ(form_.indexPathEdit->text(), QStringLiteral("/srv/Staidx0.mul"));
  form_.indexPathEdit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form_.indexPathEdit, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(form_.indexPathEdit->text(), kOld);
  EXPECT_EQ(SettingsFile().LoadPath("Staidx0"), "old");
}

// The first failing save shows the box; the second, of the same cause, the status line only.
TEST_F(DropTest, AFailingSaveShowsTheErrorBoxAndTheFieldKeepsThePath) {
  SKIP_ON_WINDOWS("it drops file URLs of POSIX paths; a drop there gives a drive path");
  // Done while the file is still writable: this creates the settings file that chmod needs and
  // leaves "old" in it.
  for (const Field& field : Fields()) field.Edit->setText(kOld);
  ASSERT_EQ(::chmod(dir_.File("tarnwick.ini").c_str(), 0444), 0);
  const std::string before = Ini();
  // One closer serves both fields, so Boxes adds up over the loop.
  BoxCloser closer;

  for (const Field& field : Fields()) {
    SCOPED_TRACE(field.Key);
    DropOnto(field.Edit, {{"file:///srv/dropped.mul"}});
    // The result is dropped because the size check after the loop reports a missing box. For the
    // second field the list is already filled and the wait returns at once.
    static_cast<void>(QTest::qWaitFor([&] { return !closer.Boxes.empty(); }));
    EXPECT_EQ(field.Edit->text(), QStringLiteral("/srv/dropped.mul"));
    EXPECT_TRUE(form_.statusBar->currentMessage().startsWith(
        QStringLiteral("Unable to write to ./tarnwick.ini. The settings file is /")));
  }
  ASSERT_EQ(closer.Boxes.size(), 1u);
  // The status line now holds the second field's failure, which matches the first field's box
  // because the cause is the same.
  EXPECT_EQ(closer.Boxes[0].Text, form_.statusBar->currentMessage());
  EXPECT_EQ(Ini(), before);
}

}  // namespace
