// The database component: one engine database opened through a session
// component, named for datasets by its alias (DatabaseName), with
// transactions over a list of tables.
#pragma once

#include <cstdint>
#include <vector>

#include "base/orvtype.h"
#include "server/orvconnection.h"
#include "server/orvsessiontypes.h"
#include "server/orvvariant.h"

namespace orv {

class TORVDatabaseManager;
class TORVDBDataSet;
class TORVQuery;
class TORVScript;
class TORVSession;
class TParams;
using TORVStringsArray = std::vector<TORVString>;

// Invariants: FHandle is nil exactly while closed; FInTransaction implies
// an open FHandle; FSession, when set, lists this component among its
// databases and is watched for its end.
class TORVDatabase : public TCustomConnection {
 public:
  // Belongs to AOwner when it is a session, else to the "Default" session.
  explicit TORVDatabase(TComponent* AOwner);
  ~TORVDatabase() override;
  void BeforeDestruction() override;
  void Loaded() override;

  TORVString GetEngineVersion() const;
  TORVDatabaseManager* GetHandle() const { return FHandle; }
  bool GetInTransaction() const { return FInTransaction; }
  TORVSession* GetSession() const { return FSession; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  int32_t GetRefCount() const { return FRefCount; }
  // Used by the session's OpenDatabase and CloseDatabase.
  void SetRefCount(int32_t Value) { FRefCount = Value; }

  const TORVString& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const TORVString& Value);
  const TORVString& GetDatabase() const { return FDatabase; }
  void SetDatabase(const TORVString& Value);
  bool GetKeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  const TORVString& GetSessionName() const { return FSessionName; }
  void SetSessionName(const TORVString& Value);

  // An empty list covers every table of the database.
  virtual void StartTransaction(const TORVStringsArray& Tables, int32_t Timeout);
  // Every element must be text; position counts from 0.
  virtual void StartTransaction(const std::vector<TVariant>& Tables, int32_t Timeout);
  virtual void Commit(bool ForceFlush);
  virtual void Rollback();
  // Opens the database and runs SQL through Query, or a query made here
  // (with this component's events), bound to this database; Params go in
  // and come back with the output values. Returns the rows affected.
  int32_t Execute(const TORVString& SQL, TParams* Params = nullptr, TORVQuery* Query = nullptr);
  // The same with a script.
  void ExecuteScript(const TORVString& SQL, TParams* Params = nullptr, TORVScript* Script = nullptr);
  bool TableInTransaction(const TORVString& TableName);
  // Disconnects every registered dataset, the last registered first.
  void CloseDataSets();
  // Registered client Index as a database-bound dataset; nil for a client
  // of another kind. Index must lie in 0 .. ClientCount - 1.
  TORVDBDataSet* GetDataSet(int32_t Index) const;
  // True while the database closes: its datasets let go of it then, and
  // the session must neither close nor free it from under the close.
  bool GetDisconnecting() const { return FDisconnecting; }
  // Gives way to an unused temporary database of the same name; any other
  // raises "Database name '%s' already exists".
  void ValidateName(const TORVString& Name);
  // Binds to the session named by SessionName; with Required an unknown
  // name raises and the session is connected.
  void CheckSessionName(bool Required);

  void SetOnProgress(TORVComponentProgressEvent Value) { FOnProgress = std::move(Value); }
  void SetOnStatusMessage(TORVComponentMessageEvent Value) { FOnStatusMessage = std::move(Value); }
  void SetOnLogMessage(TORVComponentMessageEvent Value) { FOnLogMessage = std::move(Value); }

 protected:
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnectedState() override { return FHandle != nullptr; }
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void CheckActive() const;
  void CheckInactive() const;
  void EndTransaction(bool Commit, bool ForceFlush);
  void SetSession(TORVSession* Value);

  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FDestroying = false;
  bool FDisconnecting = false;
  int32_t FRefCount = 0;
  TORVDatabaseManager* FHandle = nullptr;
  bool FInTransaction = false;
  TORVStringsArray FTransactionTables;
  TORVSession* FSession = nullptr;
  TORVString FSessionName;
  TORVString FDatabaseName;
  TORVString FDatabase;
  TORVComponentProgressEvent FOnProgress;
  TORVComponentMessageEvent FOnStatusMessage;
  TORVComponentMessageEvent FOnLogMessage;
};

}  // namespace orv
