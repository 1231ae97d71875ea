#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "platform/Env.h"
#include "platform/Exception.h"

// The steps of a file write that FaultEnv can make fail.
enum class Fault {
  kNone,
  kCreateOutput,   // the file cannot be created
  kAppend,         // half the bytes land, then the disk is full
  kSync,           // the flush to disk fails
  kClose,          // a late write error shows at close
  kSetFileMode,    // the mode cannot be set
  kRenameFile,     // the rename is refused
  kSyncDirectory,  // the directory entry cannot be made durable
};

inline const char* NameOf(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "None";
    case Fault::kCreateOutput:
      return "CreateOutput";
    case Fault::kAppend:
      return "Append";
    case Fault::kSync:
      return "Sync";
    case Fault::kClose:
      return "Close";
    case Fault::kSetFileMode:
      return "SetFileMode";
    case Fault::kRenameFile:
      return "RenameFile";
    case Fault::kSyncDirectory:
      return "SyncDirectory";
  }
  return "?";
}

inline void PrintTo(Fault fault, std::ostream* os) { *os << NameOf(fault); }

// The real file system with one step failing, and a count of created files.
class FaultEnv final : public Env {
 public:
  explicit FaultEnv(Fault fault) : fault_(fault) {}

  int OutputsCreated() const { return outputsCreated_; }

  bool FileExists(const std::string& path) override { return base_.FileExists(path); }
  bool IsReadOnly(const std::string& path) override { return base_.IsReadOnly(path); }
  std::optional<unsigned> FileMode(const std::string& path) override {
    return base_.FileMode(path);
  }
  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    return base_.ReadWholeFile(path);
  }
  std::unique_ptr<InputFile> OpenInput(const std::string& path) override {
    return base_.OpenInput(path);
  }
  std::unique_ptr<OutputFile> CreateOutput(const std::string& path, unsigned mode) override {
    ++outputsCreated_;
    if (fault_ == Fault::kCreateOutput) throw EFCreateError(path);
    return std::make_unique<Output>(base_.CreateOutput(path, mode), path, fault_);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    return fault_ != Fault::kRenameFile && base_.RenameFile(from, to);
  }
  bool DeleteFile(const std::string& path) override { return base_.DeleteFile(path); }
  bool SetFileMode(const std::string& path, unsigned mode) override {
    return fault_ != Fault::kSetFileMode && base_.SetFileMode(path, mode);
  }
  void SyncDirectoryOf(const std::string& path) override {
    if (fault_ == Fault::kSyncDirectory) throw EWriteError(DirectoryOf(path));
    base_.SyncDirectoryOf(path);
  }

 private:
  class Output final : public OutputFile {
   public:
    Output(std::unique_ptr<OutputFile> inner, std::string path, Fault fault)
        : inner_(std::move(inner)), path_(std::move(path)), fault_(fault) {}
    void Append(const void* data, size_t n) override {
      if (fault_ == Fault::kAppend) {
        inner_->Append(data, n / 2);
        throw EWriteError(path_);
      }
      inner_->Append(data, n);
    }
    void Sync() override {
      if (fault_ == Fault::kSync) throw EWriteError(path_);
      inner_->Sync();
    }
    void Close() override {
      inner_->Close();
      if (fault_ == Fault::kClose) throw EWriteError(path_);
    }

   private:
    std::unique_ptr<OutputFile> inner_;
    std::string path_;
    Fault fault_;
  };

  Env& base_ = Env::Default();
  Fault fault_;
  int outputsCreated_ = 0;
};
