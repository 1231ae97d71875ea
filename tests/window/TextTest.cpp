// What the fields, the status line and the settings file make of a path's bytes and of line
// breaks, and keys that type nothing.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "LosslessQString.h"
#include "PathField.h"
#include "WindowTest.h"
#include "support/RunFixture.h"
#include "support/TestPlatform.h"

namespace {

using namespace std::string_literals;

// One byte short of the 2,047 that a read keeps, so a two-byte character appended to it loses its
// second byte.
const std::string k2046(2046, 'p');

struct BytesCase {
  const char* Name;
  std::string Saved;   // the value in the settings file
  QString Shown;       // what the field shows
  std::string Loaded;  // the value after the load, written back
};

// A byte that is no part of valid UTF-8 is shown as the lone surrogate 0xDC00 plus its value: 0xFC
// becomes 0xDCFC, and turns back into 0xFC on saving. The cut 0xE2 0x82 gives two such characters,
// one for each byte.
const BytesCase kBytesCases[] = {
    {"Ascii", "/srv/Statics0.mul", QStringLiteral("/srv/Statics0.mul"), "/srv/Statics0.mul"},
    {"Utf8", "/srv/M\xC3\xBCll", QString::fromUtf8("/srv/M\xC3\xBCll"), "/srv/M\xC3\xBCll"},
    {"Windows1252", "C:\\M\xFCll", QStringLiteral("C:\\M") + QChar(0xDCFC) + QStringLiteral("ll"),
     "C:\\M\xFCll"},
    {"CutSequence", "/a\xE2\x82", QStringLiteral("/a") + QChar(0xDCE2) + QChar(0xDC82),
     "/a\xE2\x82"},
    // The read keeps 2,047 bytes, which here splits the last character; the cut is written back.
    {"CutAt2047", k2046 + "\xC3\xA9", QString(2046, QLatin1Char('p')) + QChar(0xDCC3),
     k2046 + "\xC3"},
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.Name; }

class FieldBytesTest : public WindowTest, public testing::WithParamInterface<BytesCase> {};

TEST_P(FieldBytesTest, TheLoadShowsEveryByteAndWritesItBackUnchanged) {
  const BytesCase& c = GetParam();
  // CRLF line ends and the same value under both keys: the last check then shows that the
  // write-back keeps the line ends and treats both fields alike.
  const std::string file = "[Custom]\r\nStatics0=" + c.Saved + "\r\nStaidx0=" + c.Saved + "\r\n";
  WriteBytes(dir_.File("tarnwick.ini"), file);

  ShowActive();

  EXPECT_EQ(form_.dataPathEdit->text(), c.Shown);
  EXPECT_EQ(form_.indexPathEdit->text(), c.Shown);
  EXPECT_EQ(BytesFromQString(form_.dataPathEdit->text()), c.Loaded);
  EXPECT_EQ(Ini(), "[Custom]\r\nStatics0=" + c.Loaded + "\r\nStaidx0=" + c.Loaded + "\r\n");
}

// GoogleTest allows only ASCII letters, digits and underscores in these names, and no name twice,
// which a new case must keep to.
INSTANTIATE_TEST_SUITE_P(Values, FieldBytesTest, testing::ValuesIn(kBytesCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// The status line and the run get the path's own bytes.
TEST_F(WindowTest, FixFindsAFileWhoseNameIsNotUtf8AndNamesAMissingOneByItsBytes) {
  SKIP_ON_WINDOWS("names there are UTF-16: a file name that is no UTF-8 exists on POSIX only");
  const std::string data = "Statics\xFC.mul", index = "Staidx\xFC.mul";
  const PairFixture pair = SmallPair();
  WriteBytes(dir_.File(data), pair.Data);
  WriteBytes(dir_.File(index), pair.Index);
  // The names carry no directory, so the Fix finds the pair only when relative names resolve to
  // the test's directory.
  WriteBytes(dir_.File("tarnwick.ini"), "[Custom]\nStatics0=" + data + "\nStaidx0=" + index + "\n");
  ShowActive();

  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  EXPECT_EQ(form_.statusBar->currentMessage(), QStringLiteral("Ready"));
  EXPECT_EQ(ReadBytes(dir_.File(index)), ExpectedNormalForm(pair.Index, pair.Data).Index);

  form_.indexPathEdit->setText(QStringFromBytes("gone\xFF.mul"));
  QTest::mouseClick(form_.fixButton, Qt::LeftButton);
  // 0xFF is never valid in UTF-8, so the message is compared as bytes after the reverse
  // conversion.
  EXPECT_EQ(BytesFromQString(form_.statusBar->currentMessage()),
            "File : gone\xFF.mul does not exist");
}

// What a field makes of text with line breaks, however it comes in.
struct LineCase {
  const char* Name;
  QString Payload;
  QString Inserted;
};

// A kept line break would split the saved value: "InjectedKey" would end the Staidx0 line after
// "xabc" and add a second Statics0 line. The first CR or LF ends the text, so "a\rb\nc" leaves
// "a".
const LineCase kLineCases[] = {
    {"TrailingLf", QStringLiteral("/srv/Staidx0.mul\n"), QStringLiteral("/srv/Staidx0.mul")},
    {"TrailingCrLf", QStringLiteral("/srv/Staidx0.mul\r\n"), QStringLiteral("/srv/Staidx0.mul")},
    {"InjectedKey", QStringLiteral("abc\nStatics0=INJECTED"), QStringLiteral("abc")},
    {"LoneCr", QStringLiteral("a\rb\nc"), QStringLiteral("a")},
    {"NoBreak", QStringLiteral("plain"), QStringLiteral("plain")},
};

enum class Way { kCtrlV, kShiftInsert, kContextMenu, kTextDrop };

const char* WayName(Way way) {
  switch (way) {
    case Way::kCtrlV:
      return "Ctrl+V";
    case Way::kShiftInsert:
      return "Shift+Insert";
    case Way::kContextMenu:
      return "context menu";
    case Way::kTextDrop:
      return "text drop";
  }
  // Reached only by a value outside the enumerators; without a default label the compiler can warn
  // when a new Way has no case.
  return "?";
}

// Brings payload into field the given way, at the end of its text.
void BringIn(PathField* field, Way way, const QString& payload) {
  field->setFocus(Qt::OtherFocusReason);
  // Moves the cursor without selecting, so the payload is added after the text instead of
  // replacing a selection.
  field->end(false);
  switch (way) {
    case Way::kCtrlV:
      QApplication::clipboard()->setText(payload);
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
      break;
    case Way::kShiftInsert:
      QApplication::clipboard()->setText(payload);
      QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
      break;
    case Way::kContextMenu: {
      QApplication::clipboard()->setText(payload);
      PasteThroughContextMenu(field);
      break;
    }
    case Way::kTextDrop: {
      QMimeData mime;
      mime.setText(payload);
      // Four pixels from the right edge, past the end of a short text, so the drop inserts at its
      // end. A text that fills the field would be split there.
      const QPoint at(field->width() - 4, field->height() / 2);
      // A drag reaches a widget as enter, move, drop; sending them straight to the field needs no
      // real drag. The events only point to mime, which must outlive them.
      QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(field, &enter);
      QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(field, &move);
      QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(field, &drop);
      EXPECT_TRUE(drop.isAccepted());
      break;
    }
  }
  QCoreApplication::processEvents();
}

TEST_F(WindowTest, APasteOrDropKeepsOnlyTheTextBeforeTheFirstLineBreak) {
  ShowActive();
  for (const Way way : {Way::kCtrlV, Way::kShiftInsert, Way::kContextMenu, Way::kTextDrop}) {
    for (const LineCase& c : kLineCases) {
      SCOPED_TRACE(std::string(WayName(way)) + ": " + c.Name);
      // The data field comes first because each change is saved at once: its key then heads the
      // new file, in the order checked below. Resetting both also undoes the previous round.
      form_.dataPathEdit->setText(QStringLiteral("/old/Statics0.mul"));
      form_.indexPathEdit->setText(QStringLiteral("x"));

      BringIn(form_.indexPathEdit, way, c.Payload);

      EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("x") + c.Inserted);
      const std::string eol = kNewFileLineEnd;
      // Comparing the whole file also catches an extra line: for "InjectedKey" the Staidx0 value
      // is "xabc" and Statics0 keeps its old path.
      EXPECT_EQ(Ini(), "[Custom]" + eol + "Statics0=/old/Statics0.mul" + eol +
                           "Staidx0=" + BytesFromQString(QStringLiteral("x") + c.Inserted) + eol);
    }
  }
}

// A file manager names a file with a line break in it by its path; the field keeps one line.
TEST_F(WindowTest, ADroppedPathKeepsItsFirstLineAndItsBytes) {
  SKIP_ON_WINDOWS("it drops file URLs of POSIX paths, with bytes that are no UTF-8");
  ShowActive();
  struct Case {
    const char* Url;
    std::string Path;
  };
  // %FC decodes to the single byte 0xFC and %0A to a line feed, so the second path ends before it.
  const Case cases[] = {
      {"file:///srv/M%FCll/Staidx0.mul", "/srv/M\xFCll/Staidx0.mul"},
      {"file:///srv/a%0Ab.mul", "/srv/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Url);
    QMimeData mime;
    mime.setUrls({QUrl(QString::fromLatin1(c.Url))});
    const QPoint at(5, 5);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.dataPathEdit, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.dataPathEdit, &drop);
    QCoreApplication::processEvents();
    // A dropped path replaces the whole text: the second round starts with the first path in the
    // field and expects "/srv/a" alone.
    EXPECT_EQ(BytesFromQString(form_.dataPathEdit->text()), c.Path);
    EXPECT_EQ(SettingsFile().LoadPath("Statics0"), c.Path);
  }
}

// With no menu, Alt with a letter that is no access key does nothing at all.
TEST_F(WindowTest, AltWithALetterTypesNothing) {
  ShowActive();
  for (PathField* field : {form_.dataPathEdit, form_.indexPathEdit}) {
    field->setFocus(Qt::OtherFocusReason);
    for (const Qt::Key key : {Qt::Key_A, Qt::Key_D, Qt::Key_X, Qt::Key_1}) {
      QTest::keyClick(field, key, Qt::AltModifier);
      QTest::keyClick(field, key, Qt::AltModifier | Qt::ShiftModifier);
    }
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(QApplication::focusWidget(), field);
  }
  // Every change of a field is saved at once and creates the file, so its absence also rules out
  // text typed and removed again.
  EXPECT_FALSE(PathExists(dir_.File("tarnwick.ini")));
  // Typing itself still works.
  QTest::keyClick(form_.indexPathEdit, Qt::Key_A);
  EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("a"));
}

}  // namespace

namespace {

// Only where the platform has a selection clipboard (X11): the window tests run there too,
// under Xvfb (see CMakeLists.txt).
TEST_F(WindowTest, OnDisplayAMiddleClickPasteKeepsTheFirstLine) {
  if (!QApplication::clipboard()->supportsSelection()) {
    GTEST_SKIP() << "no selection clipboard on " << QGuiApplication::platformName().toStdString();
  }
  form_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
  for (const LineCase& c : kLineCases) {
    SCOPED_TRACE(c.Name);
    form_.indexPathEdit->setText(QStringLiteral("x"));
    // X11 keeps this selection apart from the clipboard that Ctrl+V pastes, and a middle click
    // inserts it.
    QApplication::clipboard()->setText(c.Payload, QClipboard::Selection);
    // The press puts the cursor where it lands, here right of the "x", so the paste is appended.
    QTest::mouseClick(form_.indexPathEdit, Qt::MiddleButton, {},
                      QPoint(form_.indexPathEdit->width() - 4, 10));
    EXPECT_EQ(form_.indexPathEdit->text(), QStringLiteral("x") + c.Inserted);
    EXPECT_EQ(SettingsFile().LoadPath("Staidx0"),
              BytesFromQString(QStringLiteral("x") + c.Inserted));
  }
}

}  // namespace
