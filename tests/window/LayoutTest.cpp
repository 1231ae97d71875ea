// The window as it opens: caption, frame, controls and their places, focus and keys.

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QXmlStreamReader>
#include <vector>

#include "EtchedGroupBox.h"
#include "PathField.h"
#include "ProgressGauge.h"
#include "WindowTest.h"

namespace {

using LayoutTest = WindowTest;

TEST_F(LayoutTest, OpensCentredWithFixedFrameCaptionAndEmptyControls) {
  ShowActive();
  EXPECT_EQ(form_.windowTitle(), QStringLiteral("Tarnwick V" TARNWICK_VERSION));
  // Nothing is appended to the caption by Qt.
  EXPECT_TRUE(QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());

  // A fixed frame, of the size designed (see ControlsSitWhereDesigned).
  EXPECT_EQ(form_.minimumSize(), form_.size());
  EXPECT_EQ(form_.maximumSize(), form_.size());
  const Qt::WindowFlags flags = form_.windowFlags();
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  // A thin border on Windows, not a sizing one.
  EXPECT_TRUE(flags & Qt::MSWindowsFixedSizeDialogHint);
  // The frame, title bar included, where the platform draws one.
  EXPECT_EQ(form_.frameGeometry().center(), form_.screen()->geometry().center());

  EXPECT_EQ(form_.font().pixelSize(), 11);
  EXPECT_EQ(QFontInfo(form_.font()).styleHint(), QFont::SansSerif);
  EXPECT_EQ(form_.statusBar->font().family(), QApplication::font("QStatusBar").family());
  EXPECT_EQ(form_.statusBar->font().pointSizeF(), QApplication::font("QStatusBar").pointSizeF());

  EXPECT_EQ(form_.dataPathEdit->text(), QString());
  EXPECT_EQ(form_.indexPathEdit->text(), QString());
  EXPECT_EQ(form_.statusBar->currentMessage(), QString());
  EXPECT_FALSE(form_.statusBar->isSizeGripEnabled());
  EXPECT_EQ(form_.progressGauge->MinValue(), 0);
  EXPECT_EQ(form_.progressGauge->MaxValue(), 100);
  EXPECT_EQ(form_.progressGauge->Progress(), 0);
  EXPECT_FALSE(form_.fixButton->isDefault());
  EXPECT_EQ(QApplication::focusWidget(), form_.indexPathEdit);
}

// Each widget of the form's definition (the .ui file uic builds the window
// from) with the geometry it is given there, relative to its parent; the
// form itself first.
struct Designed {
  QString Name;
  QRect Rect;
  bool Placed = false;  // the definition gives its geometry
};
std::vector<Designed> DesignedGeometry() {
  QFile file(QStringLiteral(TARNWICK_FORM));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << TARNWICK_FORM;
  QXmlStreamReader xml(&file);
  std::vector<Designed> widgets;
  std::vector<size_t> open;  // the widgets being read, innermost last
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isEndElement() && xml.name() == QLatin1String("widget")) open.pop_back();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("widget")) {
      open.push_back(widgets.size());
      widgets.push_back({xml.attributes().value(QLatin1String("name")).toString(), {}, false});
      continue;
    }
    if (xml.name() != QLatin1String("property") || open.empty() ||
        xml.attributes().value(QLatin1String("name")) != QLatin1String("geometry") ||
        !xml.readNextStartElement() || xml.name() != QLatin1String("rect")) {
      continue;
    }
    Designed& widget = widgets[open.back()];
    widget.Placed = true;
    while (xml.readNextStartElement()) {
      const QString field = xml.name().toString();
      const int value = xml.readElementText().toInt();
      if (field == QLatin1String("x")) widget.Rect.moveLeft(value);
      if (field == QLatin1String("y")) widget.Rect.moveTop(value);
      if (field == QLatin1String("width")) widget.Rect.setWidth(value);
      if (field == QLatin1String("height")) widget.Rect.setHeight(value);
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return widgets;
}

TEST_F(LayoutTest, ControlsSitWhereDesignedWithCaptionsUnclipped) {
  const std::vector<Designed> designed = DesignedGeometry();
  ASSERT_GT(designed.size(), 1u);
  // The form's size is its own; where it opens, the centring decides.
  EXPECT_EQ(designed.front().Name, form_.objectName());
  EXPECT_EQ(form_.size(), designed.front().Rect.size());
  for (auto it = designed.begin() + 1; it != designed.end(); ++it) {
    SCOPED_TRACE(it->Name.toStdString());
    auto* widget = form_.findChild<QWidget*>(it->Name);
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(it->Placed);
    EXPECT_EQ(widget->pos(), it->Rect.topLeft());
    // Labels take the size of their caption in the font at hand.
    if (qobject_cast<QLabel*>(widget) == nullptr) {
      EXPECT_EQ(widget->size(), it->Rect.size());
    }
  }
  EXPECT_EQ(form_.filesGroup->title(), QStringLiteral("Files"));
  EXPECT_EQ(form_.fixButton->text(), QStringLiteral("Fix"));
  for (QLabel* label : {form_.dataPathLabel, form_.indexPathLabel}) {
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    // Clear of the fields.
    EXPECT_LT(label->geometry().right(), form_.dataPathEdit->x());
  }
  EXPECT_EQ(form_.dataPathLabel->text(), QStringLiteral("Statics0.mul"));
  EXPECT_EQ(form_.indexPathLabel->text(), QStringLiteral("Staidx0.mul"));
}

TEST_F(LayoutTest, TabCyclesFieldsAndButtonAndKeepsCaretAndSelection) {
  ShowActive();
  form_.dataPathEdit->setText("/srv/Statics0.mul");
  form_.dataPathEdit->setCursorPosition(4);
  form_.indexPathEdit->setText("/srv/Staidx0.mul");
  form_.indexPathEdit->setSelection(1, 3);

  const std::vector<QWidget*> forward = {form_.indexPathEdit, form_.dataPathEdit, form_.fixButton,
                                         form_.indexPathEdit, form_.dataPathEdit};
  ASSERT_EQ(QApplication::focusWidget(), forward[0]);
  for (size_t i = 1; i < forward.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), forward[i]) << "after Tab " << i;
  }
  for (size_t i = forward.size() - 1; i-- > 0;) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), forward[i]) << "after Shift+Tab back to " << i;
  }

  // Entered twice by Tab, each field still has its caret and selection as they were.
  EXPECT_FALSE(form_.dataPathEdit->hasSelectedText());
  EXPECT_EQ(form_.dataPathEdit->cursorPosition(), 4);
  EXPECT_EQ(form_.indexPathEdit->selectedText(), QStringLiteral("srv"));
}

// The platform's group box: the caption on the frame's top line, inset from its left edge,
// over a gap in the line; the children below the line, placed from the box's top-left.
TEST_F(LayoutTest, TheFramesCaptionSitsOnItsTopLineInsetFromTheLeft) {
  ShowActive();
  EtchedGroupBox* box = form_.filesGroup;
  const QRect caption = box->CaptionRect();
  const int line = box->FrameTop();
  EXPECT_EQ(caption.topLeft(), QPoint(8, 0));
  EXPECT_GE(caption.width(), box->fontMetrics().horizontalAdvance(QStringLiteral("Files")));
  EXPECT_GT(line, caption.top());
  EXPECT_LT(line, caption.bottom());
  for (QWidget* child :
       {static_cast<QWidget*>(form_.indexPathEdit), static_cast<QWidget*>(form_.indexPathLabel)}) {
    EXPECT_GT(child->y(), line + 1) << child->objectName().toStdString();
  }

  const QImage image = box->grab().toImage();
  const QRgb frame = box->palette().color(QPalette::Dark).rgb();
  const QRgb text = box->palette().color(QPalette::WindowText).rgb();
  // The line runs left of the caption and on from its right, and not through it.
  for (const int x : {1, 4, caption.right() + 3, box->width() / 2, box->width() - 4}) {
    EXPECT_EQ(image.pixel(x, line), frame) << "x " << x;
  }
  int lineInCaption = 0, textInCaption = 0, textOutside = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      const bool inCaption = caption.contains(x, y);
      if (inCaption && y == line && pixel == frame) ++lineInCaption;
      // Dark text pixels: the caption's glyphs, nothing else outside the children.
      const bool dark = qGray(pixel) < 64 && pixel != frame;
      if (dark && inCaption) ++textInCaption;
      if (dark && !inCaption && box->childAt(x, y) == nullptr && pixel == text) ++textOutside;
    }
  }
  EXPECT_EQ(lineInCaption, 0);
  EXPECT_GT(textInCaption, 20);
  EXPECT_EQ(textOutside, 0);
}

// The project's icon, built in: the application's, so every window and box shows it.
TEST_F(LayoutTest, TheWindowShowsTheProjectsIcon) {
  const QIcon icon = form_.windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.cacheKey(), QApplication::windowIcon().cacheKey());
  const QImage image = icon.pixmap(128, 128).toImage();
  ASSERT_EQ(image.size(), QSize(128, 128));
  // The picture's own colours: its rounded ground, a bar, and the transparent corner.
  EXPECT_EQ(image.pixelColor(10, 64).name(), QStringLiteral("#2f4858"));
  EXPECT_EQ(image.pixelColor(100, 81).name(), QStringLiteral("#1c2f3a"));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  EXPECT_FALSE(icon.pixmap(16, 16).isNull());
}

struct KeyCase {
  const char* Name;
  QWidget* (*focus)(MainWindow&);
  Qt::Key Key;
  bool Runs;
  Qt::KeyboardModifiers Modifiers = Qt::NoModifier;
  QWidget* (*focusAfter)(MainWindow&) = nullptr;  // where the key takes the focus; null: nowhere
};

QWidget* OnDataPathEdit(MainWindow& form) { return form.dataPathEdit; }
QWidget* OnIndexPathEdit(MainWindow& form) { return form.indexPathEdit; }
QWidget* OnFixButton(MainWindow& form) { return form.fixButton; }

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.Name; }

class KeyTest : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

// With both fields empty a run ends at once with the index path's "does not exist". Enter
// presses "Fix" only on the button; the access keys Alt+F (wherever the focus is), Alt+I and
// Alt+S reach the button and the two fields.
TEST_P(KeyTest, OnlyEnterOnTheButtonOrItsAccessKeyPressesFix) {
  const KeyCase& c = GetParam();
  ShowActive();
  QWidget* target = c.focus(form_);
  target->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), target);
  // As the window system delivers a key: to the active window, which gives it to the focus.
  QTest::keyClick(form_.windowHandle(), c.Key, c.Modifiers);
  EXPECT_EQ(form_.statusBar->currentMessage(),
            c.Runs ? QStringLiteral("File :  does not exist") : QString());
  EXPECT_EQ(QApplication::focusWidget(), c.focusAfter ? c.focusAfter(form_) : target);
  EXPECT_TRUE(form_.fixButton->isEnabled());
  EXPECT_EQ(form_.dataPathEdit->text(), QString());
  EXPECT_EQ(form_.indexPathEdit->text(), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTest,
    ::testing::Values(KeyCase{"ReturnOnDataPath", OnDataPathEdit, Qt::Key_Return, false},
                      KeyCase{"EnterOnIndexPath", OnIndexPathEdit, Qt::Key_Enter, false},
                      KeyCase{"EscapeOnIndexPath", OnIndexPathEdit, Qt::Key_Escape, false},
                      KeyCase{"EscapeOnButton", OnFixButton, Qt::Key_Escape, false},
                      KeyCase{"ReturnOnButton", OnFixButton, Qt::Key_Return, true},
                      KeyCase{"EnterOnButton", OnFixButton, Qt::Key_Enter, true},
                      KeyCase{"AltFOnDataPath", OnDataPathEdit, Qt::Key_F, true, Qt::AltModifier},
                      KeyCase{"AltFOnButton", OnFixButton, Qt::Key_F, true, Qt::AltModifier},
                      KeyCase{"AltIOnButton", OnFixButton, Qt::Key_I, false, Qt::AltModifier,
                              OnIndexPathEdit},
                      KeyCase{"AltSOnIndexPath", OnIndexPathEdit, Qt::Key_S, false, Qt::AltModifier,
                              OnDataPathEdit}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
