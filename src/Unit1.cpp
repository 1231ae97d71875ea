#include "Unit1.h"

#include <QApplication>
#include <QFont>
#include <algorithm>
#include <climits>

#include "platform/forms/AnsiString.h"
#include "platform/forms/CentredWindow.h"
#include "platform/forms/TActivateEvent.h"
#include "platform/forms/TApplication.h"
#include "platform/forms/TCGauge.h"
#include "platform/forms/TEdit.h"
#include "platform/forms/TGroupBox.h"
#include "platform/forms/WaitCursor.h"
#include "statics/Restructure.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kDataKey = "Statics0";
constexpr const char* kIndexKey = "Staidx0";

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  Ui::TForm1 ui;
  ui.setupUi(this);
  GroupBox1 = ui.GroupBox1;
  Edit1 = ui.Edit1;
  Label1 = ui.Label1;
  Label2 = ui.Label2;
  Edit2 = ui.Edit2;
  Button1 = ui.Button1;
  CGauge1 = ui.CGauge1;
  StatusBar1 = ui.StatusBar1;

  // The window's font is "MS Sans Serif" at 11 pixels. Where it is missing, Liberation Sans
  // (Arial's metrics) comes closest in width; then any sans-serif.
  QFont font;
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  // Labels fit their caption, as the platform's labels do, so that a wider substitute font
  // clips none.
  Label1->adjustSize();
  Label2->adjustSize();
  // The status line keeps the desktop's status-bar font rather than the window's.
  QFont statusFont = QApplication::font("QStatusBar");
  statusFont.setResolveMask(QFont::AllPropertiesResolved);
  StatusBar1->setFont(statusFont);

  // A fixed border with the system menu and the close box only, centred on the screen.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(size());

  TApplication::Bind(new TActivateEvent(this), &TActivateEvent::Activated, this,
                     &TForm1::FormActivate);
  TApplication::Bind(Edit1, &QLineEdit::textChanged, this, &TForm1::Edit1Change);
  TApplication::Bind(Edit2, &QLineEdit::textChanged, this, &TForm1::Edit2Change);
  TApplication::Bind(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  // Watches after the activation event, so that it sees the first activation first: the
  // window is centred before the load may open an error box over it.
  new CentredWindow(this);
}

void TForm1::FormActivate() {
  // Assigning a different text is a change, saved by its handler before the next key is read.
  Edit1->setText(FromAnsi(Settings.LoadPath(kDataKey)));
  Edit2->setText(FromAnsi(Settings.LoadPath(kIndexKey)));
}

void TForm1::Edit1Change() { Settings.SavePath(kDataKey, ToAnsi(Edit1->text())); }

void TForm1::Edit2Change() { Settings.SavePath(kIndexKey, ToAnsi(Edit2->text())); }

void TForm1::Button1Click() {
  const WaitCursor wait;
  Restructure(StaticsPaths{ToAnsi(Edit1->text()), ToAnsi(Edit2->text())}, *this);
}

void TForm1::ShowStatus(const std::string& text) {
  const QString status = FromAnsi(text);
  if (StatusBar1->currentMessage() == status) return;
  StatusBar1->showMessage(status);
  StatusBar1->repaint();
}

void TForm1::StartProgress(uint32_t total) {
  CGauge1->SetMinValue(0);
  CGauge1->SetMaxValue(static_cast<int>(std::min<uint32_t>(total, INT_MAX)));
  CGauge1->SetProgress(0);
}

void TForm1::StepProgress() {
  // The gauge clamps: at the maximum the position stays where it is.
  CGauge1->SetProgress(CGauge1->Progress() + 1);
}
