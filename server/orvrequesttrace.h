// The host's request trace: its settings, the start and stop of the trace
// thread with a server start and stop, and the handler of the engine's
// trace event, which only queues a copy of each record for that thread.
//
// The road of a traced request:
// A traced request goes: server thread → the engine's trace bridge → the
// host's `ServerEngineServerTrace`, which copies the record into an entry
// from the pool, queues it and posts a wake-up to the trace thread → the
// trace thread takes every queued entry at once, writes the batch as
// UTF-16LE lines (after FF FE, each ended by CR LF) with one write, and
// gives the entries back to the pool. Server threads never touch a file.
// The pool and the queue each have their own lock; the file and the file
// number belong to the trace thread alone. Text fields are escaped so that
// no client text ends a line or adds a "|". A stop unhooks the handler
// first, then ends the thread, which writes what is still queued; a first
// file that cannot be created fails the start, a later one sends every
// batch to standard error until the next start.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvthread.h"
#include "server/orvenginetypes.h"
#include "server/orvtraceentry.h"

namespace orv {

class TORVEngine;
class TORVFileManager;
class TServerTraceThread;

// What the host reads from its INI for the trace. Whether the server
// reports requests at all is the engine's own ServerTrace setting ("Trace"),
// which the host sets on the engine; the thread and a fresh file exist at
// every start whatever it is.
struct TServerTraceSettings {
  // "Trace File Name", without folder; empty: no thread, no file, no handler.
  TORVString TraceFileName = u"orvtrace.log";
  // "Max Trace File Size": a batch that finds the file at least this large
  // begins a new file first.
  int64_t MaxTraceFileSize = 134217728;
  // "Auto-Increment Trace File Name": numbered files instead of one file
  // with a ".bak" predecessor.
  bool TraceFileAutoIncrement = false;
  // "Max Auto-Increment Trace File Name": the highest number before the
  // numbering starts again at 1.
  int32_t MaxTraceFileAutoIncrement = 64;
};

// Owned by the host for its whole life. StartTracing and StopTracing run on
// the host's controlling thread (the engine's before-start and after-stop
// events); ServerEngineServerTrace runs on the server threads, several at
// once, and touches only the pool and the queue, each behind its own lock.
class TServerRequestTrace : public TORVBaseObject {
 public:
  TServerRequestTrace();
  // Stops tracing (the queued records are written first).
  ~TServerRequestTrace() override;

  const TServerTraceSettings& GetSettings() const { return FSettings; }
  // Takes effect at the next StartTracing.
  void SetSettings(const TServerTraceSettings& Value) { FSettings = Value; }
  // The manager through which trace files are made, renamed and deleted;
  // nil (the default) uses the operating system's files. Not owned; takes
  // effect at the next StartTracing.
  void SetFileManager(TORVFileManager* Value) { FFileManager = Value; }

  // When the trace file name is not empty: makes the trace thread, which
  // creates the first file in the engine's temporary-tables folder (raising
  // when it cannot), then hooks the handler to AEngine's trace event. A
  // running trace is stopped first.
  void StartTracing(TORVEngine& AEngine);
  // Unhooks the handler from the engine StartTracing was given, writes
  // the records still queued, ends the thread and closes the file. Does
  // nothing when not tracing; never raises.
  void StopTracing();
  // True while a trace thread exists.
  bool GetTracing() const { return FTraceThread != nullptr; }

  // The engine's trace event handler: copies Trace into a pooled entry,
  // queues it and wakes the trace thread. No file I/O.
  void ServerEngineServerTrace(TORVBaseObject* Sender, const TORVServerTrace& Trace);

  // For the trace thread: the queued entries, oldest first (the queue is
  // then empty), and their return to the pool once written.
  TORVObjectsArray GetTraceEntries() { return FTraceEntryQueue.DequeueAll(); }
  void PutTraceEntries(const TORVObjectsArray& Entries) { FTraceEntryPool.Put(Entries); }

 private:
  TServerTraceSettings FSettings;
  TORVFileManager* FFileManager = nullptr;
  std::unique_ptr<TORVFileManager> FOSFileManager;  // made at each start that needs it
  TORVEngine* FEngine = nullptr;  // the engine the handler is hooked to
  TServerTraceEntryPool FTraceEntryPool;
  TServerTraceEntryQueue FTraceEntryQueue;
  TORVThreadPtr<TServerTraceThread> FTraceThread;
};

// The folder of the trace files from the engine's TempTablesPath setting:
// blanks around it trimmed, "/" appended when it is not empty and does not
// end with one; empty means the current folder.
TORVString TraceFolder(const TORVString& TempTablesPath);

}  // namespace orv
