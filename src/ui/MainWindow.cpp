#include "MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <algorithm>
#include <climits>
#include <optional>

#include "Application.h"
#include "CentredWindow.h"
#include "ErrorText.h"
#include "EtchedGroupBox.h"
#include "Exception.h"
#include "FormActivationWatcher.h"
#include "HomeFolder.h"
#include "LosslessQString.h"
#include "PathField.h"
#include "PathOfPastedText.h"
#include "ProgressGauge.h"
#include "Restructure.h"
#include "RunInputDiscard.h"
#include "SignalDeferral.h"
#include "SwappedPaths.h"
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

  // A fixed border with the system menu and the close box only, centred on the screen. On
  // Windows a window of fixed size still gets a sizing frame unless it asks for the thin one.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(size());

  // Access keys: Alt+I and Alt+S to the index and the data field, Alt+F presses "Fix". The
  // captions stay as they are, without the underline a mnemonic would add to their text.
  const auto accessKey = [this](int key, auto act) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | key), this);
    connect(shortcut, &QShortcut::activated, this, act);
  };
  accessKey(Qt::Key_I, [this] { indexPathEdit->setFocus(Qt::ShortcutFocusReason); });
  accessKey(Qt::Key_S, [this] { dataPathEdit->setFocus(Qt::ShortcutFocusReason); });
  accessKey(Qt::Key_F, [this] {
    if (fixButton->isEnabled()) fixButton->click();
  });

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

void MainWindow::DataPathChanged() { SavePath(kDataKey, dataPathEdit); }

void MainWindow::IndexPathChanged() { SavePath(kIndexKey, indexPathEdit); }

void MainWindow::SavePath(const char* key, const PathField* field) {
  try {
    Settings.SavePath(key, BytesFromQString(field->text()));
  } catch (const Exception& failure) {
    // The file's name as the system gives it, then where that is, for the user to find it.
    const std::string& message = failure.Message();
    const size_t cause = message.find('\n');
    const QString where = QStringLiteral(" The settings file is %1.")
                              .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(
                                  QStringLiteral("tarnwick.ini"))));
    const QString status = QStringFromBytes(MessageForDisplay(message.substr(0, cause))) + where;
    const QString text = cause == std::string::npos
                             ? status
                             : status + QStringFromBytes(MessageForDisplay(message.substr(cause)));
    if (statusBar->currentMessage() != failedSaveStatus_ || failedSaveStatus_.isEmpty()) {
      coveredStatus_ = statusBar->currentMessage();
    }
    failedSaveStatus_ = status;
    ShowStatusText(status);
    // One box per cause: the keys typed on fail the same way, and the status line says so.
    if (message == failedSave_) return;
    failedSave_ = message;
    Application::Instance()->ShowAside(this, text);
    return;
  }
  if (failedSave_.empty()) return;
  failedSave_.clear();
  if (statusBar->currentMessage() == failedSaveStatus_) ShowStatusText(coveredStatus_);
  failedSaveStatus_.clear();
}

namespace {

// "Fix" shows disabled for the length of a run, with the focus where it was when the run ends
// (on "Fix" itself after a click, so that the error box gives it back there).
class DisabledDuringRun {
 public:
  explicit DisabledDuringRun(QPushButton* button)
      : button_(button), focus_(QApplication::focusWidget()) {
    // A focused button that is disabled hands the focus to the next field.
    if (focus_ == button_) button_->clearFocus();
    button_->setEnabled(false);
    button_->repaint();
  }
  ~DisabledDuringRun() {
    button_->setEnabled(true);
    if (focus_) focus_->setFocus(Qt::OtherFocusReason);
  }
  DisabledDuringRun(const DisabledDuringRun&) = delete;
  DisabledDuringRun& operator=(const DisabledDuringRun&) = delete;

 private:
  QPushButton* button_;
  QPointer<QWidget> focus_;
};

// The status texts of a run that come before its restructure, as the engine words them.
const QString kPleaseWait = QStringLiteral("Restructure..... please wait.");
bool IsMissingInput(const QString& status) {
  return status.startsWith(QLatin1String("File : ")) &&
         status.endsWith(QLatin1String(" does not exist"));
}

// How a run's swap is named in the window: by its fields.
constexpr char kSwappedFieldsHint[] =
    "The two paths look swapped: the Staidx0.mul field takes the index file, the "
    "Statics0.mul field the data file.";

}  // namespace

void MainWindow::FixClicked() {
  StaticsPaths paths;
  try {
    // One Fix at a time: what was pressed or typed during the run is dropped, before the
    // error box could take a queued Return for its OK. The button is enabled again after
    // that, and before a failure's box opens.
    const DisabledDuringRun disabled(fixButton);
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
    paths = StaticsPaths{pathIn(dataPathEdit), pathIn(indexPathEdit)};
    // A new run starts with an empty status line; the gauge starts again where the copy does.
    running_ = true;
    restructuring_ = false;
    recoveryLine_.clear();
    ShowStatusText(QString());
    // The old pair goes to the trash, so that a Fix of the wrong pair can be undone.
    RunOptions options;
    options.Trash = true;
    Restructure(paths, *this, options, deferral.Token());
    running_ = false;
  } catch (const std::exception& failure) {
    // The status line says what failed rather than that the run is still going; the error
    // box then shows the whole message. The gauge stays where the run left it.
    restructuring_ = true;
    ShowStatus(FirstSentenceForDisplay(Application::MessageOf(failure)));
    running_ = false;
    const auto* refusal = dynamic_cast<const Exception*>(&failure);
    if (refusal != nullptr && LooksSwapped(paths)) {
      throw Exception(MessageForDisplay(refusal->Message()) + "\n" + kSwappedFieldsHint);
    }
    throw;
  }
}

void MainWindow::ShowStatus(const std::string& text) {
  QString status = QStringFromBytes(text);
  if (running_ && !restructuring_) {
    if (status == kPleaseWait) {
      restructuring_ = true;
    } else if (!IsMissingInput(status)) {
      // Only the finishing of an interrupted Fix speaks before the restructure begins.
      recoveryLine_ = status;
      ShowStatusText(status);
      return;
    }
  }
  if (running_ && !recoveryLine_.isEmpty()) {
    status += (status.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
              recoveryLine_;
  }
  ShowStatusText(status);
}

void MainWindow::ShowStatusText(const QString& status) {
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
