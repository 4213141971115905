/*
 * Carries store operations over a session's connection, each as one request and one reply. A
 * method builds a TORVRemoteRequest with a function code, writes the server handle first and then
 * its own fields in a fixed order, and calls Exchange, whose reply stream is read only where a
 * result is expected. Reading and writing a file take several calls: begin, then blocks, then end
 * or cancel. No stage is tracked here, so the caller must keep that order.
 */
#include "net/orvremotestore.h"

#include <algorithm>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "net/orvremotesession.h"

namespace orv {

TORVRemoteStoreManager::TORVRemoteStoreManager(TORVRemoteSessionManager* SessionManagerToUse,
                                               int32_t ServerHandleToUse)
    : FSessionManager(SessionManagerToUse), FServerHandle(ServerHandleToUse) {
  // The session manager is used without a test here and again in the destructor, so it must be
  // non-null and outlive this object.
  FSessionManager->GetStoreManagers().AddObject(this, false);
}

TORVRemoteStoreManager::~TORVRemoteStoreManager() {
  Close(true);
  FSessionManager->GetStoreManagers().RemoveObject(this, false);
}

void TORVRemoteStoreManager::Simple(int32_t Code) {
  TORVRemoteRequest Request(*FSessionManager, Code);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Exchange(IntToString(FServerHandle));
}

void TORVRemoteStoreManager::RefreshFiles(const TORVString& FilesToList) {
  // Cleared before the exchange, because a raise from it would otherwise leave the names of the
  // previous listing.
  GetFilesList().Clear();
  TORVRemoteRequest Request(*FSessionManager, fcListStoreFiles);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(FilesToList);
  GetFilesList().Load(Request.Exchange(IntToString(FServerHandle)));
}

int64_t TORVRemoteStoreManager::BeginReadFile(const TORVString& FileToRead) {
  TORVRemoteRequest Request(*FSessionManager, fcBeginReadingFileFromStore);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(FileToRead);
  return Request.Exchange(IntToString(FServerHandle)).ReadLargeInt();
}

int32_t TORVRemoteStoreManager::ReadFile(TORVMemoryStream& DestStream, int32_t BytesToRead) {
  TORVRemoteRequest Request(*FSessionManager, fcReadFileFromStore);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteInteger(BytesToRead);
  TORVMemoryStream& Reply = Request.Exchange(IntToString(FServerHandle));
  // Counts from the current position, so the four bytes of the count itself are included. A reply
  // of a count and 100 data bytes gives 104.
  const int64_t Left = Reply.GetSize() - Reply.GetPosition();
  // Stays -1 when the reply is too short to hold a count, so that case fails the same test as a
  // negative count.
  int32_t Count = -1;
  if (Left >= 4) Count = Reply.ReadInteger();
  // Has to come before the copy, which takes Count bytes straight from the reply's memory. With
  // 100 asked for, a count of 100 and 60 data bytes, Left is 64 and 100 > 60 refuses the reply.
  if (Count < 0 || Count > BytesToRead || Count > Left - 4)
    FSessionManager->CommLostError(ORV_STREAM_RECEIVE_MSG, false);
  // ReadInteger has moved the position past the count, so this points at the first data byte.
  if (Count > 0) DestStream.Write(Reply.GetMemory() + Reply.GetPosition(), Count);
  return Count;
}

void TORVRemoteStoreManager::CancelReadFile() { Simple(fcCancelReadingFileFromStore); }

void TORVRemoteStoreManager::EndReadFile() { Simple(fcEndReadingFileFromStore); }

void TORVRemoteStoreManager::BeginWriteFile(const TORVString& FileToWrite) {
  TORVRemoteRequest Request(*FSessionManager, fcBeginWritingFileToStore);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(FileToWrite);
  Request.Exchange(IntToString(FServerHandle));
}

int32_t TORVRemoteStoreManager::WriteFile(TORVMemoryStream& SourceStream, int32_t BytesToWrite) {
  // As the local store: no more than the source holds.
  BytesToWrite = std::max(0, std::min(BytesToWrite, SourceStream.GetAvailable()));
  TORVRemoteRequest Request(*FSessionManager, fcWriteFileToStore);
  TORVMemoryStream& Writer = Request.Writer();
  Writer.WriteInteger(FServerHandle);
  Writer.WriteInteger(BytesToWrite);
  if (BytesToWrite > 0) {
    Writer.Write(SourceStream.GetMemory() + SourceStream.GetPosition(), BytesToWrite);
    // The bytes were taken from raw memory, which does not move the source, so its position is
    // advanced by hand for the next block. This happens before the exchange: a failed request
    // leaves the source already advanced.
    SourceStream.SetPosition(SourceStream.GetPosition() + BytesToWrite);
  }
  return Request.Exchange(IntToString(FServerHandle)).ReadInteger();
}

void TORVRemoteStoreManager::CancelWriteFile() { Simple(fcCancelWritingFileToStore); }

void TORVRemoteStoreManager::EndWriteFile() { Simple(fcEndWritingFileToStore); }

void TORVRemoteStoreManager::CopyFile(const TORVString& FileToCopy, const TORVString& NewFileName) {
  TORVRemoteRequest Request(*FSessionManager, fcCopyFileInStore);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(FileToCopy);
  Request.Writer().WriteString(NewFileName);
  Request.Exchange(IntToString(FServerHandle));
}

void TORVRemoteStoreManager::RenameFile(const TORVString& FileToRename, const TORVString& NewFileName) {
  TORVRemoteRequest Request(*FSessionManager, fcRenameFileInStore);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(FileToRename);
  Request.Writer().WriteString(NewFileName);
  Request.Exchange(IntToString(FServerHandle));
}

void TORVRemoteStoreManager::DeleteFile(const TORVString& FileToDelete) {
  TORVRemoteRequest Request(*FSessionManager, fcDeleteFileInStore);
  Request.Writer().WriteInteger(FServerHandle);
  Request.Writer().WriteString(FileToDelete);
  Request.Exchange(IntToString(FServerHandle));
}

}  // namespace orv
