// The configuration tables whose rows are the engine's run-time figures:
// buffered-file and session statistics, logged statements and the
// server's client sessions. Only administrators see any of them.
//
// Another session is read only while the engine's session table holds it
// locked for this one (NextSessionManager), and it is unlocked again on
// every path, also when one of its rows fails; its snapshot is freed
// before the unlock, so that its arrays are never touched unlocked.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "base/orvtype.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "core/orvcommon.h"
#include "core/orvvalue.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalsnapshot.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// How long a load waits for another session's lock.
constexpr uint32_t SessionScanWait = 30000;

// The rows of the table being loaded: one row buffer and one set of
// values, cleared before each row; a column no setter touches stays NULL.
class TStatisticsRows {
 public:
  explicit TStatisticsRows(TORVLocalSessionManager& Session)
      : FManager(Loading(Session.GetConfigTableManager())),
        FRow(FManager.CreateNewRow()),
        FValues(FManager.RowsetManager(), Session.GetCharacterSet()) {}

  void Begin() {
    FRow->Initialize();
    FValues.SetRow(FRow.get());
    FValues.Clear();
  }
  void Post() {
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    FManager.InsertRow(FValues, Number, Version, Counter, false);
  }
  TORVValue& operator[](const char16_t* Name) {
    auto* Found = static_cast<TORVColumn*>(FValues.GetColumns()->FindByName(Name, true));
    return *FValues.GetItems(Found->GetPosition());
  }
  void TextWhenSet(const char16_t* Name, const TORVString& Value) {
    if (!Value.empty()) (*this)[Name].SetAsString(Value);
  }

 private:
  static TORVTableManager& Loading(TORVTableManager* Manager) {
    if (Manager == nullptr) throw std::logic_error("a configuration table's rows are written outside its load");
    return *Manager;
  }

  TORVTableManager& FManager;
  std::unique_ptr<TORVRowsetRow> FRow;
  TORVRowsetRowValues FValues;
};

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
    struct TUnlock {
      TORVEngineManager& Engine;
      TORVEngineSessionManager* Other;
      bool Locked;
      ~TUnlock() {
        if (Locked) Engine.UnlockSessionManager(Other);
      }
    } Unlock{Engine, Other, Handle != Own};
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
void AddSnapshotRows(TStatisticsRows& Rows, TORVLocalSessionManager& Owner, const TSnapshotKind<TEntry>& Kind,
                     TFill Fill) {
  struct TFree {
    TORVLocalSessionManager& Owner;
    const TSnapshotKind<TEntry>& Kind;
    ~TFree() { (Owner.*Kind.Free)(); }
  } Free{Owner, Kind};
  (Owner.*Kind.Take)();
  for (int32_t Index = 0; Index < (Owner.*Kind.Count)(); ++Index) {
    Rows.Begin();
    Rows[u"SessionID"].SetAsInteger(Owner.GetHandle());
    Rows[u"SessionName"].SetAsString(Owner.GetName());
    Fill((Owner.*Kind.Item)(Index));
    Rows.Post();
  }
}

void AddStatisticsRows(TStatisticsRows& Rows, TORVLocalSessionManager& Owner) {
  AddSnapshotRows(Rows, Owner, StatisticsSnapshot, [&](const TORVStatistics& Entry) {
    Rows[u"DatabaseName"].SetAsString(Entry.FDatabaseName);
    Rows[u"TableName"].SetAsString(Entry.FTableName);
    Rows[u"BufferMgr"].SetAsString(Entry.FBufferManagerName);
    Rows[u"MaxBufferSize"].SetAsInteger(Entry.FMaxBufferSize);
    Rows[u"CurrentBufferSize"].SetAsInteger(Entry.FCurrentBufferSize);
    Rows[u"Hits"].SetAsLargeInt(Entry.FHits);
    Rows[u"Misses"].SetAsLargeInt(Entry.FMisses);
    Rows[u"HitRatio"].SetAsCurrency(Entry.FHitRatio);
    Rows[u"Reads"].SetAsLargeInt(Entry.FReads);
    Rows[u"BytesRead"].SetAsLargeInt(Entry.FBytesRead);
    Rows[u"Writes"].SetAsLargeInt(Entry.FWrites);
    Rows[u"BytesWritten"].SetAsLargeInt(Entry.FBytesWritten);
  });
}

// The lock types as the system tables name them, 1 .. 6.
const char16_t* LockTypeText(int32_t LockType) {
  static const char16_t* const Names[] = {u"Shared", u"Exclusive", u"Read", u"Write", u"Transaction", u"Row"};
  if (LockType < TORVLock::SharedLock || LockType > TORVLock::RowLock)
    throw std::out_of_range("lock snapshot entry of an unknown type");
  return Names[LockType - TORVLock::SharedLock];
}

void AddLockRows(TStatisticsRows& Rows, TORVLocalSessionManager& Owner) {
  AddSnapshotRows(Rows, Owner, LocksSnapshot, [&](const TORVLock& Entry) {
    Rows[u"DatabaseName"].SetAsString(Entry.FDatabaseName);
    Rows[u"ObjectName"].SetAsString(Entry.FObjectName);
    Rows[u"ObjectType"].SetAsString(Entry.FObjectType);
    Rows[u"LockType"].SetAsString(LockTypeText(Entry.FLockType));
    if (Entry.FLockType == TORVLock::RowLock) Rows[u"Number"].SetAsInteger(Entry.FNumber);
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
  TStatisticsRows Rows(*this);
  for (const TORVIOStatistics& File : Files) {
    Rows.Begin();
    Rows[u"FileName"].SetAsString(File.FileName);
    Rows[u"BlockSize"].SetAsInteger(File.BufferSize);
    Rows[u"MaxSize"].SetAsLargeInt(File.MaxBuffers);
    Rows[u"Hits"].SetAsLargeInt(File.Hits);
    Rows[u"Misses"].SetAsLargeInt(File.Misses);
    Rows[u"HitRatio"].SetAsCurrency(File.HitRatio);
    Rows[u"Reads"].SetAsLargeInt(File.Reads);
    Rows[u"BytesRead"].SetAsLargeInt(File.BytesRead);
    Rows[u"AvgRead"].SetAsCurrency(File.AvgRead);
    Rows[u"Writes"].SetAsLargeInt(File.Writes);
    Rows[u"BytesWritten"].SetAsLargeInt(File.BytesWritten);
    Rows[u"AvgWrite"].SetAsCurrency(File.AvgWrite);
    Rows[u"TotalAllocated"].SetAsLargeInt(File.AllocatedBuffers);
    Rows[u"TotalDirty"].SetAsLargeInt(File.DirtyBuffers);
    Rows[u"TotalFlushes"].SetAsLargeInt(File.Flushes);
    Rows.Post();
  }
}

void TORVLocalSessionManager::LoadSessionStatisticsTable() {
  if (GetEngineManager()->IsServerEngineManager() || !RequesterIsAdministrator(*this)) return;
  TStatisticsRows Rows(*this);
  ForEachLocalSession(*this, [&](TORVLocalSessionManager& Other) { AddStatisticsRows(Rows, Other); });
}

void TORVLocalSessionManager::LoadLoggedStatementsTable() {
  if (!RequesterIsAdministrator(*this)) return;
  TStatisticsRows Rows(*this);
  TORVLoggedStatements& Statements = GetEngineManager()->GetLoggedStatements();
  Statements.BeginRead();
  struct TEndRead {
    TORVLoggedStatements& Statements;
    ~TEndRead() { Statements.EndRead(); }
  } EndRead{Statements};
  for (int32_t Index = 0; Index < Statements.GetCount(); ++Index) {
    const TORVLoggedStatement& Statement = Statements.GetStatements(Index);
    Rows.Begin();
    Rows[u"ExecutedOn"].SetAsTimeStamp(Statement.GetDateTime());
    Rows[u"User"].SetAsString(Statement.GetUserName());
    Rows[u"Process"].SetAsString(Statement.GetProcessName());
    Rows[u"SessionID"].SetAsInteger(Statement.GetSessionID());
    Rows[u"SessionName"].SetAsString(Statement.GetSessionName());
    Rows[u"SessionDescription"].SetAsString(Statement.GetSessionDescription());
    Rows[u"DatabaseName"].SetAsString(Statement.GetDatabaseName());
    Rows[u"SQL"].SetAsString(Statement.GetSQL());
    Rows[u"ExecutionTime"].SetAsDouble(static_cast<double>(Statement.GetExecutionTime()) / 1000.0);
    Rows[u"RowsAffected"].SetAsInteger(Statement.GetRowsAffected());
    Rows.Post();
  }
}

void TORVLocalSessionManager::LoadServerSessionsTable() {
  if (!ShowsServerSessions(*this)) return;
  // What a client session adds to these columns (its times, connection,
  // encryption and address) is the server's; a session shows here what
  // every session knows of itself.
  TStatisticsRows Rows(*this);
  ForEachSession(*this, [&](TORVEngineSessionManager& Other) {
    Rows.Begin();
    Rows[u"ID"].SetAsInteger(Other.GetHandle());
    Rows[u"Name"].SetAsString(Other.GetName());
    Rows.TextWhenSet(u"Description", Other.GetDescription());
    Rows.TextWhenSet(u"User", Other.GetCurrentUserName());
    Rows[u"Process"].SetAsString(Other.GetProcessName());
    Rows.Post();
  });
}

void TORVLocalSessionManager::LoadServerSessionLocksTable() {
  if (!ShowsServerSessions(*this)) return;
  TStatisticsRows Rows(*this);
  ForEachLocalSession(*this, [&](TORVLocalSessionManager& Other) { AddLockRows(Rows, Other); });
}

void TORVLocalSessionManager::LoadServerStatisticsTable() {
  if (!ShowsServerSessions(*this)) return;
  TStatisticsRows Rows(*this);
  ForEachLocalSession(*this, [&](TORVLocalSessionManager& Other) { AddStatisticsRows(Rows, Other); });
}

}  // namespace orv
