#include "MainWindow.h"

#include <QApplication>
#include <QFont>
#include <algorithm>
#include <climits>
#include <optional>

#include "Application.h"
#include "CentredWindow.h"
#include "ErrorText.h"
#include "EtchedGroupBox.h"
#include "FormActivationWatcher.h"
#include "HomeFolder.h"
#include "LosslessQString.h"
#include "PathField.h"
#include "PathOfPastedText.h"
#include "ProgressGauge.h"
#include "Restructure.h"
#include "RunInputDiscard.h"
#include "SignalDeferral.h"
#include "WaitCursor.h"
#include "ui_MainWindow.h"

MainWindow* mainWindow = nullptr;

namespace {

constexpr const char* kDataKey = "Statics0";
constexpr const char* kIndexKey = "Staidx0";

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
  Ui::MainWindow ui;
  ui.setupUi(this);
  filesGroup = ui.filesGroup;
  dataPathEdit = ui.dataPathEdit;
  dataPathLabel = ui.dataPathLabel;
  indexPathLabel = ui.indexPathLabel;
  indexPathEdit = ui.indexPathEdit;
  fixButton = ui.fixButton;
  progressGauge = ui.progressGauge;
  statusBar = ui.statusBar;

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
  dataPathLabel->adjustSize();
  indexPathLabel->adjustSize();
  // The status line keeps the desktop's status-bar font rather than the window's.
  QFont statusFont = QApplication::font("QStatusBar");
  statusFont.setResolveMask(QFont::AllPropertiesResolved);
  statusBar->setFont(statusFont);

  // A fixed border with the system menu and the close box only, centred on the screen.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(size());

  Application::Bind(new FormActivationWatcher(this), &FormActivationWatcher::Activated, this,
                    &MainWindow::FormActivate);
  Application::Bind(dataPathEdit, &QLineEdit::textChanged, this, &MainWindow::DataPathChanged);
  Application::Bind(indexPathEdit, &QLineEdit::textChanged, this, &MainWindow::IndexPathChanged);
  Application::Bind(fixButton, &QPushButton::clicked, this, &MainWindow::FixClicked);
  // Watches after the activation event, so that it sees the first activation first: the
  // window is centred before the load may open an error box over it.
  new CentredWindow(this);
}

void MainWindow::FormActivate() {
  // Assigning a different text is a change, saved by its handler before the next key is read.
  dataPathEdit->setText(QStringFromBytes(Settings.LoadPath(kDataKey)));
  indexPathEdit->setText(QStringFromBytes(Settings.LoadPath(kIndexKey)));
}

void MainWindow::DataPathChanged() {
  Settings.SavePath(kDataKey, BytesFromQString(dataPathEdit->text()));
}

void MainWindow::IndexPathChanged() {
  Settings.SavePath(kIndexKey, BytesFromQString(indexPathEdit->text()));
}

void MainWindow::FixClicked() {
  try {
    // One Fix at a time: what was pressed or typed during the run is dropped, before the
    // error box could take a queued Return for its OK.
    const RunInputDiscard discard;
    const WaitCursor wait;
    // A request to end the program stops the run where it can stop safely; the
    // program then ends as the signal would have ended it.
    const SignalDeferral deferral;
    // A leading "~" is the home folder, and the quotes or blanks that a paste brought around a
    // path are dropped, for the run only: the fields and the settings keep what was typed.
    const std::optional<std::string> home = HomeFolder();
    const auto pathIn = [&home](const QLineEdit* field) {
      return PathOfPastedText(WithHomeFolder(BytesFromQString(field->text()), home));
    };
    // The old pair goes to the trash, so that a Fix of the wrong pair can be undone.
    RunOptions options;
    options.Trash = true;
    Restructure(StaticsPaths{pathIn(dataPathEdit), pathIn(indexPathEdit)}, *this, options,
                deferral.Token());
  } catch (const std::exception& failure) {
    // The status line says what failed rather than that the run is still going; the error
    // box then shows the whole message. The gauge stays where the run left it.
    ShowStatus(FirstSentenceForDisplay(Application::MessageOf(failure)));
    throw;
  }
}

void MainWindow::ShowStatus(const std::string& text) {
  const QString status = QStringFromBytes(text);
  if (statusBar->currentMessage() == status) return;
  statusBar->showMessage(status);
  // A text cut off at the right edge (a long path that names the missing file) is shown whole
  // as the tool tip. QStatusBar draws its message 6 pixels in from the left and stops 12
  // before the right edge.
  const bool fits = statusBar->fontMetrics().horizontalAdvance(status) <= statusBar->width() - 18;
  statusBar->setToolTip(fits ? QString() : status);
  statusBar->repaint();
}

void MainWindow::StartProgress(uint32_t total) {
  progressGauge->SetMinValue(0);
  progressGauge->SetMaxValue(static_cast<int>(std::min<uint32_t>(total, INT_MAX)));
  progressGauge->SetProgress(0);
}

void MainWindow::StepProgress() {
  // The gauge clamps: at the maximum the position stays where it is.
  progressGauge->SetProgress(progressGauge->Progress() + 1);
}
