// The configuration tables whose rows are the engine's run-time figures:
// buffered-file and session statistics, logged statements and the
// server's client sessions. Only administrators see any of them.
//
// Another session is read only while the engine's session table holds it
// locked for this one (NextSessionManager), and it is unlocked again on
// every path, also when one of its rows fails; its snapshot is freed
// before the unlock, so that its arrays are never touched unlocked.
//
// FileIOStatistics, SessionStatistics, LoggedStatements and the server-session
// tables are for administrators only. Other sessions are visited in handle
// order, each locked through the engine's session table and unlocked on every
// path, their snapshot freed first. The server-session tables are empty outside
// the server, SessionStatistics inside it.
#include <cstdint>
#include <functional>
#include <stdexcept>

#include "base/orvtype.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "core/orvcommon.h"
#include "core/orvvalue.h"
#include "local/orvlocalconfigrowwriter.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalsnapshot.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"

namespace orv {

namespace {

// How long a load waits for another session's lock.
constexpr uint32_t SessionScanWait = 30000;

bool RequesterIsAdministrator(TORVLocalSessionManager& Session) {
  TORVUser* Requester = Session.GetLastCurrentUser();
  return Requester != nullptr && Session.GetConfig()->IsAdministrator(Requester);
}

// Work on every session of the engine that counts in scans, in handle
// order, each held locked unless it is Session itself.
void ForEachSession(TORVLocalSessionManager& Session, const std::function<void(TORVEngineSessionManager&)>& Work) {
  TORVEngineManager& Engine = *Session.GetEngineManager();
  const int32_t Own = Session.GetHandle();
  int32_t Handle = 0;
  TORVEngineSessionManager* Other = nullptr;
  while (Engine.NextSessionManager(Handle, Other, Own, true, SessionScanWait)) {
    const bool Locked = Handle != Own;
    const TORVScopeExit Unlock([&Engine, Other, Locked] {
      if (Locked) Engine.UnlockSessionManager(Other);
    });
    Work(*Other);
  }
}

// The members through which one kind of snapshot is taken, read and
// freed.
template <typename TEntry>
struct TSnapshotKind {
  void (TORVLocalSessionManager::*Take)();
  void (TORVLocalSessionManager::*Free)();
  int32_t (TORVLocalSessionManager::*Count)() const;
  const TEntry& (TORVLocalSessionManager::*Item)(int32_t) const;
};

const TSnapshotKind<TORVStatistics> StatisticsSnapshot = {
    &TORVLocalSessionManager::GetStatistics, &TORVLocalSessionManager::FreeStatistics,
    &TORVLocalSessionManager::GetNumStatistics, &TORVLocalSessionManager::GetStatisticsItem};
const TSnapshotKind<TORVLock> LocksSnapshot = {&TORVLocalSessionManager::GetLocks, &TORVLocalSessionManager::FreeLocks,
                                               &TORVLocalSessionManager::GetNumLocks,
                                               &TORVLocalSessionManager::GetLockItem};

// One row per entry of Owner's snapshot, each starting with the session's
// ID and name; the snapshot is freed however the rows end.
template <typename TEntry, typename TFill>
void AddSnapshotRows(TORVConfigRows& Rows, TORVLocalSessionManager& Owner, const TSnapshotKind<TEntry>& Kind,
                     TFill Fill) {
  const TORVScopeExit Free([&Owner, &Kind] { (Owner.*Kind.Free)(); });
  (Owner.*Kind.Take)();
  for (int32_t Index = 0; Index < (Owner.*Kind.Count)(); ++Index) {
    Rows.Begin();
    Rows.Column(u"SessionID").SetAsInteger(Owner.GetHandle());
    Rows.Column(u"SessionName").SetAsString(Owner.GetName());
    Fill((Owner.*Kind.Item)(Index));
    Rows.Post();
  }
}

void AddStatisticsRows(TORVConfigRows& Rows, TORVLocalSessionManager& Owner) {
  AddSnapshotRows(Rows, Owner, StatisticsSnapshot, [&](const TORVStatistics& Entry) {
    Rows.Column(u"DatabaseName").SetAsString(Entry.FDatabaseName);
    Rows.Column(u"TableName").SetAsString(Entry.FTableName);
    Rows.Column(u"BufferMgr").SetAsString(Entry.FBufferManagerName);
    Rows.Column(u"MaxBufferSize").SetAsInteger(Entry.FMaxBufferSize);
    Rows.Column(u"CurrentBufferSize").SetAsInteger(Entry.FCurrentBufferSize);
    Rows.Column(u"Hits").SetAsLargeInt(Entry.FHits);
    Rows.Column(u"Misses").SetAsLargeInt(Entry.FMisses);
    Rows.Column(u"HitRatio").SetAsCurrency(Entry.FHitRatio);
    Rows.Column(u"Reads").SetAsLargeInt(Entry.FReads);
    Rows.Column(u"BytesRead").SetAsLargeInt(Entry.FBytesRead);
    Rows.Column(u"Writes").SetAsLargeInt(Entry.FWrites);
    Rows.Column(u"BytesWritten").SetAsLargeInt(Entry.FBytesWritten);
  });
}

// The lock types as the system tables name them, 1 .. 6.
const char16_t* LockTypeText(int32_t LockType) {
  static const char16_t* const Names[] = {u"Shared", u"Exclusive", u"Read", u"Write", u"Transaction", u"Row"};
  if (LockType < TORVLock::SharedLock || LockType > TORVLock::RowLock)
    throw std::out_of_range("lock snapshot entry of an unknown type");
  return Names[LockType - TORVLock::SharedLock];
}

void AddLockRows(TORVConfigRows& Rows, TORVLocalSessionManager& Owner) {
  AddSnapshotRows(Rows, Owner, LocksSnapshot, [&](const TORVLock& Entry) {
    Rows.Column(u"DatabaseName").SetAsString(Entry.FDatabaseName);
    Rows.Column(u"ObjectName").SetAsString(Entry.FObjectName);
    Rows.Column(u"ObjectType").SetAsString(Entry.FObjectType);
    Rows.Column(u"LockType").SetAsString(LockTypeText(Entry.FLockType));
    if (Entry.FLockType == TORVLock::RowLock) Rows.Column(u"Number").SetAsInteger(Entry.FNumber);
  });
}

// Whether the tables of the server's client sessions have rows: only
// inside the server, and only for administrators.
bool ShowsServerSessions(TORVLocalSessionManager& Session) {
  return Session.GetEngineManager()->IsServerEngineManager() && RequesterIsAdministrator(Session);
}

// Work on every local session the scan reaches; a session of another
// kind has no snapshots.
void ForEachLocalSession(TORVLocalSessionManager& Session,
                         const std::function<void(TORVLocalSessionManager&)>& Work) {
  ForEachSession(Session, [&](TORVEngineSessionManager& Other) {
    if (auto* Local = dynamic_cast<TORVLocalSessionManager*>(&Other)) Work(*Local);
  });
}

}  // namespace

void TORVLocalSessionManager::LoadFileIOStatisticsTable() {
  if (!RequesterIsAdministrator(*this)) return;
  TORVIOStatisticsArray Files;
  GetEngineManager()->GetAllBufferedFileIOStatistics(Files);
  TORVConfigRows Rows(GetConfigTableManager(), GetCharacterSet());
  for (const TORVIOStatistics& File : Files) {
    Rows.Begin();
    Rows.Column(u"FileName").SetAsString(File.FileName);
    Rows.Column(u"BlockSize").SetAsInteger(File.BufferSize);
    Rows.Column(u"MaxSize").SetAsLargeInt(File.MaxBuffers);
    Rows.Column(u"Hits").SetAsLargeInt(File.Hits);
    Rows.Column(u"Misses").SetAsLargeInt(File.Misses);
    Rows.Column(u"HitRatio").SetAsCurrency(File.HitRatio);
    Rows.Column(u"Reads").SetAsLargeInt(File.Reads);
    Rows.Column(u"BytesRead").SetAsLargeInt(File.BytesRead);
    Rows.Column(u"AvgRead").SetAsCurrency(File.AvgRead);
    Rows.Column(u"Writes").SetAsLargeInt(File.Writes);
    Rows.Column(u"BytesWritten").SetAsLargeInt(File.BytesWritten);
    Rows.Column(u"AvgWrite").SetAsCurrency(File.AvgWrite);
    Rows.Column(u"TotalAllocated").SetAsLargeInt(File.AllocatedBuffers);
    Rows.Column(u"TotalDirty").SetAsLargeInt(File.DirtyBuffers);
    Rows.Column(u"TotalFlushes").SetAsLargeInt(File.Flushes);
    Rows.Post();
  }
}

void TORVLocalSessionManager::LoadSessionStatisticsTable() {
  if (GetEngineManager()->IsServerEngineManager() || !RequesterIsAdministrator(*this)) return;
  TORVConfigRows Rows(GetConfigTableManager(), GetCharacterSet());
  ForEachLocalSession(*this, [&](TORVLocalSessionManager& Other) { AddStatisticsRows(Rows, Other); });
}

void TORVLocalSessionManager::LoadLoggedStatementsTable() {
  if (!RequesterIsAdministrator(*this)) return;
  TORVConfigRows Rows(GetConfigTableManager(), GetCharacterSet());
  TORVLoggedStatements& Statements = GetEngineManager()->GetLoggedStatements();
  Statements.BeginRead();
  const TORVScopeExit EndRead([&Statements] { Statements.EndRead(); });
  for (int32_t Index = 0; Index < Statements.GetCount(); ++Index) {
    const TORVLoggedStatement& Statement = Statements.GetStatements(Index);
    Rows.Begin();
    Rows.Column(u"ExecutedOn").SetAsTimeStamp(Statement.GetDateTime());
    Rows.Column(u"User").SetAsString(Statement.GetUserName());
    Rows.Column(u"Process").SetAsString(Statement.GetProcessName());
    Rows.Column(u"SessionID").SetAsInteger(Statement.GetSessionID());
    Rows.Column(u"SessionName").SetAsString(Statement.GetSessionName());
    Rows.Column(u"SessionDescription").SetAsString(Statement.GetSessionDescription());
    Rows.Column(u"DatabaseName").SetAsString(Statement.GetDatabaseName());
    Rows.Column(u"SQL").SetAsString(Statement.GetSQL());
    Rows.Column(u"ExecutionTime").SetAsDouble(static_cast<double>(Statement.GetExecutionTime()) / 1000.0);
    Rows.Column(u"RowsAffected").SetAsInteger(Statement.GetRowsAffected());
    Rows.Post();
  }
}

void TORVLocalSessionManager::LoadServerSessionsTable() {
  if (!ShowsServerSessions(*this)) return;
  // The times, connection, encryption and address of a client session
  // are the server's to tell.
  TORVConfigRows Rows(GetConfigTableManager(), GetCharacterSet());
  ForEachSession(*this, [&](TORVEngineSessionManager& Other) {
    Rows.Begin();
    Rows.Column(u"ID").SetAsInteger(Other.GetHandle());
    Rows.Column(u"Name").SetAsString(Other.GetName());
    Rows.TextWhenSet(u"Description", Other.GetDescription());
    TORVServerSessionState State;
    if (Other.GetServerSessionState(State)) {
      Rows.Column(u"Created").SetAsTimeStamp(State.Created);
      Rows.Column(u"LastConnected").SetAsTimeStamp(State.LastConnected);
      Rows.Column(u"Connected").SetAsBoolean(State.Connected);
      Rows.Column(u"Encrypted").SetAsBoolean(State.Encrypted);
      Rows.TextWhenSet(u"IPAddress", State.IPAddress);
    }
    Rows.TextWhenSet(u"User", Other.GetCurrentUserName());
    Rows.Column(u"Process").SetAsString(Other.GetProcessName());
    Rows.Post();
  });
}

void TORVLocalSessionManager::LoadServerSessionLocksTable() {
  if (!ShowsServerSessions(*this)) return;
  TORVConfigRows Rows(GetConfigTableManager(), GetCharacterSet());
  ForEachLocalSession(*this, [&](TORVLocalSessionManager& Other) { AddLockRows(Rows, Other); });
}

void TORVLocalSessionManager::LoadServerStatisticsTable() {
  if (!ShowsServerSessions(*this)) return;
  TORVConfigRows Rows(GetConfigTableManager(), GetCharacterSet());
  ForEachLocalSession(*this, [&](TORVLocalSessionManager& Other) { AddStatisticsRows(Rows, Other); });
}

}  // namespace orv
