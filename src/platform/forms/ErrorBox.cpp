#include "platform/forms/ErrorBox.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <algorithm>

namespace {

// The message, wrapped at any character once it is wider than the box may grow.
class WrappedText : public QWidget {
 public:
  WrappedText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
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
    return fontMetrics().boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), kFlags, text_).height();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), kFlags, text_);
  }

 private:
  static constexpr int kFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWrapAnywhere;
  // Narrow enough that the box stays within QMessageBox's own width limits.
  static constexpr int kWrapWidth = 360;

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
