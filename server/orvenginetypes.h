// The types through which the engine component speaks to its host: the
// engine kind, character set and log categories, the records of a server
// session and of a traced request, and the event signatures.
#pragma once

#include <cstdint>
#include <functional>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "storage/orvenginesettings.h"

namespace orv {

class TComponent;
class TORVServerProcedure;

enum TORVEngineType : uint8_t { etClient, etServer };
enum TORVCharacterSet : uint8_t { csAnsi, csUnicode };
enum TORVLogCategory : uint8_t { lcInformation, lcWarning, lcError };
using TORVLogCategories = TORVSet<TORVLogCategory, 8>;

// The engine settings' bits for Categories, as an engine instance and a
// session's local engine both hand them on.
inline int32_t LogCategoryBits(TORVLogCategories Categories) {
  int32_t Bits = 0;
  if (Categories.Contains(lcInformation)) SetCategory(Bits, LogCategoryInformation);
  if (Categories.Contains(lcWarning)) SetCategory(Bits, LogCategoryWarning);
  if (Categories.Contains(lcError)) SetCategory(Bits, LogCategoryError);
  return Bits;
}

// The server engine manager's session event types, in the same order.
// Scoped: the socket's events already name seConnect and seDisconnect.
enum class TORVServerSessionEventType : uint8_t { seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose };

// One server session as the host sees it. Date-times are native (days
// since 1899-12-30).
struct TORVServerSession {
  int32_t ID = 0;
  TORVString Name;
  TORVString Description;
  double Created = 0;
  double LastConnected = 0;
  bool Connected = false;
  bool Encrypted = false;
  TORVString Address;
  TORVString UserName;
  TORVString ProcessName;
};

// One traced request or reply with the client it came from.
struct TORVServerTrace {
  TORVCurrency SessionVersion;
  int32_t SessionBuild = 0;
  TORVString SessionType;
  TORVString SessionAddress;
  TORVString SessionProcessName;
  TORVString SessionName;
  TORVString SessionDescription;
  int32_t SessionThreadID = 0;
  bool SessionEncrypted = false;
  double DateTime = 0;
  uint32_t ElapsedTime = 0;
  int32_t Compression = 0;
  int32_t FunctionCode = 0;
  TORVString FunctionName;
  int32_t ResultCode = 0;
  uint32_t ResultElapsedTime = 0;
  int32_t Size = 0;
  TORVString Info;
};

// Sender is the component through which the handler was assigned; the
// start and stop events are core's TORVNotifyEvent.
using TORVServerSessionEvent = std::function<void(TORVBaseObject* Sender, TORVServerSessionEventType EventType,
                                                  const TORVServerSession& Session, void*& UserObject)>;
using TORVServerSessionLoginEvent =
    std::function<void(TORVBaseObject* Sender, const TORVString& UserName, const TORVString& UserPassword,
                       const TORVString& Address, const TORVString& ProcessName, int32_t ThreadID,
                       TORVCurrency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin)>;
using TORVServerTraceEvent = std::function<void(TORVBaseObject* Sender, const TORVServerTrace& Trace)>;
using TORVServerProcedureEvent = std::function<void(TORVBaseObject* Sender, TORVServerProcedure& ServerProcedure)>;

}  // namespace orv
