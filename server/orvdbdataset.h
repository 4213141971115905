// The dataset bound to a database component: it names its database by the
// alias DatabaseName within the session named SessionName, opens it while it
// needs it and gives it back when it is done.
#pragma once

#include <cstdint>

#include "base/orvtype.h"
#include "server/orvdataset.h"

namespace orv {

class TORVCursor;
class TORVDatabase;
class TORVDatabaseManager;
class TORVSession;
class TParams;

// Why a dataset holds its database; the ordinals are the class library's.
enum TORVDatabaseFlag : uint8_t { dbfOpened, dbfPrepared, dbfTable, dbfFieldList, dbfIndexList, dbfProvider };
using TORVDatabaseFlags = TORVSet<TORVDatabaseFlag, 8>;

// Invariants: FDatabase is set exactly while FDatabaseFlags is not empty;
// while set, this dataset is one of its clients and holds one of its
// session's references to it (TORVSession.OpenDatabase).
class TORVDBDataSet : public TORVDataSet {
 public:
  explicit TORVDBDataSet(TComponent* AOwner);
  ~TORVDBDataSet() override;
  void BeforeDestruction() override;

  // The database while the dataset holds it, else nil.
  TORVDatabase* GetDatabase() const { return FDatabase; }
  // The held database's manager, else nil.
  TORVDatabaseManager* GetDBHandle() const;
  // The held database's session, else the session named SessionName, else
  // the "Default" session.
  TORVSession* GetDBSession() const;
  const TORVDatabaseFlags& GetDatabaseFlags() const { return FDatabaseFlags; }

  const TORVString& GetDatabaseName() const { return FDatabaseName; }
  // Only while inactive and while no database is held.
  void SetDatabaseName(const TORVString& Value);
  const TORVString& GetSessionName() const { return FSessionName; }
  // Only while inactive.
  void SetSessionName(const TORVString& Value);

  // Told by its database when that closes: closes the dataset.
  virtual void Disconnect();
  // Includes or excludes Flag and returns whether it was included. The
  // first flag opens the database and registers with it; the last one
  // unregisters and closes it.
  virtual bool SetDatabaseFlag(TORVDatabaseFlag Flag, bool Value);

  // Provider operations.
  bool PSIsSQLBased() override { return false; }
  TORVString PSGetQuoteChar() override { return u"\""; }
  // The InTransaction of the database with this DatabaseName in the session
  // named SessionName (an unknown session name raises).
  bool PSInTransaction() override;
  // A transaction over every table of the database, holding it meanwhile.
  void PSStartTransaction() override;
  void PSEndTransaction(bool Commit) override;
  // Runs SQL through the database's Execute, holding the database for the
  // provider meanwhile; parameters without a direction become input ones.
  // Returns the rows affected.
  int32_t PSExecuteStatement(const TORVString& SQL, TParams* Params);
  // The same; with ResultSet given, *ResultSet becomes a new query (no
  // owner; the caller frees it) that ran the statement.
  int32_t PSExecuteStatement(const TORVString& SQL, TParams* Params, TDataSet** ResultSet);

 protected:
  // Sets dbfOpened before the open; the cursor handed to AutoOpenCursor is
  // adopted instead of a new one.
  void OpenCursor(bool InfoQuery) override;
  // Clears dbfOpened after the close, also when the close fails.
  void CloseCursor() override;
  // The cursor that AutoOpenCursor hands over while FUseExistingHandle is
  // set (the dataset owns it from then on); subclasses that make their own
  // cursor call this first in that case.
  TORVCursor* CreateHandle() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Opens the dataset on Cursor, which it then owns; nil releases
  // dbfOpened instead.
  void AutoOpenCursor(TORVCursor* Cursor);
  // The database named DatabaseName, opened through the session named
  // SessionName.
  TORVDatabase* OpenDatabase();
  // Gives Database back to its own session.
  void CloseDatabase(TORVDatabase* Database);
  // Called before DatabaseName or SessionName changes: a query or script
  // drops its prepared statement here, which belonged to the old database.
  virtual void UnprepareForNameChange() {}

  bool FUseExistingHandle = false;

 private:
  // Clears Flag while another failure is being reported.
  void ClearFlagAfterFailure(TORVDatabaseFlag Flag);

  TORVDatabaseFlags FDatabaseFlags;
  TORVDatabase* FDatabase = nullptr;
  TORVString FDatabaseName;
  TORVString FSessionName;
  // The cursor AutoOpenCursor hands to CreateHandle; owned until then.
  TORVCursor* FExistingHandle = nullptr;
};

}  // namespace orv
