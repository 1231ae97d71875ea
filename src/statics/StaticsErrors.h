#pragma once

#include <cstdint>
#include <string>

#include "platform/Exception.h"
#include "statics/StaticsPaths.h"

// The pair cannot be restructured as it stands; nothing was replaced.
class StaticsFormatError : public Exception {
 public:
  using Exception::Exception;

  static StaticsFormatError ShortIndex(const std::string& indexPath, uint32_t entryCount) {
    return StaticsFormatError("Index file " + indexPath + " holds fewer than " +
                              std::to_string(entryCount) + " entries");
  }
  static StaticsFormatError PastEnd(uint32_t entry, const std::string& indexPath,
                                    const std::string& dataPath) {
    return StaticsFormatError("Entry " + std::to_string(entry) + " of " + indexPath +
                              " points past the end of " + dataPath);
  }
  static StaticsFormatError TooLarge(uint32_t entry) {
    return StaticsFormatError("Restructured data would exceed 4 GB at entry " +
                              std::to_string(entry));
  }
};

// The new pair is complete but did not durably take the place of the old one;
// the message names each input kept and where its restructured copy is, or
// says that the replacement may not survive a crash.
class ReplaceError : public Exception {
 public:
  using Exception::Exception;

  // The data replaced, the index kept: the new data now lies beside an index
  // that does not describe it, and only the index's copy does. Before saying
  // why the index was kept, cause says so.
  static ReplaceError IndexKept(const std::string& cause, const StaticsPaths& inputs,
                                const StaticsPaths& work) {
    return ReplaceError(
        (cause.empty() ? "" : cause + ".\n") + KeptText(inputs.IndexPath, work.IndexPath) + ".\n" +
        inputs.DataPath + " already holds the restructured data, which only " + work.IndexPath +
        " describes: give it the name " + inputs.IndexPath + " before the next Fix");
  }
  // Both inputs kept, one line each.
  static ReplaceError KeptBoth(const StaticsPaths& inputs, const StaticsPaths& work) {
    return ReplaceError(KeptText(inputs.DataPath, work.DataPath) + ".\n" +
                        KeptText(inputs.IndexPath, work.IndexPath));
  }

 private:
  static std::string KeptText(const std::string& input, const std::string& work) {
    return "Cannot replace " + input + "; its restructured copy is " + work;
  }
};
