#include "net/orvserverreqstore.h"

#include <algorithm>
#include <cstdint>

#include "base/orvfunccode.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvserversessionmgr.h"
#include "net/orvserverthread.h"

namespace orv {

namespace {

constexpr char16_t StoreHandleTraceInfo[] = u"Handle: ";
constexpr char16_t StoreNameTraceInfo[] = u"Name: ";
// A read chunk travels behind the message header and its Int32 count.
constexpr int32_t ReadChunkOverhead = ORVCommsHeaderSize + 4;

// Traces a request by the store handle that leads it (every one but Open
// Store) and finds the store; nil, with the request answered 1103, for a
// handle the session does not have.
TORVStoreManager* FindStore(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                            int32_t Handle) {
  Thread.TraceRequest(Request, StoreHandleTraceInfo + IntToString(Handle));
  return Thread.FindStoreManager(Request, Session, Handle);
}

// The requests whose body is the handle and NameCount names and whose
// reply is empty; Work acts on the store with the names.
TORVServerRequestHandler EmptyReplyRequest(int32_t NameCount,
                                           void (*Work)(TORVStoreManager& Store, const TORVString* Names)) {
  return [NameCount, Work](TORVServerThread& Thread, TORVCommsRequest& Request,
                           TORVServerUserSessionManager& Session) {
    TORVMemoryStream& Stream = Request.GetStream();
    const int32_t Handle = Stream.ReadInteger();
    TORVString Names[2];
    for (int32_t I = 0; I < NameCount; ++I) Stream.ReadString(Names[I]);
    TORVStoreManager* Store = FindStore(Thread, Request, Session, Handle);
    if (Store == nullptr) return;
    Work(*Store, Names);
    Request.StartWriting(0);
    Request.FinishWriting();
  };
}

void DoOpenStore(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  TORVString StoreName;
  Stream.ReadString(StoreName);
  const uint8_t LockType = Stream.ReadByte();
  Thread.TraceRequest(Request, StoreNameTraceInfo + StoreName);
  // A store is opened shared or exclusive; any other lock type would open
  // it under a lock that its close does not give back.
  if (LockType != ltShared && LockType != ltExclusive) {
    Thread.DoInvalidRequest(Request);
    return;
  }
  TORVStoreManager* Store = Session.OpenClientStore(StoreName, static_cast<TORVLockType>(LockType));
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(Store->GetHandle());
  Request.FinishWriting();
  Thread.AddTraceReplyInfo(StoreHandleTraceInfo + IntToString(Store->GetHandle()));
}

void DoCloseStore(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVStoreManager* Store = FindStore(Thread, Request, Session, Request.GetStream().ReadInteger());
  if (Store == nullptr) return;
  Session.CloseClientStore(*Store);
  Request.StartWriting(0);
  Request.FinishWriting();
}

void DoListStoreFiles(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  const int32_t Handle = Stream.ReadInteger();
  TORVString FilesToList;
  Stream.ReadString(FilesToList);
  TORVStoreManager* Store = FindStore(Thread, Request, Session, Handle);
  if (Store == nullptr) return;
  Store->RefreshFiles(FilesToList);
  Request.StartWriting(0);
  Store->GetFilesList().Save(Request.GetStream());
  Request.FinishWriting();
}

void DoBeginReadFile(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  const int32_t Handle = Stream.ReadInteger();
  TORVString FileToRead;
  Stream.ReadString(FileToRead);
  TORVStoreManager* Store = FindStore(Thread, Request, Session, Handle);
  if (Store == nullptr) return;
  const int64_t FileSize = Store->BeginReadFile(FileToRead);
  Request.StartWriting(0);
  Request.GetStream().WriteLargeInt(FileSize);
  Request.FinishWriting();
}

void DoReadFile(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  const int32_t Handle = Stream.ReadInteger();
  const int32_t BytesToRead = Stream.ReadInteger();
  TORVStoreManager* Store = FindStore(Thread, Request, Session, Handle);
  if (Store == nullptr) return;
  // The chunk must fit one reply; the store buffers what it is asked for.
  if (BytesToRead < 0 || BytesToRead > Thread.GetCommsManager().GetMaxMessageSize() - ReadChunkOverhead) {
    Thread.DoInvalidRequest(Request);
    return;
  }
  Request.StartWriting(0);
  TORVMemoryStream& Reply = Request.GetStream();
  const int64_t CountAt = Reply.GetPosition();
  Reply.WriteInteger(0);
  const int64_t DataAt = Reply.GetPosition();
  // The bytes go straight into the reply behind their count; the count and
  // the cut follow what the store says it read.
  const int32_t Returned = Store->ReadFile(Reply, BytesToRead);
  const auto Count = static_cast<int32_t>(std::clamp<int64_t>(Returned, 0, Reply.GetSize() - DataAt));
  Reply.SetPosition(CountAt);
  Reply.WriteInteger(Count);
  Reply.SetSize(DataAt + Count);
  Reply.SetPosition(DataAt + Count);
  Request.FinishWriting();
}

void DoWriteFile(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session) {
  TORVMemoryStream& Stream = Request.GetStream();
  const int32_t Handle = Stream.ReadInteger();
  const int32_t BytesToWrite = Stream.ReadInteger();
  TORVStoreManager* Store = FindStore(Thread, Request, Session, Handle);
  if (Store == nullptr) return;
  // Only bytes that arrived are written.
  if (BytesToWrite < 0 || BytesToWrite > Stream.GetAvailable()) {
    Thread.DoInvalidRequest(Request);
    return;
  }
  // The bytes are taken from the request where they lie.
  const int32_t BytesWritten = Store->WriteFile(Stream, BytesToWrite);
  Request.StartWriting(0);
  Request.GetStream().WriteInteger(BytesWritten);
  Request.FinishWriting();
}

}  // namespace

void RegisterStoreRequests(TORVServerDispatch& Dispatch) {
  using TNames = const TORVString*;
  Dispatch.Register(dmRequest, fcOpenStore, DoOpenStore);
  Dispatch.Register(dmRequest, fcCloseStore, DoCloseStore);
  Dispatch.Register(dmRequest, fcListStoreFiles, DoListStoreFiles);
  Dispatch.Register(dmRequest, fcBeginReadingFileFromStore, DoBeginReadFile);
  Dispatch.Register(dmRequest, fcReadFileFromStore, DoReadFile);
  Dispatch.Register(dmRequest, fcCancelReadingFileFromStore,
                    EmptyReplyRequest(0, [](TORVStoreManager& Store, TNames) { Store.CancelReadFile(); }));
  Dispatch.Register(dmRequest, fcEndReadingFileFromStore,
                    EmptyReplyRequest(0, [](TORVStoreManager& Store, TNames) { Store.EndReadFile(); }));
  Dispatch.Register(dmRequest, fcBeginWritingFileToStore,
                    EmptyReplyRequest(1, [](TORVStoreManager& Store, TNames N) { Store.BeginWriteFile(N[0]); }));
  Dispatch.Register(dmRequest, fcWriteFileToStore, DoWriteFile);
  Dispatch.Register(dmRequest, fcCancelWritingFileToStore,
                    EmptyReplyRequest(0, [](TORVStoreManager& Store, TNames) { Store.CancelWriteFile(); }));
  Dispatch.Register(dmRequest, fcEndWritingFileToStore,
                    EmptyReplyRequest(0, [](TORVStoreManager& Store, TNames) { Store.EndWriteFile(); }));
  Dispatch.Register(dmRequest, fcCopyFileInStore, EmptyReplyRequest(2, [](TORVStoreManager& Store, TNames Names) {
                      Store.CopyFile(Names[0], Names[1]);
                    }));
  Dispatch.Register(dmRequest, fcRenameFileInStore, EmptyReplyRequest(2, [](TORVStoreManager& Store, TNames Names) {
                      Store.RenameFile(Names[0], Names[1]);
                    }));
  Dispatch.Register(dmRequest, fcDeleteFileInStore,
                    EmptyReplyRequest(1, [](TORVStoreManager& Store, TNames Names) { Store.DeleteFile(Names[0]); }));
}

}  // namespace orv
