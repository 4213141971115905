/*
 * Ties compiled expressions, statements and routines to a catalog. The parser, validater and
 * builder belong to the configuration and are shared, so parsing and validation first go back
 * through ResetCatalog and then initialize the tool for this expression. While names are bound, a
 * token's database name picks the catalog that resolves it, and engine errors are raised again at
 * the token's line and column. FCatalog is the catalog in use and moves as a statement names
 * databases, while FOriginalCatalog keeps the first one set. Column expressions also work without
 * a catalog, with the tools and columns of their own column list.
 */
#include "catalog/orvcatalogexpr.h"

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvsqlscan.h"
#include "core/orvstrings.h"
#include "sql/orvbuilder.h"
#include "sql/orvexprcatalog.h"
#include "sql/orvparser.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvvalidater.h"

namespace orv {

namespace {

constexpr char16_t ExprCatalogNotReadMsg[] = u"The catalog was not read properly";

// A name the parser reads back without quotes: a letter or underscore, then
// letters, digits and underscores.
bool PlainIdentifier(const TORVString& Name) {
  // An empty name is not plain, so it gets quoted. Row_1 passes; 1Row fails on its first
  // character, because a digit counts only from the second on, and My Row fails on the space.
  if (Name.empty()) return false;
  for (size_t Index = 0; Index < Name.size(); ++Index) {
    const char16_t C = Name[Index];
    const bool Letter = (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_';
    if (!Letter && (Index == 0 || C < u'0' || C > u'9')) return false;
  }
  return true;
}

// Runs Call; an engine error other than an expression error becomes the
// expression error of Expr at Token's line and column. A template, so that
// the calls made for every bound name need no function object.
template <typename TCall>
void CallAtToken(TORVCatalogExpr& Expr, TORVExprToken* Token, TCall&& Call) {
  try {
    Call();
  } catch (const EORVException& E) {
    // An expression error already carries the position of the token it arose at, so it passes on
    // unchanged. Wrapping it again would replace that position with the one of the outer Token.
    if (E.ErrorCode() == ORV_SQL_ERROR.Code) throw;
    Expr.ExpressionError(E.ErrorMsg(), Token->FLine, Token->FCol);
  }
}

}  // namespace

TORVCatalogExpr::~TORVCatalogExpr() {
  // UnbindReference is this class's from here on; the base destructor would
  // unbind with its own.
  try {
    // An exception that left a destructor would end the program, so whatever Clear raises is
    // dropped.
    Clear();
  } catch (...) {
  }
}

void TORVCatalogExpr::SetCatalog(TORVCatalog* Value) {
  // The first catalog set stays in FOriginalCatalog; later calls change only FCatalog. UseDatabase
  // writes FCatalog directly and so leaves the original alone.
  FCatalog = Value;
  if (FOriginalCatalog == nullptr) FOriginalCatalog = Value;
}

// Nil only when neither catalog is set. Build checks for that, but Parse, Validate and the
// database lookups use the result at once, so they need a catalog to be set before.
TORVConfig* TORVCatalogExpr::Config() const {
  TORVCatalog* Catalog = FCatalog != nullptr ? FCatalog : FOriginalCatalog;
  return Catalog != nullptr ? Catalog->GetConfig() : nullptr;
}

TORVExprToken* TORVCatalogExpr::Parse() {
  ResetCatalog();
  return ParseExprWithOptions(*Config()->GetParser(), *this, {poAllowSchemaQualifier, poAllowTableQualifier});
}

// The validater serves other expressions too, so the required types left in it by an earlier user
// must be set again after Initialize and before it runs. RunValidation is handed Unlock as its
// second callback.
void TORVCatalogExpr::Validate() {
  ResetCatalog();
  TORVExprValidater& Validater = *Config()->GetValidater();
  Validater.Initialize(this);
  Validater.SetRequiredDataType(0);
  Validater.SetRequiredSubType(0);
  RunValidation([&Validater] { Validater.Validate(); }, [this] { Unlock(); });
}

// Initialize is needed again here, since the shared validater may have worked on another
// expression after this one was validated.
void TORVCatalogExpr::Unlock() {
  ResetCatalog();
  TORVExprValidater& Validater = *Config()->GetValidater();
  Validater.Initialize(this);
  Validater.Unlock();
}

// A changed expression counts as a change of the object that holds it, so the holder is marked
// modified too.
void TORVCatalogExpr::ExpressionChanged() {
  TORVCompiledExpr::ExpressionChanged();
  if (FParent != nullptr) FParent->SetModified(true);
}

// A nil Token builds the text of the whole tree. Without a configuration or a builder the result
// is an empty text, not an error.
TORVString TORVCatalogExpr::Build(TORVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) {
  TORVConfig* Owner = Config();
  if (Owner == nullptr || Owner->GetBuilder() == nullptr) return TORVString();
  return BuildExprText(*Owner->GetBuilder(), Token != nullptr ? Token : FTokens, Plan, PlanCosts,
                       ShowParameterValues);
}

// The form of CallAtToken for callers that pass a function object. BindReference and
// TextIndexExists call the template directly.
void TORVCatalogExpr::AtToken(TORVExprToken* Token, const std::function<void()>& Call) {
  CallAtToken(*this, Token, Call);
}

// Callers use the result without a nil check, and rely on the lookup to raise for an unknown name.
TORVDatabaseContainer* TORVCatalogExpr::FindDatabase(const TORVString& Name) {
  return static_cast<TORVDatabaseContainer*>(Config()->GetDatabases().FindByName(Name, true));
}

// The token's own database name wins, then the one of its source table. The default name is asked
// for only when there is no source table: a column bound to an unqualified FROM table therefore
// stays in the current catalog, whatever the default is. With no name at all the result is
// FCatalog, which may be nil.
TORVCatalog* TORVCatalogExpr::GetCatalogForToken(TORVExprToken* Token) {
  TORVString Name = Token->FDatabaseName;
  if (Name.empty() && Token->FSourceToken != nullptr) Name = Token->FSourceToken->FDatabaseName;
  if (Name.empty() && Token->FSourceToken == nullptr) DefaultDatabaseName(Token, Name);
  if (Name.empty()) return FCatalog;
  TORVDatabaseContainer* Database = FindDatabase(Name);
  if (Database->GetCatalog() == nullptr) ExpressionError(ExprCatalogNotReadMsg, Token->FLine, Token->FCol);
  return Database->GetCatalog();
}

void TORVCatalogExpr::BeginReadTokenCatalog(TORVExprToken* Token) {
  if (Token->FDatabaseName.empty()) return;
  AtToken(Token, [&] {
    TORVDatabaseContainer* Database = FindDatabase(Token->FDatabaseName);
    // The database in use is not begun a second time. This leaves only the lambda, with
    // FDatabaseOpen untouched, so EndReadTokenCatalog does not end a read that was not begun here.
    if (FCatalog != nullptr && Database == FCatalog->GetDatabase()) return;
    Config()->DoBeginReadCatalog(Database);
    Token->FDatabaseOpen = true;
  });
}

void TORVCatalogExpr::EndReadTokenCatalog(TORVExprToken* Token) {
  if (Token->FDatabaseName.empty()) return;
  AtToken(Token, [&] {
    TORVDatabaseContainer* Database = FindDatabase(Token->FDatabaseName);
    // FDatabaseOpen pairs this call with the one in BeginReadTokenCatalog, and clearing it
    // afterwards keeps a second call from ending the read twice. If ending the read raises, the
    // flag stays set.
    if (Token->FDatabaseOpen) Config()->DoEndReadCatalog(Database);
    Token->FDatabaseOpen = false;
  });
}

// Makes the database Token names the current one, and with nil goes back through ResetCatalog. The
// names bound afterwards resolve in the new FCatalog unless they carry a database name of their
// own.
void TORVCatalogExpr::UseDatabase(TORVExprToken* Token) {
  if (Token == nullptr) {
    ResetCatalog();
    return;
  }
  AtToken(Token, [&] {
    TORVDatabaseContainer* Database = FindDatabase(Token->FName);
    if (FCatalog != Database->GetCatalog()) Config()->DoBeginReadCatalog(Database);
    // The catalog is looked at again only after the read has begun, and one that is still nil is
    // an error, so FCatalog does not become nil here.
    if (Database->GetCatalog() == nullptr) Database->CatalogReadError();
    FCatalog = Database->GetCatalog();
    // Set even when the database was already the current one and no read was begun, which is why
    // UnlockDatabase compares the catalogs as well.
    Token->FDatabaseOpen = true;
  });
}

void TORVCatalogExpr::UnlockDatabase(TORVExprToken* Token) {
  if (Token == nullptr) {
    ResetCatalog();
    return;
  }
  AtToken(Token, [&] {
    TORVDatabaseContainer* Database = FindDatabase(Token->FName);
    // Ends only a read that UseDatabase began. The comparison works when FCatalog is again what it
    // was before UseDatabase; if it still were this database's catalog, the read would be left
    // open. Unlock calls ResetCatalog before it starts the validater.
    if (Token->FDatabaseOpen && Database->GetCatalog() != FCatalog) Config()->DoEndReadCatalog(Database);
    // From here on, calls that depend on FCatalog, such as UnbindReference, go to this database's
    // catalog.
    if (Database->GetCatalog() != nullptr) FCatalog = Database->GetCatalog();
    Token->FDatabaseOpen = false;
  });
}

// The table token decides which catalog is searched, not the column token. Without a catalog the
// column counts as missing.
bool TORVCatalogExpr::ColumnExists(TORVExprToken* TableToken, TORVExprToken* ColumnToken) {
  TORVCatalog* Catalog = GetCatalogForToken(TableToken);
  return Catalog != nullptr && Catalog->ColumnExists(TableToken, ColumnToken, FEffectiveUser);
}

bool TORVCatalogExpr::TextIndexExists(TORVExprToken* Token) {
  bool Exists = false;
  // The default names are fetched inside the guarded call, so that an error while finding them is
  // also reported at Token.
  CallAtToken(*this, Token, [&] {
    TORVString SchemaName;
    TORVString TableName;
    DefaultSchemaName(Token, SchemaName);
    DefaultTableName(Token, TableName);
    Exists = GetCatalogForToken(Token)->TextIndexExists(Token, FEffectiveUser, DefaultTable(), SchemaName, TableName);
  });
  return Exists;
}

// Looks only in the current catalog. Nil means no catalog, no such routine or no parameter at that
// index.
TORVExprToken* TORVCatalogExpr::GetFunctionParamToken(const TORVString& FunctionName, int32_t ParamIndex) {
  return FCatalog != nullptr ? FCatalog->GetFunctionParamToken(FunctionName, ParamIndex) : nullptr;
}

TORVExprToken* TORVCatalogExpr::GetProcedureParamToken(const TORVString& ProcedureName, int32_t ParamIndex) {
  return FCatalog != nullptr ? FCatalog->GetProcedureParamToken(ProcedureName, ParamIndex) : nullptr;
}

void TORVCatalogExpr::BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) {
  CallAtToken(*this, Token, [&] {
    TORVString SchemaName;
    TORVString TableName;
    // A column already bound to its FROM table is found through that table
    // alone; the default names (each a walk up the tree) are not read.
    if (ReferenceType != ttCOLUMNREF || Token->FTokenType != ttCOLUMNREF || Token->FSourceToken == nullptr) {
      // The defaults complete a name written without schema or table. They are passed on
      // separately, and the token itself keeps what was written.
      DefaultSchemaName(Token, SchemaName);
      DefaultTableName(Token, TableName);
    }
    GetCatalogForToken(Token)->BindReference(Token, ReferenceType, IncludeTemporary, FEffectiveUser, DefaultTable(),
                                             SchemaName, TableName);
  });
}

void TORVCatalogExpr::UnbindReference(TORVExprToken* Token) {
  // Only a derived table got something of its own when it was bound, a temporary view, and an FID
  // of 0 means there is nothing to release. Other references return at once.
  if (Token->FTokenType != ttTABLEREF || Token->FTokenOperator != toDERIVED || Token->FID == 0) return;
  TORVCatalog* Catalog = FCatalog != nullptr ? FCatalog : FOriginalCatalog;
  if (Catalog != nullptr) Catalog->UnbindReference(Token, FEffectiveUser);
}

void TORVCatalogExpr::ExpandAllSelectColumns(TORVExprToken* Query, TORVExprToken* TableToken, int32_t& Position,
                                             TORVExprToken* Column) {
  // The callback is given a table reference of the query and returns its columns. They are
  // described for reading rows, so a column of an updateable view gets its position in the base
  // row. The nil user switches visibility checks off, and temporary tables are included because a
  // derived table is a temporary view.
  ExpandSelectColumns(Query, TableToken, Position, Column, [this](TORVExprToken* TableRef) {
    std::vector<TORVColumnDescriptor> Columns;
    AtToken(TableRef, [&] {
      TORVCatalog* Catalog = GetCatalogForToken(TableRef);
      Columns = TORVCatalog::DescribeReadColumns(Catalog->FindVirtualTable(Catalog->GetTokenSchema(TableRef, true),
                                                                           TableRef->FName, nullptr, true, true));
    });
    return Columns;
  });
}

void TORVCatalogExpr::ExpandAllInsertColumns(TORVExprToken* TableToken, TORVExprToken* Columns) {
  // An INSERT without a column list stands for the visible columns only; hidden ones are filtered
  // out so that no value is expected for them. The columns are described as the table defines
  // them, not by their place in a base row.
  AtToken(TableToken, [&] {
    TORVCatalog* Catalog = GetCatalogForToken(TableToken);
    std::vector<TORVColumnDescriptor> Visible;
    for (TORVColumnDescriptor& Described : TORVCatalog::DescribeColumns(Catalog->FindVirtualTable(
             Catalog->GetTokenSchema(TableToken, true), TableToken->FName, nullptr, true, true)))
      if (!Described.Hidden) Visible.push_back(Described);
    ExpandInsertColumns(TableToken, Columns, Visible);
  });
}

namespace {

// The trigger node of the CREATE TRIGGER statement whose code or condition
// holds Token; nil outside one. The condition stands beside the trigger
// node, under the statement.
TORVExprToken* CreateTriggerOf(TORVExprToken* Token, TORVExprToken** Statement = nullptr) {
  TORVExprToken* Node = Token;
  // Climbs until a trigger node or the root of the tree. Code inside the trigger stops at the
  // trigger node; a condition reaches the statement, whose argument 0 must then be the trigger
  // node.
  while (Node != nullptr && Node->FUpperToken != nullptr) {
    if (Node->FTokenType == ttTRIGGER) break;
    Node = Node->FUpperToken;
  }
  if (Node == nullptr) return nullptr;
  if (Node->FTokenType != ttTRIGGER) {
    if (Node->GetNumArguments() <= TriggerTableSlot) return nullptr;
    Node = Node->GetArgument(0);
    if (Node == nullptr || Node->FTokenType != ttTRIGGER) return nullptr;
  }
  // Only a trigger node with the full set of routine slots is accepted, because CheckForRowColumn
  // reads one of those slots by its index.
  if (Node->GetNumArguments() != RoutineSlotCount) return nullptr;
  // Written only on success, and nil when the trigger node is itself the root, so a caller has to
  // test both the result and Statement.
  if (Statement != nullptr) *Statement = Node->FUpperToken;
  return Node;
}

}  // namespace

void LinkRowColumn(TORVExprToken* Token, TORVExprToken* Rows, int32_t ActionType) {
  // The token becomes a row column before the checks, with no source. If the row name does not
  // suit the action or no row variable is found, it stays that way: type changed, FSourceToken
  // nil.
  Token->FTokenType = ttROWCOLUMNREF;
  Token->FSourceToken = nullptr;
  const bool Old = SameString(Token->FSourceName, u"OldRow");
  const bool New = SameString(Token->FSourceName, u"NewRow");
  bool Accepted = false;
  // An insert has only a new row and a delete only an old one; the other actions listed accept
  // both. OldRow in an insert trigger, for example, gives Old true and New false, so Accepted is
  // false and the token stays unlinked. An unknown action accepts neither.
  switch (ActionType) {
    case TriggerInsertID: Accepted = New; break;
    case TriggerDeleteID: Accepted = Old; break;
    case TriggerUpdateID:
    case TriggerAllID:
    case TriggerLoadUpdateID: Accepted = Old || New; break;
    default: break;
  }
  if (!Accepted || Rows == nullptr) return;
  // Old and New cannot both hold, so one test picks the variable. It is found by its FTokenID and
  // not by its place, and empty slots are skipped.
  const int32_t Wanted = Old ? OldRowVariableID : NewRowVariableID;
  for (int32_t I = 0; I < Rows->GetNumArguments(); ++I) {
    TORVExprToken* Row = Rows->GetArgument(I);
    if (Row != nullptr && Row->FTokenID == Wanted) {
      Token->FSourceToken = Row;
      return;
    }
  }
}

void TORVCatalogExpr::CheckForRowColumn(TORVExprToken* Token) {
  TORVExprToken* Trigger = CreateTriggerOf(Token);
  if (Trigger == nullptr) {
    TORVCompiledExpr::CheckForRowColumn(Token);
    return;
  }
  // The FTokenID of the trigger node holds the action the trigger fires on, which decides whether
  // the old row, the new row or both may be named.
  LinkRowColumn(Token, Trigger->GetArgument(RoutineRowVariablesSlot), Trigger->FTokenID);
}

void TORVCatalogExpr::DefaultTableName(TORVExprToken* Token, TORVString& Name) {
  TORVExprToken* Statement = nullptr;
  // In a CREATE TRIGGER statement a column without a table name means the trigger's own table,
  // read from the statement beside the trigger node. If that is missing, the inherited default
  // applies.
  if (Token != nullptr && CreateTriggerOf(Token, &Statement) != nullptr && Statement != nullptr) {
    if (TORVExprToken* Table = Statement->GetArgument(TriggerTableSlot)) {
      Name = Table->FName;
      return;
    }
  }
  TORVCompiledExpr::DefaultTableName(Token, Name);
}

// ------------------------------------------------------------ column expressions

TORVString TORVColumnExpr::ColumnName() const { return FParent != nullptr ? FParent->GetName() : TORVString(); }

// Nil when the holder is not a column; the callers test for it.
TORVColumn* TORVColumnExpr::Column() const { return dynamic_cast<TORVColumn*>(FParent); }

TORVColumns* TORVColumnExpr::OwningColumns() const {
  return FParent != nullptr ? dynamic_cast<TORVColumns*>(FParent->GetParent()) : nullptr;
}

// With a catalog the configuration's parser is used, otherwise the one the column list was given.
// Nil when there is neither, which ParseColumnExpr turns into an error. ExprValidater chooses in
// the same way.
TORVExprParser* TORVColumnExpr::ExprParser() const {
  if (FCatalog != nullptr) return Config()->GetParser();
  TORVColumns* Columns = OwningColumns();
  return Columns != nullptr ? Columns->GetParser() : nullptr;
}

TORVExprValidater* TORVColumnExpr::ExprValidater() const {
  if (FCatalog != nullptr) return Config()->GetValidater();
  TORVColumns* Columns = OwningColumns();
  return Columns != nullptr ? Columns->GetValidater() : nullptr;
}

// Unlike the parser and validater, the builder also falls back to the column list when a catalog
// is set but its configuration has no builder.
TORVExprBuilder* TORVColumnExpr::ExprBuilder() const {
  if (FCatalog != nullptr && Config()->GetBuilder() != nullptr) return Config()->GetBuilder();
  TORVColumns* Columns = OwningColumns();
  return Columns != nullptr ? Columns->GetBuilder() : nullptr;
}

TORVString TORVColumnExpr::GetTypeName() const { return ColumnName() + u" column expression"; }

TORVExprToken* TORVColumnExpr::ParseColumnExpr(bool NoUDFs) {
  ResetCatalog();
  TORVExprParser* Parser = ExprParser();
  if (Parser == nullptr) ExpressionError(ExprCatalogNotReadMsg, 0, 0);
  return NoUDFs ? ParseExprWithOptions(*Parser, *this, {poNoUDFs}) : ParseExprWithOptions(*Parser, *this, {});
}

TORVExprToken* TORVColumnExpr::Parse() { return ParseColumnExpr(true); }

void TORVColumnExpr::Validate() {
  ResetCatalog();
  TORVExprValidater* Validater = ExprValidater();
  if (Validater == nullptr) ExpressionError(ExprCatalogNotReadMsg, 0, 0);
  Validater->Initialize(this);
  TORVColumn* Owner = Column();
  // The column's own type and subtype become the type required of the expression. They are set
  // after Initialize and before Validate, as the validater is shared.
  Validater->SetRequiredDataType(Owner != nullptr ? Owner->GetDataType() : 0);
  Validater->SetRequiredSubType(Owner != nullptr ? Owner->GetSubType() : 0);
  Validater->Validate();
}

void TORVColumnExpr::Unlock() {
  ResetCatalog();
  // Without a validater this does nothing, while Validate raises: releasing has to work for an
  // expression that could not be validated.
  if (TORVExprValidater* Validater = ExprValidater()) {
    Validater->Initialize(this);
    Validater->Unlock();
  }
}

TORVString TORVColumnExpr::Build(TORVExprToken* Token, bool Plan, bool PlanCosts, bool ShowParameterValues) {
  TORVExprBuilder* Builder = ExprBuilder();
  if (Builder == nullptr) return TORVString();
  return BuildExprText(*Builder, Token != nullptr ? Token : FTokens, Plan, PlanCosts, ShowParameterValues);
}

void TORVColumnExpr::BindReference(TORVExprToken* Token, TORVTokenType ReferenceType, bool IncludeTemporary) {
  if (FCatalog != nullptr) {
    TORVCatalogExpr::BindReference(Token, ReferenceType, IncludeTemporary);
    return;
  }
  // Without a catalog only the other columns of the same list can be named. References to tables,
  // routines or collations are left unbound, without an error.
  if (ReferenceType != ttCOLUMNREF) return;
  AtToken(Token, [&] {
    TORVColumns* Columns = OwningColumns();
    if (Columns == nullptr) ExpressionError(ExprCatalogNotReadMsg, Token->FLine, Token->FCol);
    BindColumnToToken(Token, *static_cast<TORVColumn*>(Columns->FindByName(Token->FName, true)));
  });
}

void BindColumnToToken(TORVExprToken* Token, const TORVColumn& Column) {
  TORVColumnDescriptor Described;
  Described.Name = Column.GetName();
  Described.DataType = Column.GetDataType();
  Described.SubType = Column.GetSubType();
  Described.Length = Column.GetLength();
  Described.Scale = Column.GetScale();
  Described.Collation = Column.GetCollation();
  // A column that stems from another table is read at its origin position, others at their own.
  // With origin position 7 and position 3 the token gets 7; with origin position 0 it gets 3.
  Described.Position = Column.GetOriginPosition() != 0 ? Column.GetOriginPosition() : Column.GetPosition();
  AssignColumnToToken(Token, Described);
}

TORVVirtualTable* TORVColumnExpr::DefaultTable() {
  // Climbs from the column through its holders to the nearest table or view. Nil for a column list
  // that belongs to none.
  for (TORVConfigObject* Holder = FParent; Holder != nullptr; Holder = Holder->GetParent())
    if (auto* Table = dynamic_cast<TORVVirtualTable*>(Holder)) return Table;
  return nullptr;
}

void TORVColumnExpr::DefaultSchemaName(TORVExprToken* /*Token*/, TORVString& Name) {
  // Default is the answer unless there is a catalog and the table is held, at some level, by a
  // schema, whose name then replaces it.
  Name = u"Default";
  TORVVirtualTable* Table = DefaultTable();
  if (FCatalog == nullptr || Table == nullptr) return;
  for (TORVConfigObject* Holder = Table->GetParent(); Holder != nullptr; Holder = Holder->GetParent())
    if (auto* Schema = dynamic_cast<TORVSchema*>(Holder)) {
      Name = Schema->GetName();
      return;
    }
}

void TORVColumnExpr::DefaultTableName(TORVExprToken* /*Token*/, TORVString& Name) {
  TORVVirtualTable* Table = DefaultTable();
  // Empty without a catalog; BindReference then searches the column list directly and does not
  // need a table name.
  Name = FCatalog != nullptr && Table != nullptr ? Table->GetName() : TORVString();
}

void TORVColumnExpr::ColumnFound(TORVExprToken* Token) {
  if (TORVColumn* Owner = Column()) Owner->ColumnFound(Token);
}

void TORVColumnExpr::FunctionFound(TORVExprToken* Token) {
  if (TORVColumn* Owner = Column()) Owner->FunctionFound(Token);
}

void TORVColumnExpr::ExpressionCompiled() {
  if (TORVColumn* Owner = Column()) Owner->SetupExpressionReferences();
}

void TORVColumnExpr::ExpressionDecompiled() {
  if (TORVColumn* Owner = Column()) Owner->ClearExpressionReferences();
}

TORVString TORVGeneratedColumnExpr::GetTypeName() const { return ColumnName() + u" generated column expression"; }

TORVString TORVComputedColumnExpr::GetTypeName() const { return ColumnName() + u" computed column expression"; }

TORVString TORVDefaultColumnExpr::GetTypeName() const { return ColumnName() + u" column default expression"; }

void TORVDefaultColumnExpr::ColumnFound(TORVExprToken* Token) {
  // A default expression reports to the column's separate Default methods, here and in the three
  // methods below, so that clearing its references is a different call from clearing those of a
  // generated or computed expression.
  if (TORVColumn* Owner = Column()) Owner->DefaultColumnFound(Token);
}

void TORVDefaultColumnExpr::FunctionFound(TORVExprToken* Token) {
  if (TORVColumn* Owner = Column()) Owner->DefaultFunctionFound(Token);
}

void TORVDefaultColumnExpr::ExpressionCompiled() {
  if (TORVColumn* Owner = Column()) Owner->SetupDefaultExpressionReferences();
}

void TORVDefaultColumnExpr::ExpressionDecompiled() {
  if (TORVColumn* Owner = Column()) Owner->ClearDefaultExpressionReferences();
}

// --------------------------------------------------------------- statements

TORVExprToken* TORVCatalogStatement::Parse() {
  // Unlike a plain expression, a statement may contain queries. The shared parser is initialized
  // for this object before it reads the statement.
  ResetCatalog();
  TORVExprParser& Parser = *Config()->GetParser();
  Parser.Initialize(this);
  return Parser.ParseStatement({poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

TORVExprToken* TORVCatalogQuery::Parse() {
  // Takes the same options as a statement, but the parser is entered for a query alone.
  ResetCatalog();
  return ParseQueryWithOptions(*Config()->GetParser(), *this,
                               {poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier});
}

TORVString RenamedRoutineText(const TORVString& Expression, const TORVString& NewName) {
  int32_t Position = 1;
  const TORVString Keyword = NextSQLToken(Expression, Position);
  const TORVString OldName = NextSQLToken(Expression, Position);
  // Position counts from 1, so Position - 1 is the index just after the old name. Spaces and tabs
  // there are skipped and one space is written instead; a line break is kept.
  size_t Rest = static_cast<size_t>(Position - 1);
  while (Rest < Expression.size() && (Expression[Rest] == u' ' || Expression[Rest] == u'\t')) ++Rest;
  const bool WasQuoted = OldName.size() >= 2 && OldName.front() == u'"' && OldName.back() == u'"';
  // A name that was quoted stays quoted, and a name that is not plain gets quotes. FUNCTION Foo (X
  // INTEGER) renamed to My Func becomes FUNCTION "My Func" (X INTEGER); renamed to Bar it becomes
  // FUNCTION Bar (X INTEGER).
  const TORVString Name = WasQuoted || !PlainIdentifier(NewName) ? QuotedString(NewName, u'"') : NewName;
  return Keyword + u" " + Name + u" " + Expression.substr(Rest);
}

// The routine's name stands in its own text, so renaming rewrites that text and sets it as a new
// expression.
void TORVCatalogRoutine::Rename(const TORVString& NewName) { SetExpression(RenamedRoutineText(FExpression, NewName)); }

}  // namespace orv
