// The SQL texts that catalog objects hold: stored as text, compiled on
// demand with the configuration's parser and validater, and bound to names
// through the catalog they belong to. The owning object is told about their
// changes.
//
// When the validater meets a name the tree does not declare, it calls the
// expression's BindReference. The expression picks the catalog that serves
// the token (its database qualifier, its source's, the default database's,
// else the current one; a database whose catalog is not read raises) and
// calls TORVCatalog::BindReference. Reading another database's catalog goes
// through the root's begin- and end-read events, and Unlock releases what a
// failed validation had opened.
#pragma once

#include <cstdint>
#include <functional>

#include "base/orvtype.h"
#include "sql/orvcompiledexpr.h"

namespace orv {

class TORVCatalog;
class TORVColumn;
class TORVColumns;
class TORVConfig;
class TORVExprBuilder;
class TORVExprParser;
class TORVExprValidater;
class TORVConfigObject;
class TORVDatabaseContainer;
class TORVUser;
class TORVVirtualTable;

// Makes a column reference of trigger code a row-column reference and links
// it to the row variable of Rows (the trigger routine's clause of its two
// rows) that its qualifier names, when the action type allows that row:
// insert NewRow only, delete OldRow only, update, all and load update both.
// A reference left unlinked is refused by the validater.
void LinkRowColumn(TORVExprToken* Token, TORVExprToken* Rows, int32_t ActionType);

// Binds a column reference to Column: its type, collation and its position
// in the row that holds it (a view column's base position).
void BindColumnToToken(TORVExprToken* Token, const TORVColumn& Column);

// FCatalog is where bindings go now; FOriginalCatalog is the first catalog
// ever set, to which Parse, Validate and Unlock return (a script's USE moves
// FCatalog for the rest of one validation). FEffectiveUser limits what
// binding may see; nil disables every visibility check. The parser,
// validater and builder belong to the configuration, so the expressions of
// one configuration compile one at a time.
class TORVCatalogExpr : public TORVCompiledExpr {
 public:
  explicit TORVCatalogExpr(TORVConfigObject* ParentObject) : FParent(ParentObject) {}
  ~TORVCatalogExpr() override;

  TORVConfigObject* GetParent() const { return FParent; }
  TORVCatalog* GetCatalog() const { return FCatalog; }
  void SetCatalog(TORVCatalog* Value);
  void ResetCatalog() { FCatalog = FOriginalCatalog; }
  TORVUser* GetEffectiveUser() const { return FEffectiveUser; }
  void SetEffectiveUser(TORVUser* Value) { FEffectiveUser = Value; }

  TORVString GetTypeName() const override { return u"expression"; }
  TORVExprToken* Parse() override;
  // On failure the partial bindings and catalog reads are released before
  // the error leaves.
  void Validate() override;
  void Unlock() override;
  void ExpressionChanged() override;
  TORVString Build(TORVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;

  void UseDatabase(TORVExprToken* Token) override;
  void UnlockDatabase(TORVExprToken* Token) override;
  void BeginReadTokenCatalog(TORVExprToken* Token) override;
  void EndReadTokenCatalog(TORVExprToken* Token) override;
  bool ColumnExists(TORVExprToken* TableToken, TORVExprToken* ColumnToken) override;
  // Whether the column's table (a view's base column's table) has a text
  // index over it with its collation; a failed look-up is error 700 at the
  // token.
  bool TextIndexExists(TORVExprToken* Token) override;
  TORVExprToken* GetFunctionParamToken(const TORVString& FunctionName, int32_t ParamIndex) override;
  TORVExprToken* GetProcedureParamToken(const TORVString& ProcedureName, int32_t ParamIndex) override;
  void BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) override;
  void UnbindReference(TORVExprToken* Token) override;
  void ExpandAllSelectColumns(TORVExprToken* Query, TORVExprToken* TableToken, int32_t& Position,
                              TORVExprToken* Column) override;
  void ExpandAllInsertColumns(TORVExprToken* TableToken, TORVExprToken* Columns) override;
  // In the code of a CREATE TRIGGER statement a column is a row column of
  // the table after ON, linked to the row its qualifier names.
  void CheckForRowColumn(TORVExprToken* Token) override;
  void DefaultTableName(TORVExprToken* Token, TORVString& Name) override;

  // The table a bare column name means; nil here.
  virtual TORVVirtualTable* DefaultTable() { return nullptr; }
  // The catalog that serves Token: its database's, its source token's, the
  // default database's, else the current one. A named database without an
  // attached catalog raises "The catalog was not read properly".
  TORVCatalog* GetCatalogForToken(TORVExprToken* Token);

 protected:
  TORVConfig* Config() const;
  TORVDatabaseContainer* FindDatabase(const TORVString& Name);
  // Runs Call; an engine error other than an expression error becomes the
  // expression error at Token's line and column.
  void AtToken(TORVExprToken* Token, const std::function<void()>& Call);

  TORVConfigObject* FParent;
  TORVCatalog* FCatalog = nullptr;
  TORVCatalog* FOriginalCatalog = nullptr;
  TORVUser* FEffectiveUser = nullptr;
};

// The expression of a column (generated, computed or default value); its
// owner is the column, and a bare name means a column of the same table.
// Outside any catalog (a client cursor's columns) it compiles with the
// compiler its column list holds and binds bare names to that list alone.
// It must yield the column's type.
class TORVColumnExpr : public TORVCatalogExpr {
 public:
  using TORVCatalogExpr::TORVCatalogExpr;

  // The column's name followed by the kind of expression.
  TORVString GetTypeName() const override;
  TORVExprToken* Parse() override;
  void Validate() override;
  void Unlock() override;
  TORVString Build(TORVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) override;
  void BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) override;
  bool IsRemoteColumn() override { return FCatalog == nullptr; }
  TORVVirtualTable* DefaultTable() override;
  void DefaultSchemaName(TORVExprToken* Token, TORVString& Name) override;
  void DefaultTableName(TORVExprToken* Token, TORVString& Name) override;
  // Generated and computed expressions keep the column's lists of what
  // they read and call current.
  void ColumnFound(TORVExprToken* Token) override;
  void FunctionFound(TORVExprToken* Token) override;
  void ExpressionCompiled() override;
  void ExpressionDecompiled() override;

 protected:
  TORVString ColumnName() const;
  TORVColumn* Column() const;
  TORVColumns* OwningColumns() const;
  // The configuration's compiler with a catalog, else the column list's;
  // nil when neither has one.
  TORVExprParser* ExprParser() const;
  TORVExprValidater* ExprValidater() const;
  TORVExprBuilder* ExprBuilder() const;
  TORVExprToken* ParseColumnExpr(bool NoUDFs);
};

// The expression a generated column is written from on every insert and
// update; it may call stored functions.
class TORVGeneratedColumnExpr : public TORVColumnExpr {
 public:
  using TORVColumnExpr::TORVColumnExpr;

  TORVString GetTypeName() const override;
  TORVExprToken* Parse() override { return ParseColumnExpr(false); }
};

// The expression a computed column is evaluated from on every read; it
// may not call stored functions.
class TORVComputedColumnExpr : public TORVColumnExpr {
 public:
  using TORVColumnExpr::TORVColumnExpr;

  TORVString GetTypeName() const override;
};

// A column's DEFAULT value. Outside any catalog it is never parsed: it
// stays without a token tree and gives no value.
class TORVDefaultColumnExpr : public TORVColumnExpr {
 public:
  using TORVColumnExpr::TORVColumnExpr;

  TORVString GetTypeName() const override;
  TORVExprToken* Parse() override { return FCatalog != nullptr ? ParseColumnExpr(false) : nullptr; }
  void ColumnFound(TORVExprToken* Token) override;
  void FunctionFound(TORVExprToken* Token) override;
  void ExpressionCompiled() override;
  void ExpressionDecompiled() override;
};

// A stored statement (a trigger's, for example).
class TORVCatalogStatement : public TORVCatalogExpr {
 public:
  using TORVCatalogExpr::TORVCatalogExpr;

  TORVString GetTypeName() const override { return u"statement"; }
  TORVExprToken* Parse() override;
};

// A catalog expression whose text is one query: no parameters, no INTO
// clause and no database qualifier.
class TORVCatalogQuery : public TORVCatalogExpr {
 public:
  using TORVCatalogExpr::TORVCatalogExpr;

  TORVString GetTypeName() const override { return u"query"; }
  TORVExprToken* Parse() override;
};

// Expression, a routine's text starting with its keyword and name, with
// NewName in place of the name. The new name is quoted (quotes doubled
// inside) when the old one was quoted or the new one is not a plain
// identifier, so that the text always parses again.
TORVString RenamedRoutineText(const TORVString& Expression, const TORVString& NewName);

// The text of a procedure or function, starting with its keyword and name.
class TORVCatalogRoutine : public TORVCatalogStatement {
 public:
  using TORVCatalogStatement::TORVCatalogStatement;

  TORVString GetTypeName() const override { return u"routine"; }
  // Replaces the name after the keyword (RenamedRoutineText).
  virtual void Rename(const TORVString& NewName);
};

}  // namespace orv
