// The exceptions of the data-access framework. All derive from the engine's
// root exception, so what() gives the full text like any engine failure.
#pragma once

#include <cstdint>
#include <exception>
#include <utility>

#include "base/orverror.h"
#include "base/orvtype.h"

namespace orv {

// A failure of the data-access layer itself (a component used in the wrong
// state, an unknown name).
class EDatabaseError : public EORVBaseException {
 public:
  explicit EDatabaseError(const TORVString& Msg) : EORVBaseException(Msg) {}
};

// Text that does not convert to the type asked for.
class EConvertError : public EORVBaseException {
 public:
  explicit EConvertError(const TORVString& Msg) : EORVBaseException(Msg) {}
};

// An update that could not be applied: the failure's code, the code of the
// update error before it (0 without one) and the exception it came from.
class EUpdateError : public EDatabaseError {
 public:
  explicit EUpdateError(const TORVString& Msg) : EDatabaseError(Msg) {}
  EUpdateError(const TORVString& Msg, const TORVString& AContext, int32_t AErrorCode, int32_t APreviousError,
               std::exception_ptr AOriginalException)
      : EDatabaseError(Msg),
        FContext(AContext),
        FErrorCode(AErrorCode),
        FPreviousError(APreviousError),
        FOriginalException(std::move(AOriginalException)) {}

  const TORVString& GetContext() const { return FContext; }
  int32_t GetErrorCode() const { return FErrorCode; }
  int32_t GetPreviousError() const { return FPreviousError; }
  const std::exception_ptr& GetOriginalException() const { return FOriginalException; }

 private:
  TORVString FContext;
  int32_t FErrorCode = 0;
  int32_t FPreviousError = 0;
  std::exception_ptr FOriginalException;
};

// The silent abort: ends an operation without an error report, so
// front-ends ignore it. It is not the engine's EORVAbortException, which
// reports a cancelled or lost request.
class EAbort : public EORVBaseException {
 public:
  EAbort() : EORVBaseException(u"Operation aborted") {}
};

[[noreturn]] void DatabaseError(const TORVString& Msg);
// Raises EAbort.
[[noreturn]] void Abort();

}  // namespace orv
