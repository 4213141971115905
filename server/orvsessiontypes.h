// The session component's enumerations, trace record and event signatures.
#pragma once

#include <cstdint>
#include <functional>

#include "base/orvtype.h"
#include "core/orvcommon.h"

namespace orv {

enum TORVSessionType : uint8_t { stLocal, stRemote };
enum TORVRecordLockProtocol : uint8_t { lpPessimistic, lpOptimistic };

// What OnRemoteTrace hands over of one traced request.
struct TORVRemoteTrace {
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  TORVString FunctionName;
  int32_t ResultCode = 0;
  int32_t Size = 0;
  TORVString Info;
};

using TORVLoginEvent =
    std::function<void(TORVBaseObject* Sender, TORVString& UserName, TORVString& Password, bool& Continue)>;
using TORVRemoteTimeoutEvent = std::function<void(TORVBaseObject* Sender, bool& StayConnected)>;
using TORVRemoteProgressEvent = std::function<void(TORVBaseObject* Sender, int32_t NumBytes, int32_t PercentDone)>;
using TORVRemoteReconnectEvent = std::function<void(TORVBaseObject* Sender, bool& Continue, bool& StopAsking)>;
using TORVRemoteTraceEvent = std::function<void(TORVBaseObject* Sender, const TORVRemoteTrace& Trace)>;
using TORVComponentProgressEvent = std::function<void(TORVBaseObject* Sender, int32_t PercentDone, bool& Continue)>;
using TORVComponentMessageEvent = std::function<void(TORVBaseObject* Sender, const TORVString& Message)>;

// The framework's hook for a login dialog: edits UserName and Password and
// answers whether to go on. Unset unless an application sets one; a session
// asks it only when it has no OnLogin handler.
using TRemoteLoginDialogProc = std::function<bool(TORVString& UserName, TORVString& Password)>;
void SetRemoteLoginDialogProc(TRemoteLoginDialogProc Value);
const TRemoteLoginDialogProc& GetRemoteLoginDialogProc();

}  // namespace orv
