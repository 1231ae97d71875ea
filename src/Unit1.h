#pragma once

#include <QWidget>
#include <cstdint>
#include <string>

#include "settings/SettingsFile.h"
#include "statics/RestructureObserver.h"

class QLabel;
class QPushButton;
class QStatusBar;
class TCGauge;
class TEdit;
class TGroupBox;

// The program's one window: the two remembered paths, "Fix", the progress gauge and the status
// line. Its controls are built from Unit1.ui; each event runs the handler named after it,
// through TApplication::Dispatch, so that a failure a handler lets through is shown in the
// error box and the window carries on.
class TForm1 : public QWidget, public RestructureObserver {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The controls, owned by the window.
  TGroupBox* GroupBox1;
  TEdit* Edit1;  // the data file's path
  QLabel* Label1;
  QLabel* Label2;
  TEdit* Edit2;  // the index file's path
  QPushButton* Button1;
  TCGauge* CGauge1;
  QStatusBar* StatusBar1;
  SettingsFile Settings;

  // The handlers. None catches anything: a failure leaves the handler, and nothing after the
  // failing step runs.
  // First activation: loads Edit1, then Edit2; each change it makes is saved at once.
  void FormActivate();
  // Saves the field's whole text; throws when the settings file cannot be written.
  void Edit1Change();
  void Edit2Change();
  // Restructures the pair (data from Edit1, index from Edit2), reporting to this window.
  void Button1Click();

  // RestructureObserver: the status line and the gauge, each painted at once, since the run
  // holds the thread until it ends.
  void ShowStatus(const std::string& text) override;
  void StartProgress(uint32_t total) override;
  void StepProgress() override;
};

// The main window, created by the process entry.
extern TForm1* Form1;
