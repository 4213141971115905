// The trace thread: the only writer of the trace files. It takes the queued
// entries in batches, writes each batch as UTF-16LE lines ended by CR LF
// with one write, and begins a new file when the current one has grown to
// the size limit.
#pragma once

#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvthread.h"
#include "server/orvrequesttrace.h"

namespace orv {

class TORVFileManager;
class TORVFileStream;

// Design notes.
// 1. The constructor creates the first file, so that a file that cannot be
//    created fails the server's start; AfterConstruction then starts the
//    thread at a lower priority.
// 2. Unnumbered files: each new file moves its predecessor (same name) to
//    root + ".bak". Numbered files: root + number + extension, the number
//    going 1, 2, ... up to the limit and then 1 again; each new file empties
//    an older file of its name.
// 3. A batch that finds the file at or beyond the size limit begins a new
//    file before it is written, so a file may exceed the limit by one batch.
//    When that new file cannot be created, no file stays open and every
//    later batch goes to standard error, line by line, until the next start.
// 4. Entries go back to the pool after each batch, written or not.
// 5. Once terminated, the thread writes what is still queued before it ends,
//    also when it is stopped before its body began.
// FTraceFile and FTraceFileNumber belong to the thread alone once it runs.
class TServerTraceThread : public TORVThread {
 public:
  // Folder is the trace folder ("" or ending with "/"); FileManager makes,
  // renames and deletes the files and outlives the thread.
  TServerTraceThread(TServerRequestTrace* AServer, const TServerTraceSettings& Settings, const TORVString& Folder,
                     TORVFileManager& FileManager);
  ~TServerTraceThread() override;

  // The number of the current numbered file; 0 before the first.
  int32_t GetTraceFileNumber() const { return FTraceFileNumber; }

 protected:
  void Execute() override;
  // Writes what is still queued.
  void DoTerminate() override;

 private:
  void CreateTraceFile(const TORVString& AFileName);
  void IncTraceFileNumber();
  void BackupTraceFile();
  void CreateNewTraceFile();
  void ProcessQueue();
  void WriteBatch(const TORVObjectsArray& Entries);

  TServerRequestTrace* FServer;
  const TServerTraceSettings FSettings;
  const TORVString FFolder;
  TORVFileManager& FFileManager;
  int32_t FTraceFileNumber = 0;
  std::unique_ptr<TORVFileStream> FTraceFile;
};

// The file name without its extension, and the extension from its last "."
// (empty when there is none), a "." before the last "/" not counting.
TORVString TraceFileRoot(const TORVString& FileName);
TORVString TraceFileExtension(const TORVString& FileName);

}  // namespace orv
