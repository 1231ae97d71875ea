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
  // Saves the field's whole text; throws when the settings file
  // cannot be written.
  void DataPathChanged();
  void IndexPathChanged();
  // Restructures the pair, reporting to this window. Input that arrives during
  // the run is discarded; after a failure the status line shows its first sentence. On Linux a
  // field that starts with "~" or "~/" names the home folder there (see HomeFolder.h).
  void FixClicked();

  // RestructureObserver: the status line and the gauge, each painted at once, since the run
  // holds the thread until it ends. A status text too long for the line is its tool tip too.
  void ShowStatus(const std::string& text) override;
  void StartProgress(uint32_t total) override;
  void StepProgress() override;
};

// The main window, created by the process entry.
extern MainWindow* mainWindow;
