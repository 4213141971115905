/*
 * Answers a client's questions about the server's name, description and clock, and passes server
 * procedure calls to the engine manager's procedure event. The handlers trace the request first,
 * then write the reply between StartWriting and FinishWriting. The procedure call normally works
 * on an object held by the thread, whose in-use flag sends a nested call to an object of its own.
 */
#include "net/orvserverreqinfo.h"

#include <memory>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "core/orvdatetime.h"
#include "core/orvparam.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverprocedure.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"
#include "storage/orvfunc.h"

namespace orv {

namespace {

constexpr char16_t ProcedureNameTraceInfo[] = u"Name: ";

void ReplyString(TORVCommsRequest& Request, const TORVString& Value) {
  Request.StartWriting(0);
  Request.GetStream().WriteString(Value);
  Request.FinishWriting();
}

// The time goes out as a plain double with no mark of its zone: the client knows local from UTC
// only by the code it sent.
void ReplyTimeStamp(TORVCommsRequest& Request, bool UTC) {
  const double Now = TimeStampToNativeDateTime(CurrentTimeStamp(UTC));
  Request.StartWriting(0);
  Request.GetStream().WriteDouble(Now);
  Request.FinishWriting();
}

void DoGetServerName(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
  Thread.TraceRequest(Request);
  ReplyString(Request, Thread.GetEngineManager()->GetName());
}

void DoGetServerDescription(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
  Thread.TraceRequest(Request);
  ReplyString(Request, Thread.GetEngineManager()->GetDescription());
}

void DoGetServerDateTime(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
  Thread.TraceRequest(Request);
  ReplyTimeStamp(Request, false);
}

void DoGetServerUTCDateTime(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager&) {
  Thread.TraceRequest(Request);
  ReplyTimeStamp(Request, true);
}

// Marks a procedure object busy for the length of one call.
class TProcedureInUse {
 public:
  explicit TProcedureInUse(TORVServerEngineManagerProcedure& Procedure) : FProcedure(Procedure) {
    FProcedure.SetInUse(true);
  }
  // Clearing in the destructor covers the early return and an exception from the event; a flag
  // left set would send every later call on the thread down the nested path.
  ~TProcedureInUse() { FProcedure.SetInUse(false); }
  TProcedureInUse(const TProcedureInUse&) = delete;
  TProcedureInUse& operator=(const TProcedureInUse&) = delete;

 private:
  TORVServerEngineManagerProcedure& FProcedure;
};

void DoServerProcedure(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  TORVString Name;
  Stream.ReadString(Name);
  // Traced ahead of the login check, so a refused call is traced with its name too.
  Thread.TraceRequest(Request, ProcedureNameTraceInfo + Name);
  // The host answers users only: during a login prompt (a callback) the
  // session has no user yet.
  Session.CheckLoggedIn(GetFunctionNameForCode(fcFirstUserFunction));
  // A call made while the client answers a callback of a running call
  // must not empty the running call's parameters.
  TORVServerEngineManagerProcedure* Procedure = &Thread.GetServerProcedure();
  // Declared before InUse and so destroyed after it: the guard's destructor still finds the nested
  // object alive.
  std::unique_ptr<TORVServerEngineManagerProcedure> Nested;
  if (Procedure->GetInUse()) {
    Nested = std::make_unique<TORVServerEngineManagerProcedure>(Thread.GetEngineManager());
    Procedure = Nested.get();
  }
  TProcedureInUse InUse(*Procedure);
  Procedure->Initialize(Name, &Thread);
  TORVParamValues& Params = *Procedure->GetParamValues();
  // Only the load is guarded. An error raised by the event below is not turned into an invalid
  // request but passes on to the caller.
  try {
    Params.Load(Stream);
  } catch (const EORVException&) {
    // A list the body cannot hold never reaches the host.
    Params.SetCapacity(0);
    Thread.DoInvalidRequest(Request);
    return;
  }
  Thread.GetEngineManager()->DoServerEngineManagerProcedureEvent(Procedure);
  // Begun only once the event has returned, so an event that throws leaves no half-written reply
  // here.
  Request.StartWriting(0);
  Params.SaveOutputParams(Request.GetStream());
  Request.FinishWriting();
}

}  // namespace

void RegisterServerInfoRequests(TORVServerDispatch& Dispatch) {
  // Five codes in two modes make ten entries. The dmCallback entry of the procedure call is what
  // lets DoServerProcedure be entered again while an earlier call is still running.
  for (const TORVServerDispatchMode Mode : {dmRequest, dmCallback}) {
    Dispatch.Register(Mode, fcGetServerName, DoGetServerName);
    Dispatch.Register(Mode, fcGetServerDescription, DoGetServerDescription);
    Dispatch.Register(Mode, fcGetServerDateTime, DoGetServerDateTime);
    Dispatch.Register(Mode, fcGetServerUTCDateTime, DoGetServerUTCDateTime);
    Dispatch.Register(Mode, fcFirstUserFunction, DoServerProcedure);
  }
}

}  // namespace orv
