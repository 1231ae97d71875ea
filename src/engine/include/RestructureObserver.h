#pragma once

#include <cstdint>
#include <string>

// What a restructure run reports while it works. StepProgress is called once
// per index entry, so an implementation must keep it cheap.
class RestructureObserver {
 public:
  virtual ~RestructureObserver() = default;
  // Replaces the one status text.
  virtual void ShowStatus(const std::string& text) = 0;
  // Sets the progress range to 0 ... total and the position to 0.
  virtual void StartProgress(uint32_t total) = 0;
  // Advances the position by one.
  virtual void StepProgress() = 0;
};
