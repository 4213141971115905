// The exceptions of the data-access framework. All derive from the engine's
// root exception, so what() gives the full text like any engine failure.
#pragma once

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

// A cached update that could not be applied.
class EUpdateError : public EDatabaseError {
 public:
  explicit EUpdateError(const TORVString& Msg) : EDatabaseError(Msg) {}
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
