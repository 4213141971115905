/*
 * Turns exceptions into the component layer's errors, keeping an engine exception's code and place
 * and giving foreign ones a fixed code and no line or column.
 */
#include "server/orvcomperror.h"

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"

namespace orv {

EORVError::EORVError(const TORVString& Msg, int32_t AErrorCode, const TORVString& AErrorMsg, int32_t AErrorLine,
                     int32_t AErrorColumn)
    : EDatabaseError(Msg),
      FErrorCode(AErrorCode),
      FErrorMsg(AErrorMsg),
      FErrorLine(AErrorLine),
      FErrorColumn(AErrorColumn) {}

EORVError EORVError::Create(const std::exception& E) {
  const TORVString Msg = ExceptionMessage(E);
  if (const auto* Engine = dynamic_cast<const EORVException*>(&E))
    return EORVError(Msg, Engine->ErrorCode(), Engine->ErrorMsg(), Engine->ErrorLine(), Engine->ErrorColumn());
  return EORVError(Msg, ORV_FOREIGN_ERROR_CODE, Msg, 0, 0);
}

TORVString ExceptionMessage(const std::exception& E) {
  if (const auto* Engine = dynamic_cast<const EORVBaseException*>(&E)) return Engine->Message();
  return Utf8ToString(E.what());
}

}  // namespace orv

namespace orv {

void RaiseComponentError() {
  try {
    // Rethrows the current exception to sort it by type; with none being handled, the program
    // would terminate.
    throw;
  } catch (const EORVAbortException&) {
    Abort();
  } catch (const EDatabaseError&) {
    // EORVError derives from EDatabaseError, so an error converted once leaves here with its
    // details and is not wrapped again.
    throw;
  } catch (const EAbort&) {
    throw;
  } catch (const std::exception& E) {
    throw EORVError::Create(E);
  }
}

}  // namespace orv
