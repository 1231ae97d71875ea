#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QFont;
class QWidget;

// The error box: the error icon, text, caption and a single OK button, transient for owner,
// so that the window manager shows no task bar button of its own for it and minimises and
// restores it with its owner. A long text (a path of long components) wraps anywhere rather
// than only between words, so that none of it is cut off at the box's edge, and a drive letter
// stays on the line of its path; text() stays the text as given.
class ErrorBox : public QMessageBox {
 public:
  ErrorBox(QWidget* owner, const QString& caption, const QString& text);

  // The lines the box shows text in, drawn in font at width.
  static QStringList LinesAt(const QString& text, const QFont& font, int width);
};
