/*
 * Passes each read and write to the private-profile functions under the stored name, so a change
 * made by another program shows at the next read.
 */
#include "IniFile.h"

#include <utility>

#include "Exception.h"
#include "PrivateProfile.h"

namespace {

// The read buffer's size, terminator included.
constexpr size_t kReadBufferSize = 2048;

}  // namespace

IniFile::IniFile(std::string fileName, Env& env) : fileName_(std::move(fileName)), env_(env) {}

std::string IniFile::ReadString(const std::string& section, const std::string& ident,
                                const std::string& defaultValue) const {
  // The limit cuts a long default too, not only a stored value.
  return ReadProfileValue(env_, section, ident, defaultValue, kReadBufferSize, fileName_);
}

void IniFile::WriteString(const std::string& section, const std::string& ident,
                          const std::string& value) {
  // A busy lock and a read-only file both come back as false, so the message can name only the
  // file.
  if (!WriteProfileValue(env_, section, ident, value, fileName_)) {
    throw Exception("Unable to write to " + fileName_);
  }
}
