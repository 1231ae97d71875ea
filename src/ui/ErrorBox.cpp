#include "ErrorBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace {

constexpr QChar kWordJoiner(0x2060);

// The message as the box lays it out. A text layout breaks lines only at the Unicode line
// separator. And a drive letter stays with its path: Unicode allows a break between "C:" and
// "\", which would leave the drive at the end of one line and the path on the next.
QString LaidOutText(const QString& text) {
  QString laid = QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator);
  for (qsizetype i = laid.size() - 2; i >= 1; --i) {
    const QChar letter = laid[i - 1], next = laid[i + 1];
    const bool driveLetter =
        letter.isLetter() && letter.unicode() < 0x80 && (i < 2 || !laid[i - 2].isLetterOrNumber());
    if (laid[i] == QLatin1Char(':') && driveLetter &&
        (next == QLatin1Char('\\') || next == QLatin1Char('/'))) {
      laid.insert(i + 1, kWordJoiner);
    }
  }
  return laid;
}

// Lays text out in lines of width; the height of all lines.
qreal LayOut(QTextLayout& layout, const QFontMetrics& metrics, int width) {
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const qreal leading = metrics.leading();
  qreal height = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(width, 1));
    height += leading;
    line.setPosition(QPointF(0, height));
    height += line.height();
  }
  layout.endLayout();
  return height;
}

// The message, wrapped between words where it can and at any character where a word (a
// long path) is wider than the box may grow.
class WrappedText : public QWidget {
 public:
  WrappedText(const QString& text, QWidget* parent) : QWidget(parent), text_(LaidOutText(text)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // One line as wide as the text, up to the width at which it wraps; QMessageBox sizes
  // itself by the minimum.
  QSize sizeHint() const override { return minimumSizeHint(); }
  QSize minimumSizeHint() const override {
    const int width = std::min(OneLineWidth(), kWrapWidth);
    return {width, heightForWidth(width)};
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    QTextLayout layout(text_, font());
    return static_cast<int>(std::ceil(LaidOut(layout, width)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QTextLayout layout(text_, font());
    const qreal height = LaidOut(layout, width());
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    layout.draw(&painter, QPointF(0, std::max<qreal>(0, (this->height() - height) / 2)));
  }

 private:
  // Narrow enough that the box stays within QMessageBox's own width limits.
  static constexpr int kWrapWidth = 360;

  qreal LaidOut(QTextLayout& layout, int width) const {
    return LayOut(layout, fontMetrics(), width);
  }

  int OneLineWidth() const { return fontMetrics().boundingRect(QRect(), 0, text_).width() + 1; }

  QString text_;
};

}  // namespace

ErrorBox::ErrorBox(QWidget* owner, const QString& caption, const QString& text)
    : QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner) {
  // Application-modal: every other window of the program is blocked until the box closes.
  setWindowModality(Qt::ApplicationModal);
  // A caption and a close box, as the platform's message box has: nothing to minimise it by.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // QMessageBox's label wraps between words only. Its place in the layout goes to the
  // wrapping text; the label stays, hidden, as the holder of text().
  auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  auto* grid = qobject_cast<QGridLayout*>(layout());
  if (label == nullptr || grid == nullptr) return;
  auto* wrapped = new WrappedText(text, this);
  wrapped->setObjectName(QStringLiteral("tarnwick_wrapped_text"));
  if (grid->replaceWidget(label, wrapped) != nullptr) {
    label->hide();
  } else {
    delete wrapped;
  }
}

QStringList ErrorBox::LinesAt(const QString& text, const QFont& font, int width) {
  QTextLayout layout(LaidOutText(text), font);
  LayOut(layout, QFontMetrics(font), width);
  QStringList lines;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    lines << layout.text()
                 .mid(line.textStart(), line.textLength())
                 .remove(kWordJoiner)
                 .remove(QChar::LineSeparator);
  }
  return lines;
}
