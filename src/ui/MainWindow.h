#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "RestructureObserver.h"
#include "SettingsFile.h"

class QLabel;
class QPushButton;
class QStatusBar;
class ProgressGauge;
class PathField;
class EtchedGroupBox;

// The program's one window: the two remembered paths,
// "Fix", the progress gauge and the status line. Its controls are built from MainWindow.ui.in
// (the build fills in the caption's version); each event runs its handler through
// Application::Dispatch, so that a failure a handler lets through is shown in the error box and
// the window carries on.
class MainWindow : public QWidget, public RestructureObserver {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // The controls, owned by the window.
  EtchedGroupBox* filesGroup;  // "Files"
  PathField* dataPathEdit;     // the data file's path, the second row
  QLabel* dataPathLabel;       // "Statics0.mul"
  QLabel* indexPathLabel;      // "Staidx0.mul"
  PathField* indexPathEdit;    // the index file's path, the first row
  QPushButton* fixButton;      // "Fix"
  ProgressGauge* progressGauge;
  QStatusBar* statusBar;
  SettingsFile Settings;

  // The handlers. None catches anything: a failure leaves the handler, and nothing after the
  // failing step runs.
  // First activation: loads the data path, then the index path; each change it makes is saved
  // at once.
  void FormActivate();
  // Saves the field's whole text. A save that fails is said, with the settings file's full
  // path, in a box beside the window (Application::ShowAside), so that the keys typed on reach
  // the field; further failures of the same cause go to the status line only, until a save
  // succeeds, which puts back the status that the failure covered.
  void DataPathChanged();
  void IndexPathChanged();
  // Restructures the pair, reporting to this window. The status line starts empty and "Fix"
  // shows disabled for the run; input that arrives during the run is discarded; after a
  // failure the status line shows its first sentence, and a failure of two paths that look
  // given the wrong way round says which field takes which file. On Linux a field that starts
  // with "~" or "~/" names the home folder there (see HomeFolder.h).
  void FixClicked();

  // RestructureObserver: the status line and the gauge, each painted at once, since the run
  // holds the thread until it ends. A status text too long for the line is its tool tip too.
  // What the finishing of an interrupted Fix said at the start of a run stays in the status
  // line, after each later text of that run, so that it is still there when the run ends.
  void ShowStatus(const std::string& text) override;
  void StartProgress(uint32_t total) override;
  void StepProgress() override;

 private:
  void SavePath(const char* key, const PathField* field);
  void ShowStatusText(const QString& status);

  // The message of the last failed save, for which a box was shown; empty once a save succeeds.
  std::string failedSave_;
  QString failedSaveStatus_;  // what the status line showed for it
  QString coveredStatus_;     // what that covered
  // A run is under way; what it said before its restructure began, and the recovery's line.
  bool running_ = false;
  bool restructuring_ = false;
  QString recoveryLine_;
};

// The main window, created by the process entry.
extern MainWindow* mainWindow;
