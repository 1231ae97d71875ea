#pragma once

#include <cstdint>
#include <string>

#include "Exception.h"
#include "StaticsIndexEntry.h"
#include "StaticsPaths.h"

// Why the index cannot be opened when both paths name one file: the run's
// own hold on the data keeps the second open out.
inline constexpr const char* kCauseSameFile = "It is the data file under another name";

// The pair cannot be restructured as it stands; nothing was replaced.
class StaticsFormatError : public Exception {
 public:
  using Exception::Exception;

  // An index whose whole entries are not the count a run handles, longer or
  // shorter: how many it holds, and how to restructure a map of that size.
  static StaticsFormatError CountMismatch(const std::string& indexPath, uint64_t held,
                                          uint32_t entryCount) {
    std::string text = "Index file " + indexPath + " holds " +
                       (held == 0 ? std::string("no entries") : std::to_string(held) + " entries") +
                       ", not " + std::to_string(entryCount);
    if (held == 0) return StaticsFormatError(text);
    if (held > kMaxEntryCount) {
      text += "; a map of that size is more than tarnwick-cli takes (at most " +
              std::to_string(kMaxEntryCount) + " entries)";
    } else if (held == kEntryCount) {
      text += "; to restructure a map of that size, run tarnwick-cli without --entries";
    } else {
      text += "; to restructure a map of that size, run tarnwick-cli --entries " +
              std::to_string(held);
    }
    return StaticsFormatError(text);
  }
  // In-use entries past the first entryCount, which a Fix would drop.
  static StaticsFormatError InUseBeyond(const std::string& indexPath, uint64_t inUse,
                                        uint32_t entryCount) {
    return StaticsFormatError("Index file " + indexPath + " holds " + std::to_string(inUse) +
                              " in-use entries beyond its first " + std::to_string(entryCount) +
                              "; a Fix would drop them and the blocks they name");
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

// The new pair did not durably take the place of the old one; the message
// names each input kept and where its restructured copy is, or says which
// name holds what.
class ReplaceError : public Exception {
 public:
  using Exception::Exception;

  // The data replaced, the index kept, and the data could not be put back:
  // the new data lies beside an index that does not describe it. The next
  // Fix recognises this and finishes the replacement. Before saying so,
  // cause says why, when known.
  static ReplaceError HalfReplaced(const std::string& cause, const StaticsPaths& inputs,
                                   const StaticsPaths& work) {
    return ReplaceError((cause.empty() ? "" : cause + ".\n") +
                        KeptText(inputs.IndexPath, work.IndexPath) + ".\n" + inputs.DataPath +
                        " already holds the restructured data, which only " + work.IndexPath +
                        " describes; the old data is under " + work.DataPath +
                        ". The next Fix of this pair finishes the replacement");
  }
  // An input that another program changed (wrote to, resized or replaced)
  // while the run read it: the run's copy no longer describes it.
  static ReplaceError Changed(const std::string& input) {
    ReplaceError e("Cannot replace " + input +
                   ".\nThe file changed during the run; another program wrote to it or"
                   " replaced it, and it was left as that program left it");
    e.inputChanged_ = true;
    return e;
  }
  // Thrown as Changed: the run's copies no longer describe the input.
  bool InputChanged() const { return inputChanged_; }
  // A work file that another program wrote to, or replaced by a file of its
  // own, after the run made it durable: it is not swapped in, and the file
  // under the work name is left as that program left it.
  static ReplaceError WorkFileChanged(const std::string& input, const std::string& work) {
    return ReplaceError("Cannot replace " + input + ".\nAnother program wrote to or replaced " +
                        work + " during the run; " + input + " was kept and " + work +
                        " left as that program left it");
  }
  // An input without write bits, or one the runner may not write (its bits
  // for the runner, an access list), refused before anything is written
  // whatever its folder allows: a read-only file is not replaced.
  static ReplaceError ReadOnly(const std::string& input) {
    return ReplaceError("Cannot replace " + input + ".\nThe file is read-only");
  }
  // An input in a folder that lets only a file's owner rename it, which this
  // process does not own, refused before anything is written: the swap could
  // not give it another name.
  static ReplaceError OwnerOnly(const std::string& input) {
    return ReplaceError("Cannot replace " + input +
                        ".\nIts folder lets only the file's owner rename it, and the file is "
                        "another user's");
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

 private:
  bool inputChanged_ = false;
};
