#pragma once

#include <QObject>

// A run holds the user-interface thread, so input meant for the window waits in the window
// system's queue until it ends: without this, each Return pressed on "Fix" meanwhile would
// start another run, and each key typed or text pasted would land in a field after it. For
// the object's life, key, mouse, wheel, touch, context-menu and drop events for any of the
// program's windows are discarded; when it goes, every event that arrived meanwhile is
// handled first, the input among them discarded, so that only input that comes after the run
// reaches the window. Everything else (painting, activation, a request to close the window,
// which then closes it once the run is over) is handled as usual, and so is input for a modal
// box that opens meanwhile.
class RunInputDiscard : public QObject {
 public:
  RunInputDiscard();
  ~RunInputDiscard() override;
  RunInputDiscard(const RunInputDiscard&) = delete;
  RunInputDiscard& operator=(const RunInputDiscard&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
