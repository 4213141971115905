#include "server/orvserverprogram.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvstrings.h"
#include "platform/orvplatformconsole.h"
#include "platform/orvplatformlog.h"
#include "platform/orvplatformservice.h"
#include "server/orvengine.h"
#include "server/orvserverconsole.h"
#include "server/orvserverhost.h"
#include "server/orvservermain.h"
#include "server/orvservermainqueue.h"

namespace orv {

namespace {

constexpr int32_t ExitFailure = 1;

void Report(const std::exception& E) {
  const auto* Engine = dynamic_cast<const EORVBaseException*>(&E);
  PlatformLogFallback(Engine != nullptr ? Engine->Message() : Utf8ToString(E.what()));
}

// The first quit signal starts the stop; one that comes while the stop runs
// changes nothing but is logged, so that an operator who sends it again
// sees that the server heard it.
std::function<void(int32_t)> FirstQuitStops(TServer& Server, std::function<void(int32_t)> Stop) {
  auto Stopping = std::make_shared<std::atomic<bool>>(false);
  return [&Server, Stopping, Stop = std::move(Stop)](int32_t Signal) {
    if (Stopping->exchange(true)) {
      Server.LogInformationEvent(PlatformQuitSignalName(Signal) + u" received while the server " + Server.GetName() +
                                 u" stops: the stop goes on.");
      return;
    }
    Stop(Signal);
  };
}

bool HasSwitch(const std::vector<TORVString>& Params, const TORVString& Switch) {
  for (const TORVString& Param : Params)
    if (!Param.empty() && (Param[0] == u'-' || Param[0] == u'/' || Param[0] == u'\\') &&
        SameString(UpperCaseString(Param.substr(1)), Switch))
      return true;
  return false;
}

// /INSTALL writes the service's unit and, where systemd runs, enables it;
// /UNINSTALL stops, disables and removes it. Neither starts the server.
int32_t RunInstall(TServer& Server, TServerMainQueue& Queue, const std::vector<TORVString>& Params) {
  TServerService Service(Queue);
  Service.Initialize(&Server);
  Service.SetOnMessage([](const TORVString& Line) { PlatformWriteConsoleLine(Line); });
  try {
    if (HasSwitch(Params, u"UNINSTALL"))
      Service.ServiceUninstall();
    else
      Service.ServiceAfterInstall();
  } catch (const std::exception& E) {
    Report(E);
    return ExitFailure;
  }
  return 0;
}

// Started by the service manager: nothing is read or printed; SIGTERM is
// the service's stop. A failed start ends the process with a failure, so
// that the manager sees it.
int32_t RunService(TServer& Server, TServerMainQueue& Queue) {
  TServerService Service(Queue);
  Service.Initialize(&Server);
  TMainForm Form(Queue);
  Service.SetMainForm(&Form);
  TORVQuitSignalWatcher Watcher(FirstQuitStops(Server, [&Queue, &Form, &Service](int32_t) {
    Queue.Post([&Form, &Service] {
      Form.WMQueryEndSession();
      Form.WMEndSession();
      Service.ServiceStop();
    });
  }));
  Service.ServiceStart();
  Queue.Post([&Server, &Queue] {
    if (!Server.GetStarted()) Queue.PostQuit(ExitFailure);
  });
  const int32_t Status = Queue.Run();
  Form.FormDestroy();
  return Status;
}

// In the foreground: the window's console on standard input and output.
// SIGINT closes it as the tray's close would, SIGTERM and SIGHUP as a
// system shutdown; none asks. The end of input ends only the reading of commands.
int32_t RunConsole(TServer& Server, TServerMainQueue& Queue) {
  TMainForm Form(Queue);
  Form.SetOnOutput([](const TORVString& Line) { PlatformWriteConsoleLine(Line); });
  TServerConsole Console(Queue, Form, [](const TORVString& Line) { PlatformWriteConsoleLine(Line); });
  // The Administrator password set-up reports its failures as an error box
  // of the window.
  Server.SetOnErrorBox([&Form](const TORVString& Msg) { Form.ShowErrorBox(Msg); });
  struct TUnhook {
    TServer& Server;
    ~TUnhook() { Server.SetOnErrorBox(nullptr); }
  } Unhook{Server};
  TORVQuitSignalWatcher Watcher(FirstQuitStops(Server, [&Queue, &Form](int32_t Signal) {
    Queue.Post([&Form, Signal] {
      if (PlatformIsInterruptSignal(Signal)) {
        Form.ApplicationMessage();
      } else {
        Form.WMQueryEndSession();
        Form.WMEndSession();
        Form.Close();
      }
    });
  }));
  auto Reader = std::make_unique<TORVConsoleReader>(
      0, [&Console](const TORVString& Line) { Console.PostLine(Line); }, [&Console] { Console.PostEnd(); });
  Form.Initialize(&Server);
  const int32_t Status = Queue.Run();
  Reader.reset();
  Console.Detach();
  Form.FormDestroy();
  return Status;
}

int32_t RunHost(TServer& Server, const std::vector<TORVString>& Params) {
  try {
    Server.Initialize();
  } catch (const std::exception& E) {
    Report(E);
    return ExitFailure;
  }
  TORVInstanceLock Lock;
  try {
    if (!Lock.Acquire(Server.GetInstanceLockFolder(), Server.GetInstanceName())) {
      PlatformLogFallback(u"Server " + Server.GetName() + u" is already running.");
      return ExitFailure;
    }
  } catch (const std::exception& E) {
    Report(E);
    return ExitFailure;
  }
  const bool Installing = Server.InstallingService();
  const bool Service = Installing || Server.StartingService();
  Server.SetInteractive(!Service);
  if (auto* Syslog = dynamic_cast<TORVSyslogSink*>(Server.GetEventLogger())) Syslog->SetEcho(!Service);
  TServerMainQueue Queue;
  if (Installing) return RunInstall(Server, Queue, Params);
  // Before the start, so that an operator reads why the server listens
  // where it does.
  for (const TORVString& Note : Server.GetStartNotes()) Server.LogInformationEvent(Note);
  return Service ? RunService(Server, Queue) : RunConsole(Server, Queue);
}

}  // namespace

int32_t RunServerProgram(const std::vector<TORVString>& Params) {
  int32_t Status;
  {
    auto Server = std::make_unique<TServer>();
    Server->SetParams(Params);
    Status = RunHost(*Server, Params);
  }
  FreeEngine();
  return Status;
}

}  // namespace orv
