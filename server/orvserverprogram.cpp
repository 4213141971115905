#include "server/orvserverprogram.h"

#include <exception>
#include <memory>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "platform/orvplatformlog.h"
#include "platform/orvplatformservice.h"
#include "server/orvengine.h"
#include "server/orvserverhost.h"
#include "server/orvservermainqueue.h"

namespace orv {

namespace {

constexpr int32_t ExitFailure = 1;

void Report(const std::exception& E) {
  const auto* Engine = dynamic_cast<const EORVBaseException*>(&E);
  PlatformLogFallback(Engine != nullptr ? Engine->Message() : Utf8ToString(E.what()));
}

// What the session list of a window does with a posted event: the record
// of a closed session goes back to the pool once its last event is
// handled. Info is the copy made when the event was raised, so that a
// later event of the session cannot change what an earlier one reports.
void HandleSessionEvent(TServer& Server, TORVServerSessionEventType EventType, TServerSession* Record,
                        const TORVServerSession& /*Info*/) {
  if (EventType == TORVServerSessionEventType::seClose) Server.PutSession(Record);
}

int32_t RunHost(TServer& Server) {
  try {
    Server.Initialize();
  } catch (const std::exception& E) {
    Report(E);
    return ExitFailure;
  }
  TORVInstanceLock Lock;
  try {
    if (!Lock.Acquire(TORVInstanceLock::DefaultFolder(), Server.GetInstanceName())) {
      PlatformLogFallback(u"Server " + Server.GetName() + u" is already running.");
      return ExitFailure;
    }
  } catch (const std::exception& E) {
    Report(E);
    return ExitFailure;
  }
  if (Server.InstallingService()) {
    PlatformLogFallback(u"Installing and uninstalling the service are not supported yet.");
    return ExitFailure;
  }
  const bool Service = Server.StartingService();
  Server.SetInteractive(!Service);
  if (auto* Syslog = dynamic_cast<TORVSyslogSink*>(Server.GetEventLogger())) Syslog->SetEcho(!Service);

  TServerMainQueue Queue;
  // The handler posts to Queue, which ends with this call; the host may
  // outlive it.
  struct TUnhook {
    TServer& Server;
    ~TUnhook() { Server.SetOnEvent(nullptr); }
  } Unhook{Server};
  Server.SetOnEvent([&Queue](TServer* Sender, TORVServerSessionEventType EventType, TServerSession* Record) {
    Queue.Post([Sender, EventType, Record, Info = Record->GetInfo()] {
      HandleSessionEvent(*Sender, EventType, Record, Info);
    });
  });
  TORVQuitSignalWatcher Watcher([&Queue](int32_t) { Queue.PostQuit(0); });
  Server.Start();
  if (!Server.GetStarted()) return ExitFailure;
  const int32_t Status = Queue.Run();
  Server.Stop();
  return Status;
}

}  // namespace

int32_t RunServerProgram(const std::vector<TORVString>& Params) {
  int32_t Status;
  {
    auto Server = std::make_unique<TServer>();
    Server->SetParams(Params);
    Status = RunHost(*Server);
  }
  FreeEngine();
  return Status;
}

}  // namespace orv
