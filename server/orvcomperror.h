// The exception the components raise: the engine's error code, bare
// message, line and column of the failure it reports.
#pragma once

#include <cstdint>
#include <exception>

#include "base/orvtype.h"
#include "server/orvdberror.h"

namespace orv {

class EORVError : public EDatabaseError {
 public:
  EORVError(const TORVString& Msg, int32_t AErrorCode, const TORVString& AErrorMsg, int32_t AErrorLine,
            int32_t AErrorColumn);

  // The message of E; an engine exception's code, bare message, line and
  // column, any other exception code 9999 with its message.
  static EORVError Create(const std::exception& E);

  int32_t ErrorCode() const { return FErrorCode; }
  const TORVString& ErrorMsg() const { return FErrorMsg; }
  int32_t ErrorLine() const { return FErrorLine; }
  int32_t ErrorColumn() const { return FErrorColumn; }

 private:
  int32_t FErrorCode;
  TORVString FErrorMsg;
  int32_t FErrorLine;
  int32_t FErrorColumn;
};

// The message of any exception as engine text.
TORVString ExceptionMessage(const std::exception& E);

}  // namespace orv

namespace orv {

// The component error rule, called from a catch block: the engine's
// EORVAbortException becomes the silent EAbort, the component layer's own
// errors pass as they are, any other exception becomes EORVError.
[[noreturn]] void RaiseComponentError();

}  // namespace orv
