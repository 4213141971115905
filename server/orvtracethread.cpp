/*
 * Turns queued trace entries into text files on a background thread. A message wakes Execute,
 * ProcessQueue takes the waiting entries from FServer, WriteBatch writes them as one UTF-16LE
 * buffer, and the entries then go back to FServer. FTraceFile ties the steps together:
 * CreateNewTraceFile clears it before it tries to open the next file, and WriteBatch turns to the
 * platform log while it is null.
 */
#include "server/orvtracethread.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/orverror.h"
#include "core/orvliteral.h"
#include "core/orvsync.h"
#include "platform/orvplatformlog.h"
#include "server/orvtraceentry.h"
#include "server/orvtraceline.h"
#include "storage/orvfilemgr.h"

namespace orv {

namespace {

// Has to agree with the byte order that AppendUtf16LE writes.
constexpr uint8_t ByteOrderMark[] = {0xFF, 0xFE};
constexpr std::u16string_view LineEnd = u"\r\n";

// Without an extension the result is the name's length, so the two substr calls built on it give
// the whole name and an empty text. In "logs.d/trace" the dot at 4 lies before the slash at 6,
// which gives 12; "a/trace.log" gives 7.
std::size_t ExtensionStart(const TORVString& FileName) {
  const std::size_t Dot = FileName.rfind(u'.');
  const std::size_t Slash = FileName.rfind(u'/');
  if (Dot == TORVString::npos || (Slash != TORVString::npos && Dot < Slash)) return FileName.size();
  return Dot;
}

void AppendUtf16LE(std::vector<uint8_t>& Bytes, std::u16string_view Text) {
  const std::size_t At = Bytes.size();
  Bytes.resize(At + Text.size() * 2);
  if constexpr (std::endian::native == std::endian::little) {
    if (!Text.empty()) std::memcpy(Bytes.data() + At, Text.data(), Text.size() * 2);
  } else {
    for (std::size_t I = 0; I < Text.size(); ++I) {
      Bytes[At + 2 * I] = static_cast<uint8_t>(Text[I] & 0xFF);
      Bytes[At + 2 * I + 1] = static_cast<uint8_t>(Text[I] >> 8);
    }
  }
}

}  // namespace

TORVString TraceFileRoot(const TORVString& FileName) { return FileName.substr(0, ExtensionStart(FileName)); }

TORVString TraceFileExtension(const TORVString& FileName) { return FileName.substr(ExtensionStart(FileName)); }

TServerTraceThread::TServerTraceThread(TServerRequestTrace* AServer, const TServerTraceSettings& Settings,
                                       const TORVString& Folder, TORVFileManager& FileManager)
    : TORVThread(tpLower), FServer(AServer), FSettings(Settings), FFolder(Folder), FFileManager(FileManager) {
  CreateNewTraceFile();
}

TServerTraceThread::~TServerTraceThread() = default;

void TServerTraceThread::Execute() {
  TORVThreadMessage Message;
  while (!GetTerminated()) {
    // The message's content is not read, it just wakes the thread. One wake takes what is queued,
    // so a later message may find nothing to do.
    if (!GetMsg(Message, ORVInfiniteWait)) continue;
    try {
      ProcessQueue();
    } catch (...) {
      // The batch is lost; the next one tries again.
    }
  }
}

// Runs as the thread ends, also when it was stopped before its body began.
void TServerTraceThread::DoTerminate() {
  // An exception from the last batch must not keep the base class's DoTerminate from running.
  try {
    ProcessQueue();
  } catch (...) {
  }
  TORVThread::DoTerminate();
}

void TServerTraceThread::ProcessQueue() {
  const TORVObjectsArray Entries = FServer->GetTraceEntries();
  if (Entries.empty()) return;
  try {
    WriteBatch(Entries);
  } catch (...) {
    FServer->PutTraceEntries(Entries);
    throw;
  }
  FServer->PutTraceEntries(Entries);
}

void TServerTraceThread::WriteBatch(const TORVObjectsArray& Entries) {
  if (!FTraceFile) {
    for (TORVBaseObject* Entry : Entries) PlatformLogFallback(BuildLine(static_cast<TServerTraceEntry*>(Entry)->FTrace));
    return;
  }
  std::vector<uint8_t> Bytes;
  for (TORVBaseObject* Entry : Entries) {
    AppendUtf16LE(Bytes, BuildLine(static_cast<TServerTraceEntry*>(Entry)->FTrace));
    AppendUtf16LE(Bytes, LineEnd);
  }
  // Tested once per batch, so the lines of a batch stay in one file. With a limit of 1000, a file
  // of 990 still takes a batch of 300; the next batch finds 1290 and begins a new file.
  if (FTraceFile->GetSize() >= FSettings.MaxTraceFileSize) CreateNewTraceFile();
  // One write per batch; a batch beyond what one write can take goes in
  // several.
  constexpr std::size_t MaxWrite = std::numeric_limits<int32_t>::max() & ~std::size_t{1};
  // MaxWrite is 2147483646, an even number, so a cut between two writes cannot fall inside a
  // 2-byte unit.
  for (std::size_t Offset = 0; Offset < Bytes.size(); Offset += MaxWrite) {
    const auto Count = static_cast<int32_t>(std::min(MaxWrite, Bytes.size() - Offset));
    if (FTraceFile->Write(Bytes.data() + Offset, Count) != Count)
      FFileManager.FileError(FormatString(u"Cannot write to the file %s", {FTraceFile->GetFileName()}));
  }
}

void TServerTraceThread::CreateNewTraceFile() {
  // The old file is closed before BackupTraceFile renames it. Moving it out of the member also
  // leaves FTraceFile null if a step below raises.
  if (std::unique_ptr<TORVFileStream> Old = std::move(FTraceFile)) Old->Close();
  TORVString FileName;
  if (FSettings.TraceFileAutoIncrement) {
    IncTraceFileNumber();
    FileName = FFolder + TraceFileRoot(FSettings.TraceFileName) + IntToString(FTraceFileNumber) +
               TraceFileExtension(FSettings.TraceFileName);
  } else {
    BackupTraceFile();
    FileName = FFolder + FSettings.TraceFileName;
  }
  CreateTraceFile(FileName);
}

void TServerTraceThread::IncTraceFileNumber() {
  ++FTraceFileNumber;
  // With a limit of 3 the numbers run 1, 2, 3, 1.
  if (FTraceFileNumber > FSettings.MaxTraceFileAutoIncrement) FTraceFileNumber = 1;
}

void TServerTraceThread::BackupTraceFile() {
  const TORVString FileName = FFolder + FSettings.TraceFileName;
  if (!FFileManager.FileExists(FileName, {})) return;
  const TORVString BackupName = FFolder + TraceFileRoot(FSettings.TraceFileName) + u".bak";
  // Without a backup the new file still begins; the old one is then emptied.
  try {
    if (FFileManager.FileExists(BackupName, {})) FFileManager.DeleteFile(BackupName);
  } catch (const EORVBaseException&) {
  }
  try {
    FFileManager.RenameFile(FileName, BackupName);
  } catch (const EORVBaseException&) {
  }
}

void TServerTraceThread::CreateTraceFile(const TORVString& AFileName) {
  // Requests carry SQL text, user names and addresses: the owner's alone.
  std::unique_ptr<TORVFileStream> File = FFileManager.CreateFile(AFileName, TORVFileOptions{foPrivate});
  if (File->Write(ByteOrderMark, 2) != 2)
    FFileManager.FileError(FormatString(u"Cannot write to the file %s", {AFileName}));
  // The member takes the file only after the mark is written, so WriteBatch cannot see a file
  // without one.
  FTraceFile = std::move(File);
}

}  // namespace orv
