// The query component: one SQL statement run on a database component; a
// statement that returns rows shows them as a dataset. Parameters are
// written ":name" in the text and go to the engine as "?"; a master data
// source can feed them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvsqlscan.h"
#include "core/orvstrings.h"
#include "server/orvdatalink.h"
#include "server/orvstmtdataset.h"

namespace orv {

class TIndexDef;
class TORVCursor;
class TORVQuery;
class TORVStatementManager;

// The link from a detail query to its master's data source: the query
// reopens with new parameters when the master moves or opens.
class TORVQueryDataLink : public TDetailDataLink {
 public:
  explicit TORVQueryDataLink(TORVQuery* AQuery) : FQuery(AQuery) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* Field) override;

 private:
  TORVQuery* FQuery;
};

// FText is the SQL with its parameters made "?", kept in step with the
// lines; FParams has one parameter per ":name" in the text unless
// ParamCheck is off. FStatementHandle is set exactly while prepared.
class TORVQuery : public TORVStatementDataSet {
 public:
  explicit TORVQuery(TComponent* AOwner);
  ~TORVQuery() override;
  void BeforeDestruction() override;

  // Runs the statement: a result opens the query, none leaves it closed.
  void ExecSQL();
  bool GetParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool GetRequestSensitive() const { return FRequestSensitive; }
  // Only while closed.
  void SetRequestSensitive(bool Value);
  bool GetRequestPlan() const { return FRequestPlan; }
  // Only while closed.
  void SetRequestPlan(bool Value);
  bool GetConstrained() const { return FConstrained; }
  void SetConstrained(bool Value) { FConstrained = Value; }
  // The execution plan of the last run (with RequestPlan).
  const TORVStringsList& GetPlan() const { return FPlan; }
  TORVStatementManager* GetStatementHandle() const { return FStatementHandle; }
  // The text the engine gets.
  const TORVString& GetText() const { return FText; }
  TORVSQLStatementType GetStatementType() const;
  // The prepared statement's result is live (False while unprepared).
  bool GetSensitive() const;
  int32_t GetRowsAffected() const { return FRowsAffected; }
  bool GetExecutionResult() const { return FExecutionResult; }

  TDataSource* GetDataSource() override;
  // A source linked to this query raises "Circular datalinks are not
  // allowed".
  void SetDataSource(TDataSource* Value);
  // The master's fields named by parameters, and this query's fields of
  // the same names where it has them.
  void GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields);
  // Closes and opens again while the master is open and not in set-key.
  void RefreshParams();

  // Provider operations.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  void PSExecute() override { ExecSQL(); }
  TORVString PSGetTableName() override;

 protected:
  TORVCursor* CreateCursor() override;
  void SQLChanged() override;
  void InternalPrepare() override;
  void InternalUnPrepare() override;

 private:
  friend class TORVQueryDataLink;

  void ParseParams(bool CreateParams);
  TORVCursor* GetQueryCursor();
  void SetParamsFromCursor();

  TORVStatementManager* FStatementHandle = nullptr;
  TORVStringsList FPlan;
  bool FRequestPlan = false;
  TORVString FText;
  std::unique_ptr<TORVQueryDataLink> FDataLink;
  bool FRequestSensitive = false;
  bool FConstrained = false;
  int32_t FRowsAffected = 0;
  bool FExecutionResult = false;
  bool FParamCheck = true;
};

}  // namespace orv
