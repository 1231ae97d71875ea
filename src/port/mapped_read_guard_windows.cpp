// The guard on Windows: a fault on a mapped view is a structured exception
// (EXCEPTION_IN_PAGE_ERROR; Wine may report an access violation), which GCC
// has no __try for. A vectored handler takes it instead and resumes
// the thread where the guard began, as captured by RtlCaptureContext: the
// same jump out of the fault that siglongjmp makes on POSIX.

#include "api_windows.h"

#include <cstdint>

#include "MappedReadGuard.h"

namespace {

// The guarded range of this thread and where its fault resumes.
thread_local const uint8_t* guardedBegin = nullptr;
thread_local size_t guardedSize = 0;
thread_local CONTEXT* resumeAt = nullptr;
// Read after the resumption, so never kept in a register.
thread_local volatile bool faulted = false;

LONG CALLBACK OnFault(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  if ((code != EXCEPTION_IN_PAGE_ERROR && code != EXCEPTION_ACCESS_VIOLATION) ||
      record->NumberParameters < 2 || resumeAt == nullptr) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const auto* at = reinterpret_cast<const uint8_t*>(record->ExceptionInformation[1]);
  if (at < guardedBegin || at >= guardedBegin + guardedSize) return EXCEPTION_CONTINUE_SEARCH;
  faulted = true;
  *pointers->ContextRecord = *resumeAt;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// Ends the guard however the call ends: returning, throwing or by the
// resumption. A guard begun inside another on the same thread gives the outer
// one back. Each guard adds a handler of its own; the handlers of other
// threads' guards pass faults that are not theirs on.
class GuardScope {
 public:
  GuardScope(const void* begin, size_t size, CONTEXT* context)
      : handler_(::AddVectoredExceptionHandler(1, OnFault)),
        outerBegin_(guardedBegin),
        outerSize_(guardedSize),
        outerResumeAt_(resumeAt) {
    guardedBegin = static_cast<const uint8_t*>(begin);
    guardedSize = size;
    resumeAt = context;
    faulted = false;
  }
  ~GuardScope() {
    resumeAt = outerResumeAt_;
    guardedBegin = outerBegin_;
    guardedSize = outerSize_;
    faulted = false;
    if (handler_ != nullptr) ::RemoveVectoredExceptionHandler(handler_);
  }
  GuardScope(const GuardScope&) = delete;
  GuardScope& operator=(const GuardScope&) = delete;

 private:
  void* handler_;
  const uint8_t* outerBegin_;
  size_t outerSize_;
  CONTEXT* outerResumeAt_;
};

}  // namespace

// Not inlined: the captured context must belong to a frame of its own.
#ifdef _MSC_VER
#define TARNWICK_NOINLINE __declspec(noinline)
#else
#define TARNWICK_NOINLINE __attribute__((noinline))
#endif

TARNWICK_NOINLINE bool RunGuardingMappedReads(const void* begin, size_t size,
                                              const std::function<void()>& body) {
  alignas(16) CONTEXT context;
  GuardScope scope(begin, size, &context);
  // Returns a second time when a fault resumes here; body's frames are gone then.
  ::RtlCaptureContext(&context);
  if (faulted) return false;
  body();
  return true;
}
