#include "server/orvrequesttrace.h"

#include <memory>

#include "server/orvengine.h"
#include "server/orvtracethread.h"
#include "storage/orvosfilemgr.h"

namespace orv {

TORVString TraceFolder(const TORVString& TempTablesPath) {
  std::size_t First = 0;
  std::size_t Last = TempTablesPath.size();
  while (First < Last && TempTablesPath[First] <= u' ') ++First;
  while (Last > First && TempTablesPath[Last - 1] <= u' ') --Last;
  TORVString Folder = TempTablesPath.substr(First, Last - First);
  if (!Folder.empty() && Folder.back() != u'/') Folder += u'/';
  return Folder;
}

TServerRequestTrace::TServerRequestTrace() = default;

TServerRequestTrace::~TServerRequestTrace() { StopTracing(); }

void TServerRequestTrace::StartTracing(TORVEngine& AEngine) {
  StopTracing();
  if (FSettings.TraceFileName.empty()) return;
  TORVFileManager* Files = FFileManager;
  if (Files == nullptr) {
    // A fresh registry per start: names a former start registered (the
    // registry matches them ignoring case) cannot stand in the way.
    FOSFileManager = std::make_unique<TORVOSFileManager>();
    FOSFileManager->Initialize();
    Files = FOSFileManager.get();
  }
  FTraceThread =
      StartThread<TServerTraceThread>(this, FSettings, TraceFolder(AEngine.GetTempTablesPathSetting()), *Files);
  FEngine = &AEngine;
  AEngine.SetOnServerTrace(
      [this](TORVBaseObject* Sender, const TORVServerTrace& Trace) { ServerEngineServerTrace(Sender, Trace); });
}

void TServerRequestTrace::StopTracing() {
  // Unhooked first, so that nothing can be queued after the thread's last
  // batch.
  if (FEngine != nullptr) {
    FEngine->SetOnServerTrace(nullptr);
    FEngine = nullptr;
  }
  FTraceThread.reset();
}

void TServerRequestTrace::ServerEngineServerTrace(TORVBaseObject* /*Sender*/, const TORVServerTrace& Trace) {
  std::unique_ptr<TServerTraceEntry> Entry(FTraceEntryPool.Get());
  Entry->FTrace = Trace;
  const bool WasEmpty = FTraceEntryQueue.Enqueue(Entry.get());
  TORVThreadMessage Message;
  Message.Data = reinterpret_cast<std::intptr_t>(Entry.release());
  // Each wake-up drains the whole queue, so an entry queued behind others
  // is written by the wake-up already posted for them.
  if (WasEmpty && FTraceThread) FTraceThread->PostMsg(Message);
}

}  // namespace orv
