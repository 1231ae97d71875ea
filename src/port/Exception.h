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

// The text of a failure, followed by its cause as a sentence of its own when
// the system told one ("No space is left on the device").
inline std::string WithCause(std::string text, const std::string& cause) {
  return cause.empty() ? text : text + ".\n" + cause;
}

// An existing file could not be opened for reading (or is held by someone else).
class EFOpenError : public Exception {
 public:
  explicit EFOpenError(const std::string& path) : Exception("Cannot open file " + path) {}
};

// A file could not be created (or is held open, by this run or by someone else).
class EFCreateError : public Exception {
 public:
  explicit EFCreateError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot create file " + path, cause)) {}
};

// A file just created could not be locked (someone opened it in between): it
// was removed again, so that nothing of the run's is left under its name.
class ELockError : public EFCreateError {
 public:
  using EFCreateError::EFCreateError;
};

// A string was indexed outside its characters.
class ERangeError : public Exception {
 public:
  ERangeError() : Exception("Range check error") {}
};

// A read of an open file failed or came back short of what the file should hold.
class EReadError : public Exception {
 public:
  explicit EReadError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot read file " + path, cause)) {}
};

// A write to an open file failed, a full disk included, or could not be made durable.
class EWriteError : public Exception {
 public:
  explicit EWriteError(const std::string& path, const std::string& cause = "")
      : Exception(WithCause("Cannot write to file " + path, cause)) {}
};

// The names of a directory (after a rename) could not be made durable.
class EDirectoryWriteError : public Exception {
 public:
  explicit EDirectoryWriteError(const std::string& dir, const std::string& cause = "")
      : Exception(WithCause("Cannot write to directory " + dir, cause)) {}
};
