#pragma once

#include <exception>
#include <string>
#include <utility>

// The base of every failure the program reports. Its message is the text the
// user reads (after the error display's final-period rule), so it names the
// file or the condition in plain words.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// A string was indexed outside its characters.
class PathTooShortError : public Exception {
 public:
  PathTooShortError() : Exception("Range check error") {}
};

// The text of a failure, followed by its cause as a sentence of its own when
// the system told one ("No space is left on the device").
inline std::string WithCause(std::string text, const std::string& cause) {
  return cause.empty() ? text : text + ".\n" + cause;
}

// The causes the file layer tells, each the second sentence of a failure.
inline constexpr const char* kCausePermission = "Permission denied";
inline constexpr const char* kCauseNoSpace = "No space is left on the device";
inline constexpr const char* kCauseIo = "The device reported an input/output error";
// A file read through its mapping or its reads ended early.
inline constexpr const char* kCauseShrank = "The file shrank during the run";
// A lock held on the file: by another program, or by a run of the same pair.
inline constexpr const char* kCauseHeld = "Another program or another Fix holds it";
inline constexpr const char* kCauseDirectory = "It is a directory";
// Something under a name a run creates that the run may not replace: a
// directory, a symbolic link, a device or pipe, a file held open.
inline constexpr const char* kCauseInTheWay =
    "A file of that name is in the way; move it elsewhere and try again";
// The same for a file of another user's beside the pair, which is never the
// program's own, whatever it holds.
inline constexpr const char* kCauseOthersFile =
    "A file of another user is in the way; it must be moved elsewhere first";

// Every cause above, in the order the manual page lists them.
inline constexpr const char* kCauses[] = {kCausePermission, kCauseNoSpace,   kCauseIo,
                                          kCauseShrank,     kCauseHeld,      kCauseDirectory,
                                          kCauseInTheWay,   kCauseOthersFile};

// An existing file could not be opened for reading (or is held by someone else).
class FileOpenError : public Exception {
 public:
  explicit FileOpenError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot open file " + path, cause)) {}
};

// A file could not be created (or is held open, by this run or by someone else).
class FileCreateError : public Exception {
 public:
  explicit FileCreateError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot create file " + path, cause)) {}
};

// A file just created could not be locked (someone opened it in between): it
// was removed again, so that nothing of the run's is left under its name.
class FileLockError : public FileCreateError {
 public:
  using FileCreateError::FileCreateError;
};

// A read of an open file failed or came back short of what the file should hold.
class FileReadError : public Exception {
 public:
  explicit FileReadError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot read file " + path, cause)) {}
};

// A write to an open file failed, a full disk included, or could not be made durable.
class FileWriteError : public Exception {
 public:
  explicit FileWriteError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot write to file " + path, cause)) {}
};

// The names of a directory (after a rename) could not be made durable.
class DirectoryWriteError : public Exception {
 public:
  explicit DirectoryWriteError(const std::string& dir, const std::string& cause = "")
      : Exception(WithCause("Cannot write to directory " + dir, cause)) {}
};
