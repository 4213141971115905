// The rows of the Information schema's tables, read from the database's
// catalog as System for the requester. Every loader goes through the same
// visibility rules and the same type rule (orvlocalinfoload.h).
#include "local/orvlocalinfoload.h"

#include <stdexcept>
#include <utility>

#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvselection.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "catalog/orvtypedobject.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvcommon.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// Runs the catalog's type name through ProperCaseString, the same call the loaders make for
// ParentType and DependentParentType, so that the type columns of one row are spelled alike.
TORVString ProperTypeName(TORVConfigObject* Object) { return ProperCaseString(Object->GetTypeName()); }

// The ODBC referential rule codes.
int32_t ODBCRule(int32_t Action) {
  // An action outside the four cases gives 3, which ODBC reads as no action. The codes don't
  // follow the order of the cases: set default is 4, on the far side of that 3. Both the update
  // and the delete rule of a foreign key are translated here.
  switch (Action) {
    case caCascade:
      return 0;
    case caRestrict:
      return 1;
    case caSetNull:
      return 2;
    case caSetDefault:
      return 4;
    default:
      return 3;
  }
}

TORVString IndexTypeName(int32_t IndexType) {
  // A type without a case of its own is called a plain index. IndexRows asks for this name for
  // table indexes alone; for a view's index it writes "Index" itself and doesn't look at the type.
  switch (IndexType) {
    case itPrimaryKey:
      return u"Primary Key";
    case itForeignKey:
      return u"Foreign Key";
    case itUnique:
      return u"Unique";
    case itTextIndex:
      return u"Text Index";
    default:
      return u"Index";
  }
}

TORVString ImplementationName(TORVRoutine* Routine) {
  // Implementation type 1 is the external one and any other value reads as SQL. The routine
  // loaders make the same comparison before they write a module name, so the two tests have to
  // change together.
  return Routine->GetImplementationType() == 1 ? u"External" : u"SQL";
}

TORVString ParamModeName(int32_t ParamType) {
  // Parameter types 1 to 3 have a name here. The ODBC loader doesn't use these names: it maps the
  // same numbers through its own table, which also has entries for 0 and 4.
  switch (ParamType) {
    case 1:
      return u"In";
    case 2:
      return u"Out";
    case 3:
      return u"InOut";
    default:
      return u"Unknown";
  }
}

bool IsCharacter(TORVTypedCatalogObject& Item) { return Item.GetDataType() == dtCharacter; }
bool IsClob(TORVTypedCatalogObject& Item) {
  return Item.GetDataType() == dtLargeObject && Item.GetSubType() == stClob;
}
// Character and CLOB columns carry a collation.
bool HasCollation(TORVTypedCatalogObject& Item) { return IsCharacter(Item) || IsClob(Item); }

// A missing expression becomes an empty string, and Text writes nothing for an empty string.
// Callers can therefore pass whatever pointer the catalog holds, and the column simply stays
// unset.
TORVString ExprText(const TORVCompiledExpr* Expr) {
  return Expr != nullptr ? TrimCatalogExpression(Expr->GetExpression()) : TORVString();
}

// The SQL type as DDL writes it, without a length or scale.
TORVString TypeNameOnly(TORVTypedCatalogObject& Item) {
  // Length and scale are passed as 0, yet the text may still hold a bracketed part, so that part
  // is cut out afterwards. Asking for zeros alone isn't relied on.
  TORVString Text = DataTypeToSQLString(Item.GetDataType(), Item.GetSubType(), 0, 0);
  const size_t Open = Text.find(u'(');
  if (Open != TORVString::npos) {
    const size_t Close = Text.find(u')', Open);
    // The cut takes both brackets and keeps what follows them. In a text such as "X(0) Y", Open is
    // 1 and Close is 3, so 3 characters go and "X Y" remains. Without a closing bracket everything
    // from the opening one on is removed.
    Text.erase(Open, Close == TORVString::npos ? TORVString::npos : Close - Open + 1);
  }
  return Text;
}

}  // namespace

// ---------------------------------------------------------------------------
// The loader's frame

TORVInformationLoader::TORVInformationLoader(TORVLocalDatabaseManager& Database, TORVTableManager& Manager)
    : FDatabase(Database),
      FSession(*Database.GetLocalSessionManager()),
      FManager(Manager),
      FSchema(Database.GetCatalog()->GetDefaultSchema()),
      FRequester(FSession.GetLastCurrentUser()),
      FAdministrator(FSession.AdministratorUser(FRequester)) {
  // C++ initialises members in the order the class declares them, not in the order of the list
  // above. FSession has to come before FRequester, and FRequester before FAdministrator, because
  // each is worked out from the one before it. FRequester may be null, which the visibility checks
  // below allow for.
  FRow = Manager.CreateNewRow();
  // One row and one set of values serve the whole load. They are joined in Begin, which every
  // loader calls before it writes a column.
  FValues = std::make_unique<TORVRowsetRowValues>(Manager.RowsetManager(), FSession.GetCharacterSet());
  // Maps each column name to its position in the table being filled, so that loaders can name
  // columns and needn't know their order. Item looks names up here. The map is filled once, so the
  // table's columns must not change while the loader is in use.
  TORVColumns& Columns = Manager.GetTable()->GetColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    FColumnIndexes.emplace(Columns.GetColumn(Index)->GetName(), Index);
}

TORVInformationLoader::~TORVInformationLoader() = default;

// Decides whether the requester may see that an object exists. An administrator sees it without a
// further test; without a requester who is an administrator or has access, the answer is no. A
// null requester is caught before ObjectVisible is given it.
bool TORVInformationLoader::Visible(TORVPrivilegedConfigObject* Object) {
  // This runs for administrators too, before the answer is worked out. Moved behind the test
  // below, it would be skipped for them, since || stops at the first true operand.
  Object->CheckDynamicCreation();
  return FAdministrator || (FRequester != nullptr && Object->ObjectVisible(FRequester));
}

// A narrower test than Visible: the requester must be the owner by name, or an administrator.
// Loaders use it to hold back the definitions and scripts of views and routines from users who may
// see the object but don't own it. Roles play no part here.
bool TORVInformationLoader::Privy(TORVPrivilegedConfigObject* Object) {
  return FAdministrator || (FRequester != nullptr && SameString(Object->GetOwnerName(), FRequester->GetName()));
}

// A grant is shown to an administrator, to the user it names, and to a user who holds the role it
// names. For example, a grant to a role Clerks is listed for each requester with Clerks among the
// user's roles. Without a requester nothing is shown, unless the administrator flag is set.
bool TORVInformationLoader::PrivilegeShown(const TORVString& GrantedToName) {
  if (FAdministrator) return true;
  if (FRequester == nullptr) return false;
  if (SameString(GrantedToName, FRequester->GetName())) return true;
  // The user's own role list is walked once and compared by name. A role reached through another
  // role isn't followed from here.
  TORVUserRoles& Roles = FRequester->GetUserRoles();
  for (int32_t Index = 0; Index < Roles.GetCount(); ++Index)
    if (SameString(Roles.GetUserRole(Index)->GetName(), GrantedToName)) return true;
  return false;
}

// Gathers the tables in catalog order as plain pointers into the schema's list. The result owns
// nothing, so it is good for the length of a load and not for keeping. Most loaders of table parts
// start from it, which makes the table's visibility decide for its columns, indexes and triggers.
std::vector<TORVBaseTable*> TORVInformationLoader::VisibleTables() {
  std::vector<TORVBaseTable*> Result;
  TORVBaseTables& Tables = FSchema->GetBaseTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index)
    if (Visible(Tables.GetTable(Index))) Result.push_back(Tables.GetTable(Index));
  return Result;
}

// A constraint has no visibility test of its own: it is taken when its table is visible and it
// isn't marked hidden. The table travels along in the pair because the rows need its name.
// LoadDependenciesTable doesn't go through here and walks hidden constraints as well.
std::vector<std::pair<TORVBaseTable*, TORVConstraint*>> TORVInformationLoader::VisibleConstraints() {
  std::vector<std::pair<TORVBaseTable*, TORVConstraint*>> Result;
  for (TORVBaseTable* Table : VisibleTables()) {
    TORVConstraints& Constraints = Table->GetConstraints();
    for (int32_t Index = 0; Index < Constraints.GetCount(); ++Index)
      if (!Constraints.GetConstraint(Index)->GetHidden()) Result.emplace_back(Table, Constraints.GetConstraint(Index));
  }
  return Result;
}

// The flag picks one of two separate lists, stored views or temporary ones; they are never mixed.
// Both lists hold views, which is what lets the view loaders cast the results to TORVView without
// a check.
std::vector<TORVVirtualTable*> TORVInformationLoader::VisibleViews(bool Temporary) {
  std::vector<TORVVirtualTable*> Result;
  TORVViews& Views = Temporary ? FSchema->GetTemporaryViews() : FSchema->GetViews();
  for (int32_t Index = 0; Index < Views.GetCount(); ++Index)
    if (Visible(Views.GetView(Index))) Result.push_back(Views.GetView(Index));
  return Result;
}

// Returns the visible routines of the kinds asked for, and an empty list when neither is asked
// for. With one flag set, the matching typed list is read, so the caller needs no test of the
// kind.
std::vector<TORVRoutine*> TORVInformationLoader::VisibleRoutines(bool Procedures, bool Functions) {
  std::vector<TORVRoutine*> Result;
  // When both kinds are wanted, the common list is read once and its order is kept. The two typed
  // lists, read one after the other, would group the procedures before the functions instead.
  if (Procedures && Functions) {
    TORVRoutines& Routines = FSchema->GetRoutines();
    for (int32_t Index = 0; Index < Routines.GetCount(); ++Index)
      if (Visible(Routines.GetRoutine(Index))) Result.push_back(Routines.GetRoutine(Index));
    return Result;
  }
  if (Procedures) {
    TORVProcedures& List = FSchema->GetProcedures();
    for (int32_t Index = 0; Index < List.GetCount(); ++Index)
      if (Visible(List.GetProcedure(Index))) Result.push_back(List.GetProcedure(Index));
  }
  if (Functions) {
    TORVFunctions& List = FSchema->GetFunctions();
    for (int32_t Index = 0; Index < List.GetCount(); ++Index)
      if (Visible(List.GetFunction(Index))) Result.push_back(List.GetFunction(Index));
  }
  return Result;
}

// Prepares the shared row for the next record. The row is initialised and attached first, then the
// values are cleared, so that the clearing applies to the row about to be filled. Without it, a
// column that this record leaves unset could still show the previous record's value, since Text
// skips empty strings and many columns are written conditionally.
void TORVInformationLoader::Begin() {
  FRow->Initialize();
  FValues->SetRow(FRow.get());
  FValues->Clear();
}

// Inserts the row that Begin prepared and the setters filled. The three numbers are arguments the
// insert call requires; nothing here reads them afterwards. A loader that leaves a record between
// Begin and Post inserts nothing, as the next Begin starts the row afresh.
void TORVInformationLoader::Post() {
  int32_t Number = 0;
  int32_t Version = 0;
  int32_t Counter = 0;
  FManager.InsertRow(*FValues, Number, Version, Counter, false);
}

// Gives access to one value of the shared row, by column name. The reference belongs to the row
// being filled, so it is meant to be set at once, between Begin and Post, and not kept for a later
// record.
TORVValue& TORVInformationLoader::Item(const char16_t* Column) {
  const auto Found = FColumnIndexes.find(Column);
  // The columns are the table description's; a loader naming another is
  // a broken contract, not bad input.
  if (Found == FColumnIndexes.end()) throw std::logic_error("an information table has no such column");
  return *FValues->GetItems(Found->second);
}

// An empty string leaves the column as Begin left it, so optional names and descriptions need no
// test at the call. The column name isn't looked up in that case: a misspelt name throws from Item
// only once a record has a value to write. Keep that in mind when testing a new column.
void TORVInformationLoader::Text(const char16_t* Column, const TORVString& Value) {
  if (!Value.empty()) Item(Column).SetAsString(Value);
}
// Unlike Text, the setters for numbers, flags, times and currency write whatever they are given,
// zero and false included. Where such a column should stay unset, the caller has to test first, as
// the loaders do for ErrorCode.
void TORVInformationLoader::Int(const char16_t* Column, int32_t Value) { Item(Column).SetAsInteger(Value); }
void TORVInformationLoader::Bool(const char16_t* Column, bool Value) { Item(Column).SetAsBoolean(Value); }
void TORVInformationLoader::Stamp(const char16_t* Column, int64_t Value) { Item(Column).SetAsTimeStamp(Value); }
void TORVInformationLoader::Currency(const char16_t* Column, TORVCurrency Value) {
  Item(Column).SetAsCurrency(Value);
}

// The type rule shared by table columns, view columns and routine parameters. The type name is
// written for every data type; which of Collation, Length, Precision and Scale follow depends on
// the type, and those that don't apply stay unset and aren't written as 0.
void TORVInformationLoader::TypeColumns(TORVTypedCatalogObject& Object) {
  Text(u"Type", DataTypeToString(Object.GetDataType(), Object.GetSubType()));
  switch (Object.GetDataType()) {
    case dtCharacter:
      Text(u"Collation", FSession.GetInformationCollationName(Object.GetCollation()));
      Int(u"Length", Object.GetLength());
      break;
    case dtBytes:
      Int(u"Length", Object.GetLength());
      break;
    case dtLargeObject:
      // A large object gives no length. Of its subtypes only a CLOB has a collation to report, the
      // same distinction HasCollation makes.
      if (IsClob(Object)) Text(u"Collation", FSession.GetInformationCollationName(Object.GetCollation()));
      break;
    case dtSmallInt:
    case dtInteger:
    case dtBigInt:
      Int(u"Scale", Object.GetScale());
      break;
    case dtFloat:
      // The precision of a float is a constant and isn't read from the object; the same goes for
      // the 19 of a decimal below. A decimal's scale, on the other hand, is the object's own.
      // RoutineRows repeats both constants for function results, so a change belongs in both
      // places.
      Int(u"Precision", 16);
      break;
    case dtDecimal:
      Int(u"Precision", 19);
      Int(u"Scale", Object.GetScale());
      break;
    default:
      break;
  }
}

// Writes the ODBC description of a column or parameter. Nullable takes the ODBC codes: 0 for no
// nulls, 1 for nullable, 2 for unknown. Callers pass 0 or 1 for a table's column, 2 for a view's
// column and 1 for a routine's parameter.
void TORVInformationLoader::ODBCTypeColumns(TORVTypedCatalogObject& Object, int32_t Nullable) {
  // The concise type is worked out once, and the size, octet length and digits below all start
  // from it. It takes the session's character set and ODBC version, so the same column may be
  // described by another code in another session.
  const int16_t Concise = DataTypeToConciseType(FSession.GetCharacterSet(), Object.GetDataType(),
                                                Object.GetSubType(), FSession.GetODBCVersion());
  Int(u"DATA_TYPE", Concise);
  Text(u"TYPE_NAME", TypeNameOnly(Object));
  Int(u"COLUMN_SIZE", GetConciseTypeColumnSize(Concise, Object.GetLength()));
  Int(u"BUFFER_LENGTH", GetConciseTypeOctetLength(Concise, Object.GetLength()));
  Int(u"DECIMAL_DIGITS", GetConciseTypeDecimalDigits(Concise, Object.GetScale()));
  Int(u"NUM_PREC_RADIX", 10);
  Int(u"NULLABLE", Nullable);
  Int(u"SQL_DATA_TYPE", DataTypeToSQLType(FSession.GetCharacterSet(), Object.GetDataType(), Object.GetSubType()));
  Int(u"SQL_DATETIME_SUB", DataTypeToSubTypeCode(Object.GetDataType(), Object.GetSubType()));
  if (Object.GetDataType() == dtCharacter || Object.GetDataType() == dtBytes)
    Int(u"CHAR_OCTET_LENGTH", GetConciseTypeOctetLength(Concise, 0));
  // The text form has two answers for three codes: 0 gives NO, while 1 and 2 both give YES. A
  // view's column, passed as 2, is therefore reported as YES here although NULLABLE says unknown.
  Text(u"IS_NULLABLE", Nullable == 0 ? u"NO" : u"YES");
  if (HasCollation(Object)) Text(u"COLLATION", FSession.GetInformationCollationName(Object.GetCollation()));
}

// Writes both scripts without a check of its own. The loaders of views and routines call it after
// Privy has agreed, so a new caller has to decide for itself whether the requester may read the
// text.
void TORVInformationLoader::ScriptColumns(TORVConfigObject* Object) {
  Text(u"CreateSQL", Object->GetCreateSQL(false, false, false));
  Text(u"DropSQL", Object->GetDropSQL(false, false));
}

// Describes where a column's value comes from. The tests form one chain, and the first that holds
// decides: generated, identity, computed, then default. A column that were both identity and
// defaulted would show its identity columns and no default. A column with none of these writes
// nothing, so Generated is left unset and isn't false.
void TORVInformationLoader::ColumnExpressionColumns(TORVColumn* Column, bool ODBC) {
  // The ODBC flag changes the names of the target columns and nothing else: the values and the
  // order of the tests are the same for both catalogues. A column added to one branch needs both
  // spellings, as Item throws for a name its table lacks.
  const char16_t* Generated = ODBC ? u"GENERATED" : u"Generated";
  const char16_t* GeneratedWhen = ODBC ? u"GENERATED_WHEN" : u"GeneratedWhen";
  if (Column->GetGenerated()) {
    Bool(Generated, true);
    Text(GeneratedWhen, u"Always");
    Text(ODBC ? u"GENERATE_EXPR" : u"GenerateExpr", ExprText(Column->GetGenerateExpr()));
  } else if (Column->GetIdentity()) {
    Bool(Generated, true);
    // An identity column also counts as generated. One that takes a given value if there is one,
    // with seed 1 and increment 1, comes out as Generated true, "By Default", Identity true, 1 and
    // 1.
    Text(GeneratedWhen, Column->GetDefaultIdentity() ? u"By Default" : u"Always");
    Bool(ODBC ? u"IDENTITY" : u"Identity", true);
    Int(ODBC ? u"IDENTITY_SEED" : u"IdentitySeed", Column->GetSeedValue());
    Int(ODBC ? u"IDENTITY_INCREMENT" : u"IdentityIncrement", Column->GetIncrementValue());
  } else if (Column->GetComputed()) {
    Bool(ODBC ? u"COMPUTED" : u"Computed", true);
    Text(ODBC ? u"COMPUTE_EXPR" : u"ComputeExpr", ExprText(Column->GetComputeExpr()));
  } else if (Column->GetDefaulted()) {
    Text(ODBC ? u"COLUMN_DEF" : u"DefaultExpr", ExprText(Column->GetDefaultExpr()));
  }
}

// ---------------------------------------------------------------------------
// Schema objects, differences and dependencies

void TORVInformationLoader::LoadSchemaObjectsTable() {
  TORVSchemaObjects& Objects = FSchema->GetSchemaObjects();
  // The list is emptied and built again for each load, so the rows follow the schema as it stands
  // now. Clear has to come first, or Build would start on top of what an earlier load left there.
  Objects.Clear();
  Objects.Build();
  for (int32_t Index = 0; Index < Objects.GetCount(); ++Index) {
    TORVConfigObject* Object = Objects.GetConfigObject(Index);
    Begin();
    Text(u"ParentName", Object->GetParentName());
    Text(u"ParentType", ProperCaseString(Object->GetParentTypeName()));
    Text(u"Name", Object->GetName());
    Text(u"Type", ProperTypeName(Object));
    // The first argument is true unless the object has mutual dependencies, whereas ScriptColumns
    // passes false throughout. The CreateSQL given here can therefore differ from the text in the
    // object's own table.
    Text(u"CreateSQL", Object->GetCreateSQL(!Object->GetHasMutualDependencies(), false, false));
    Text(u"PostCreateSQL", Object->GetPostCreateSQL());
    Text(u"PreDropSQL", Object->GetPreDropSQL());
    Text(u"DropSQL", Object->GetDropSQL(false, false));
    Post();
  }
}

void TORVInformationLoader::LoadSchemaDifferenceTable() {
  // Unlike the schema objects above, this list isn't cleared or built here. The rows are whatever
  // the schema's difference holds at this moment, and an empty one gives an empty table.
  TORVSchemaDifference& Difference = FSchema->GetSchemaDifference();
  for (int32_t Index = 0; Index < Difference.GetCount(); ++Index) {
    TORVConfigObject* Object = Difference.GetConfigObject(Index);
    Begin();
    Text(u"ParentName", Object->GetParentName());
    Text(u"ParentType", ProperCaseString(Object->GetParentTypeName()));
    Text(u"Name", Object->GetName());
    Text(u"Type", ProperTypeName(Object));
    Text(u"AlterSQL", Object->GetAlterSQL());
    Post();
  }
}

// Writes one row for each object that the given one depends on. The caller has already settled
// whether the given object may be seen; the objects it depends on are tested here, one by one.
void TORVInformationLoader::DependencyRows(TORVConfigObject* Object) {
  // The dependencies are brought up to date before they are read; read without this call, the list
  // could be an older one. It may still be null afterwards, which counts as having no
  // dependencies.
  Object->UpdateDependencies();
  TORVSelectedConfigObjects* Dependencies = Object->GetDependencies();
  if (Dependencies == nullptr) return;
  for (int32_t Index = 0; Index < Dependencies->GetCount(); ++Index) {
    TORVConfigObject* Dependency = Dependencies->GetConfigObject(Index);
    if (!FAdministrator) {
      // Visibility can be asked of privileged objects alone. A dependency of another kind makes
      // the cast give null and is listed, as there is nothing to test it by. Administrators skip
      // the whole test.
      auto* Privileged = dynamic_cast<TORVPrivilegedConfigObject*>(Dependency);
      if (Privileged != nullptr && !Visible(Privileged)) continue;
    }
    Begin();
    Text(u"ParentName", Object->GetParentName());
    Text(u"ParentType", ProperCaseString(Object->GetParentTypeName()));
    Text(u"Name", Object->GetName());
    Text(u"Type", ProperTypeName(Object));
    Text(u"DependentParentName", Dependency->GetParentName());
    Text(u"DependentParentType", ProperCaseString(Dependency->GetParentTypeName()));
    Text(u"DependentName", Dependency->GetName());
    Text(u"DependentType", ProperTypeName(Dependency));
    Post();
  }
}

void TORVInformationLoader::LoadDependenciesTable() {
  // Walks one table or view in a fixed order: the object itself, its columns, its constraints if
  // it is a table, then its indexes. The View flag must match the object, since the constraints
  // are reached through an unchecked cast that holds for base tables alone.
  auto TableParts = [this](TORVVirtualTable* Table, bool View) {
    DependencyRows(Table);
    TORVColumns& Columns = Table->GetColumns();
    // The first column is the hidden system column.
    for (int32_t Index = 1; Index < Columns.GetCount(); ++Index) DependencyRows(Columns.GetColumn(Index));
    if (!View) {
      TORVConstraints& Constraints = static_cast<TORVBaseTable*>(Table)->GetConstraints();
      for (int32_t Index = 0; Index < Constraints.GetCount(); ++Index) DependencyRows(Constraints.GetConstraint(Index));
    }
    TORVIndexes& Indexes = Table->GetIndexes();
    for (int32_t Index = 0; Index < Indexes.GetCount(); ++Index) {
      TORVIndex* Found = Indexes.GetIndex(Index);
      // For a table, the indexes that serve a primary, foreign or unique key are passed over; the
      // keys themselves were handled as constraints just above. A view has no such walk over
      // constraints, so its indexes are taken whatever their type.
      if (View || Found->GetIndexType() == itIndex || Found->GetIndexType() == itTextIndex) DependencyRows(Found);
    }
  };
  // Stored tables, stored views and routines are the starting points; temporary ones aren't
  // walked. Since each list is already filtered, nothing that belongs to an invisible table or
  // view reaches DependencyRows as the dependent object.
  for (TORVBaseTable* Table : VisibleTables()) TableParts(Table, false);
  for (TORVVirtualTable* View : VisibleViews(false)) TableParts(View, true);
  for (TORVRoutine* Routine : VisibleRoutines(true, true)) DependencyRows(Routine);
}

// ---------------------------------------------------------------------------
// Tables

void TORVInformationLoader::TableRow(TORVBaseTable* Table, bool Temporary) {
  // Serves both the stored and the temporary tables, whose row layouts differ. For a temporary
  // table the publishing columns, the two Enabled flags and the scripts are left out. Writing one
  // of them regardless would throw in Item if that table's layout has no such column.
  Begin();
  Text(u"Name", Table->GetName());
  Text(u"Description", Table->GetDescription());
  Text(u"Attributes", Table->GetAttributes());
  Currency(u"Version", Table->GetUserVersion());
  Bool(u"ReadOnly", Table->GetReadOnly());
  Bool(u"Encrypted", Table->GetEncrypted());
  Int(u"RowSize", Table->GetRowsetRowSize());
  Int(u"IndexPageSize", Table->GetIndexPageSize());
  Int(u"BlobBlockSize", Table->GetBlobBlockSize());
  if (!Temporary) {
    Int(u"PublishBlockSize", Table->GetPublishBlockSize());
    Int(u"PublishCompression", Table->GetPublishCompression());
  }
  Int(u"MaxRowBufferSize", Table->GetMaxRowBufferSize());
  Int(u"MaxIndexBufferSize", Table->GetMaxIndexBufferSize());
  Int(u"MaxBlobBufferSize", Table->GetMaxBlobBufferSize());
  if (!Temporary) {
    Int(u"MaxPublishBufferSize", Table->GetMaxPublishBufferSize());
    Bool(u"Published", Table->GetIsPublished());
    // The details of publishing are written for a published table and stay unset otherwise, so a
    // reader sees no value where a zero time stamp would look like a real one.
    if (Table->GetIsPublished()) {
      Stamp(u"PublishedOn", Table->GetPublishedOn());
      Text(u"PublishID", Table->GetPublishID());
      Text(u"PublishType", Table->GetPublishType() == 0 ? u"By Column" : u"By Row");
    }
    Bool(u"DefaultsEnabled", Table->GetDefaultsEnabled());
    Bool(u"GeneratedEnabled", Table->GetGeneratedEnabled());
    ScriptColumns(Table);
  }
  Post();
}

void TORVInformationLoader::LoadTablesTable() {
  for (TORVBaseTable* Table : VisibleTables()) TableRow(Table, false);
}

void TORVInformationLoader::LoadTemporaryTablesTable() {
  // The temporary tables have their own list and their own loop, because VisibleTables reads the
  // stored ones. Visibility is asked last, after the engine's own tables have been passed over, so
  // Visible isn't called for those.
  TORVTemporaryTables& Tables = FSchema->GetTemporaryTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVBaseTable* Table = Tables.GetTable(Index);
    // A query's result tables and ALTER's working copies are the engine's
    // own: only CREATE TEMPORARY TABLE makes a session's table.
    if (!Table->GetTemporaryForSession() || Table->GetMaintenance()) continue;
    if (Visible(Table)) TableRow(Table, true);
  }
}

// Writes one row per grant, for objects the caller has already found visible. The flag chooses
// between two sets of column names and adds the database name for ODBC. An object none of whose
// grants may be shown gives no row at all.
void TORVInformationLoader::PrivilegeRows(const std::vector<TORVPrivilegedConfigObject*>& Objects, bool ODBC) {
  for (TORVPrivilegedConfigObject* Object : Objects) {
    TORVPrivileges& Privileges = Object->GetPrivileges();
    for (int32_t Index = 0; Index < Privileges.GetCount(); ++Index) {
      TORVPrivilege* Privilege = Privileges.GetPrivilege(Index);
      // A grant without a grantee is skipped for administrators too, since this half of the test
      // comes first. The rest are filtered by who received them: a user who sees a table still
      // doesn't see what was granted on it to others.
      if (Privilege->GetGrantedToName().empty() || !PrivilegeShown(Privilege->GetGrantedToName())) continue;
      Begin();
      if (ODBC) {
        Text(u"TABLE_CAT", FDatabase.GetDatabaseName());
        Text(u"TABLE_NAME", Object->GetName());
        Text(u"GRANTOR", Privilege->GetGrantorName());
        Text(u"GRANTEE", Privilege->GetGrantedToName());
        Text(u"PRIVILEGE", Privilege->GetName());
      } else {
        Text(u"Name", Object->GetName());
        Text(u"Privilege", Privilege->GetName());
        Text(u"GrantedTo", Privilege->GetGrantedToName());
        Text(u"Grantor", Privilege->GetGrantorName());
      }
      Post();
    }
  }
}

void TORVInformationLoader::LoadTablePrivilegesTable() {
  std::vector<TORVBaseTable*> Tables = VisibleTables();
  // A vector of table pointers doesn't convert to a vector of base class pointers, so a new one is
  // made from the range, converting each pointer on the way. The other privilege loaders do the
  // same with views and routines.
  PrivilegeRows({Tables.begin(), Tables.end()}, false);
}

// Writes the columns of one table or view; OwnerColumn is the name under which the target table
// stores the owner, "TableName" or "ViewName". A view's columns give an origin and a type, while a
// table's also give nullability, errors, expressions and scripts.
void TORVInformationLoader::ColumnRows(const char16_t* OwnerColumn, TORVVirtualTable* Table, bool View) {
  TORVColumns& Columns = Table->GetColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
    TORVColumn* Column = Columns.GetColumn(Index);
    if (Column->GetHidden()) continue;
    Begin();
    Text(OwnerColumn, Table->GetName());
    Text(u"Name", Column->GetName());
    if (View) {
      Text(u"Origin", Column->GetOrigin());
      TypeColumns(*Column);
    } else {
      Text(u"Description", Column->GetDescription());
      TypeColumns(*Column);
      if (Column->GetDataType() == dtLargeObject) Int(u"BlobCompression", Column->GetBlobCompression());
      Bool(u"Nullable", !Column->GetRequired());
      // The error columns are written together and only when there is an error. A code of 0 is
      // left unset, so that a reader can look for rows that have a value there.
      if (Column->GetErrorCode() != 0) {
        Int(u"ErrorCode", Column->GetErrorCode());
        Text(u"ErrorMessage", Column->GetErrorMessage());
      }
      ColumnExpressionColumns(Column, false);
    }
    // This is the position among all columns, hidden ones included. With the hidden system column
    // at position 0 followed by A and B, A gets 1 and B gets 2. Counting the visible columns
    // instead would shift the numbers.
    Int(u"OrdinalPos", Index);
    if (!View) ScriptColumns(Column);
    Post();
  }
}

void TORVInformationLoader::LoadTableColumnsTable() {
  for (TORVBaseTable* Table : VisibleTables()) ColumnRows(u"TableName", Table, false);
}

void TORVInformationLoader::LoadConstraintsTable() {
  for (const auto& [Table, Constraint] : VisibleConstraints()) {
    Begin();
    Text(u"TableName", Table->GetName());
    Text(u"Name", Constraint->GetName());
    Text(u"Description", Constraint->GetDescription());
    // The enforcing index may be missing, in which case its column stays unset and the constraint
    // is listed all the same. The three key types share this step; a check constraint doesn't call
    // it.
    auto Enforcing = [&] {
      if (TORVIndex* EnforcingIndex = Constraint->GetEnforcingIndex())
        Text(u"EnforcingIndex", EnforcingIndex->GetName());
    };
    switch (Constraint->GetConstraintType()) {
      case ctPrimaryKey:
        Text(u"Type", u"Primary Key");
        Enforcing();
        break;
      case ctForeignKey:
        Text(u"Type", u"Foreign Key");
        Enforcing();
        // Target table and target constraint are tested separately, so a foreign key is still
        // listed when either is absent. The ODBC loader differs here: it leaves such a key out
        // altogether.
        if (TORVBaseTable* Target = Constraint->GetTargetTable()) Text(u"TargetTable", Target->GetName());
        if (TORVConstraint* Target = Constraint->GetTargetTableConstraint())
          Text(u"TargetTableConstraint", Target->GetName());
        Text(u"UpdateAction", TORVConstraint::GetCreateActionName(Constraint->GetUpdateAction()));
        Text(u"DeleteAction", TORVConstraint::GetCreateActionName(Constraint->GetDeleteAction()));
        break;
      case ctUnique:
        Text(u"Type", u"Unique");
        Enforcing();
        break;
      default:
        // A constraint that is none of the three keys is described as a check.
        // LoadConstraintColumnsTable names ctCheck outright instead, so a new constraint type
        // would need a decision in both places.
        Text(u"Type", u"Check");
        Text(u"CheckExpr", ExprText(Constraint->GetCheckExpr()));
        break;
    }
    if (Constraint->GetErrorCode() != 0) {
      Int(u"ErrorCode", Constraint->GetErrorCode());
      Text(u"ErrorMessage", Constraint->GetErrorMessage());
    }
    ScriptColumns(Constraint);
    Post();
  }
}

void TORVInformationLoader::LoadConstraintColumnsTable() {
  for (const auto& [Table, Constraint] : VisibleConstraints()) {
    // A check constraint is described by its expression in the constraints table and is passed
    // over here. The others give one row per key column, in key order.
    if (Constraint->GetConstraintType() == ctCheck) continue;
    TORVConstraintColumns* Columns = Constraint->GetConstraintColumns();
    for (int32_t Position = 0; Position < Columns->GetCount(); ++Position) {
      Begin();
      Text(u"TableName", Table->GetName());
      Text(u"ConstraintName", Constraint->GetName());
      Text(u"ColumnName", Columns->GetConstraintColumn(Position)->GetName());
      // Positions start at 0 in this catalogue and at 1 in the ODBC one. The columns of a
      // two-column primary key are 0 and 1 here, but have KEY_SEQ 1 and 2 in
      // LoadODBCPrimaryKeysTable.
      Int(u"OrdinalPos", Position);
      Post();
    }
  }
}

// Writes the visible indexes of one table or view. For a view the type is fixed and neither an
// owner nor text settings are given. Hidden indexes are skipped here and in IndexColumnRows by the
// same test, so every index named in the column rows also has a row of its own.
void TORVInformationLoader::IndexRows(const char16_t* OwnerColumn, TORVVirtualTable* Table, bool View) {
  TORVIndexes& Indexes = Table->GetIndexes();
  for (int32_t Index = 0; Index < Indexes.GetCount(); ++Index) {
    TORVIndex* Found = Indexes.GetIndex(Index);
    if (Found->GetHidden()) continue;
    Begin();
    Text(OwnerColumn, Table->GetName());
    Text(u"Name", Found->GetName());
    Text(u"Description", Found->GetDescription());
    Text(u"Type", View ? u"Index" : IndexTypeName(Found->GetIndexType()));
    if (!View) {
      const int32_t Type = Found->GetIndexType();
      // The two branches exclude each other: a key's index names the constraint that owns it, a
      // text index gives its word settings, and a plain index has neither. The owner may be
      // missing even for a key's index, so it is tested before its name is read.
      if (Type == itPrimaryKey || Type == itForeignKey || Type == itUnique) {
        if (TORVConstraint* Owner = Found->GetOwnerConstraint()) Text(u"OwnerConstraint", Owner->GetName());
      } else if (Type == itTextIndex) {
        Int(u"IndexedWordLength", Found->GetTextWordLength());
        if (TORVColumn* FilterType = Found->GetTextFilterTypeColumn())
          Text(u"FilterTypeColumn", FilterType->GetName());
        Text(u"WordGenerator", Found->GetWordGeneratorName());
      }
    }
    ScriptColumns(Found);
    Post();
  }
}

void TORVInformationLoader::LoadIndexesTable() {
  for (TORVBaseTable* Table : VisibleTables()) IndexRows(u"TableName", Table, false);
}

// Writes one row per column of each index, numbered from 0 within the index. Tables and views are
// treated alike, so no View flag is needed here.
void TORVInformationLoader::IndexColumnRows(const char16_t* OwnerColumn, TORVVirtualTable* Table) {
  TORVIndexes& Indexes = Table->GetIndexes();
  for (int32_t Index = 0; Index < Indexes.GetCount(); ++Index) {
    TORVIndex* Found = Indexes.GetIndex(Index);
    if (Found->GetHidden()) continue;
    TORVIndexColumns* Columns = Found->GetIndexColumns();
    for (int32_t Position = 0; Position < Columns->GetCount(); ++Position) {
      TORVIndexColumn* Column = Columns->GetIndexColumn(Position);
      TORVColumn* Source = Column->GetSourceColumn();
      Begin();
      Text(OwnerColumn, Table->GetName());
      Text(u"IndexName", Found->GetName());
      // An index column without a source column is listed under its own name, so its row isn't
      // lost.
      Text(u"ColumnName", Source != nullptr ? Source->GetName() : Column->GetName());
      Bool(u"Descending", Column->GetDescending());
      // The source column tells whether there is a collation at all, but the value written is the
      // index column's own. An index may order its keys by another collation than the one its
      // column carries, and this is where that shows.
      if (Source != nullptr && HasCollation(*Source))
        Text(u"Collation", FSession.GetInformationCollationName(Column->GetCollation()));
      Int(u"OrdinalPos", Position);
      Post();
    }
  }
}

void TORVInformationLoader::LoadIndexColumnsTable() {
  for (TORVBaseTable* Table : VisibleTables()) IndexColumnRows(u"TableName", Table);
}

void TORVInformationLoader::LoadTriggersTable() {
  for (TORVBaseTable* Table : VisibleTables()) {
    TORVTriggers& Triggers = Table->GetTriggers();
    for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index) {
      TORVTrigger* Trigger = Triggers.GetTrigger(Index);
      Begin();
      Text(u"TableName", Table->GetName());
      Text(u"Name", Trigger->GetName());
      Text(u"Description", Trigger->GetDescription());
      Text(u"ActionTime", Trigger->GetActionTimeName());
      Text(u"ActionType", Trigger->GetActionTypeName());
      Text(u"Condition", ExprText(Trigger->GetConditionExpr()));
      Text(u"Definition", ExprText(Trigger->GetDefinition()));
      Bool(u"Enabled", Trigger->GetEnabled());
      // The position in the table's trigger list, counted from 0. A trigger without a condition
      // leaves that column unset, through ExprText and Text.
      Int(u"OrdinalPos", Index);
      ScriptColumns(Trigger);
      Post();
    }
  }
}

void TORVInformationLoader::LoadTriggerColumnsTable() {
  for (TORVBaseTable* Table : VisibleTables()) {
    TORVTriggers& Triggers = Table->GetTriggers();
    for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index) {
      TORVTrigger* Trigger = Triggers.GetTrigger(Index);
      TORVTriggerColumns* Columns = Trigger->GetTriggerColumns();
      // A trigger with an empty column list gives no row here; it still appears in the triggers
      // table.
      for (int32_t Position = 0; Position < Columns->GetCount(); ++Position) {
        Begin();
        Text(u"TableName", Table->GetName());
        Text(u"TriggerName", Trigger->GetName());
        Text(u"ColumnName", Columns->GetTriggerColumn(Position)->GetName());
        Int(u"OrdinalPos", Position);
        Post();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Views

void TORVInformationLoader::LoadViewsTable() {
  for (TORVVirtualTable* Found : VisibleViews(false)) {
    auto* View = static_cast<TORVView*>(Found);
    // Worked out once and used twice below, so the definition and the scripts are shown or held
    // back together. Another user who may see the view still gets its row, with those columns
    // unset.
    const bool Shown = Privy(View);
    Begin();
    Text(u"Name", View->GetName());
    Text(u"Description", View->GetDescription());
    Text(u"Attributes", View->GetAttributes());
    Currency(u"Version", View->GetUserVersion());
    if (Shown) Text(u"Definition", TrimCatalogExpression(View->GetDefinition().GetExpression()));
    Bool(u"Updateable", View->GetUpdateable());
    Bool(u"WithCheck", View->GetWithCheck());
    if (Shown) ScriptColumns(View);
    Post();
  }
}

void TORVInformationLoader::LoadTemporaryViewsTable() {
  for (TORVVirtualTable* Found : VisibleViews(true)) {
    auto* View = static_cast<TORVView*>(Found);
    Begin();
    // A temporary view is listed under its internal name, where a stored one uses GetName. Its row
    // has no attributes, version, check option or scripts.
    Text(u"Name", View->GetInternalName());
    Text(u"Description", View->GetDescription());
    if (Privy(View)) Text(u"Definition", TrimCatalogExpression(View->GetDefinition().GetExpression()));
    Bool(u"Updateable", View->GetUpdateable());
    Post();
  }
}

void TORVInformationLoader::LoadViewPrivilegesTable() {
  std::vector<TORVVirtualTable*> Views = VisibleViews(false);
  PrivilegeRows({Views.begin(), Views.end()}, false);
}

void TORVInformationLoader::LoadViewColumnsTable() {
  for (TORVVirtualTable* View : VisibleViews(false)) ColumnRows(u"ViewName", View, true);
}

void TORVInformationLoader::LoadViewIndexesTable() {
  for (TORVVirtualTable* View : VisibleViews(false)) IndexRows(u"ViewName", View, true);
}

void TORVInformationLoader::LoadViewIndexColumnsTable() {
  for (TORVVirtualTable* View : VisibleViews(false)) IndexColumnRows(u"ViewName", View);
}

// ---------------------------------------------------------------------------
// Procedures and functions

void TORVInformationLoader::RoutineRows(bool Functions) {
  // The flag and its opposite pick exactly one of the two lists, so one run gives either
  // procedures or functions and the rows never mix.
  for (TORVRoutine* Routine : VisibleRoutines(!Functions, Functions)) {
    const bool Shown = Privy(Routine);
    Begin();
    Text(u"Name", Routine->GetName());
    Text(u"Description", Routine->GetDescription());
    Text(u"Attributes", Routine->GetAttributes());
    Currency(u"Version", Routine->GetUserVersion());
    Text(u"Implementation", ImplementationName(Routine));
    if (Shown) Text(u"Definition", TrimCatalogExpression(Routine->GetDefinition().GetExpression()));
    // The module name is written for external routines alone, by the same comparison with 1 that
    // ImplementationName makes. It isn't subject to Privy, while the definition is.
    if (Routine->GetImplementationType() == 1) Text(u"ModuleName", Routine->GetModuleName());
    Int(u"NumParams", Routine->GetParams().GetCount());
    if (Functions) {
      // A function's result: its own, narrower form of the type rule.
      TORVRoutineParam& Result = Routine->GetResultParam();
      // This differs from TypeColumns for the integer types, which give no Scale here. Calling
      // TypeColumns instead would write one for such a function.
      Text(u"Type", DataTypeToString(Result.GetDataType(), Result.GetSubType()));
      if (HasCollation(Result)) Text(u"Collation", FSession.GetInformationCollationName(Result.GetCollation()));
      if (IsCharacter(Result) || Result.GetDataType() == dtBytes) Int(u"Length", Result.GetLength());
      if (Result.GetDataType() == dtFloat) Int(u"Precision", 16);
      if (Result.GetDataType() == dtDecimal) {
        Int(u"Precision", 19);
        Int(u"Scale", Result.GetScale());
      }
    }
    if (Shown) ScriptColumns(Routine);
    Post();
  }
}

// Writes the parameters of each visible routine, numbered from 0. The owner's column is named
// after the kind of routine, while the type columns follow the shared rule in TypeColumns. A
// routine without parameters gives no row.
void TORVInformationLoader::ParamRows(bool Functions) {
  for (TORVRoutine* Routine : VisibleRoutines(!Functions, Functions)) {
    TORVRoutineParams& Params = Routine->GetParams();
    for (int32_t Index = 0; Index < Params.GetCount(); ++Index) {
      TORVRoutineParam* Param = Params.GetParam(Index);
      Begin();
      Text(Functions ? u"FunctionName" : u"ProcedureName", Routine->GetName());
      Text(u"Name", Param->GetName());
      Text(u"Description", Param->GetDescription());
      Text(u"Mode", ParamModeName(Param->GetParamType()));
      TypeColumns(*Param);
      Int(u"OrdinalPos", Index);
      Post();
    }
  }
}

// The four loaders differ in the flag they pass: false for procedures, true for functions. They
// exist apart because the table of definitions at the end needs one member without arguments for
// each information table.
void TORVInformationLoader::LoadProceduresTable() { RoutineRows(false); }
void TORVInformationLoader::LoadProcedureParamsTable() { ParamRows(false); }
void TORVInformationLoader::LoadFunctionsTable() { RoutineRows(true); }
void TORVInformationLoader::LoadFunctionParamsTable() { ParamRows(true); }

void TORVInformationLoader::LoadProcedurePrivilegesTable() {
  std::vector<TORVRoutine*> Routines = VisibleRoutines(true, false);
  PrivilegeRows({Routines.begin(), Routines.end()}, false);
}

void TORVInformationLoader::LoadFunctionPrivilegesTable() {
  std::vector<TORVRoutine*> Routines = VisibleRoutines(false, true);
  PrivilegeRows({Routines.begin(), Routines.end()}, false);
}

// ---------------------------------------------------------------------------
// The ODBC catalogue

void TORVInformationLoader::LoadODBCTablesTable() {
  // Tables and views come from one common list here, so the rows keep its order and VisibleTables
  // isn't used. Each entry has to pass Visible itself.
  TORVVirtualTables& Tables = FSchema->GetVirtualTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVVirtualTable* Found = Tables.GetVirtualTable(Index);
    if (!Visible(Found)) continue;
    Begin();
    Text(u"TABLE_CAT", FDatabase.GetDatabaseName());
    Text(u"TABLE_NAME", Found->GetName());
    // The cast tells a table from a view: it gives null for a view, which then gets its type and
    // remarks while the storage columns stay unset.
    if (auto* Table = dynamic_cast<TORVBaseTable*>(Found)) {
      Text(u"TABLE_TYPE", u"TABLE");
      Currency(u"VERSION", Table->GetUserVersion());
      Bool(u"ENCRYPTED", Table->GetEncrypted());
      Int(u"ROW_SIZE", Table->GetRowsetRowSize());
      Int(u"INDEX_PAGE_SIZE", Table->GetIndexPageSize());
      Int(u"BLOB_BLOCK_SIZE", Table->GetBlobBlockSize());
      Int(u"PUBLISH_BLOCK_SIZE", Table->GetPublishBlockSize());
      Int(u"PUBLISH_COMPRESSION", Table->GetPublishCompression());
      Int(u"MAX_ROW_BUFFER_SIZE", Table->GetMaxRowBufferSize());
      Int(u"MAX_INDEX_BUFFER_SIZE", Table->GetMaxIndexBufferSize());
      Int(u"MAX_BLOB_BUFFER_SIZE", Table->GetMaxBlobBufferSize());
      Int(u"MAX_PUBLISH_BUFFER_SIZE", Table->GetMaxPublishBufferSize());
      Bool(u"PUBLISHED", Table->GetIsPublished());
      if (Table->GetIsPublished()) {
        Stamp(u"PUBLISHED_ON", Table->GetPublishedOn());
        Text(u"PUBLISHID", Table->GetPublishID());
      }
    } else {
      Text(u"TABLE_TYPE", u"VIEW");
    }
    Text(u"REMARKS", Found->GetDescription());
    Post();
  }
}

void TORVInformationLoader::LoadODBCTablePrivilegesTable() {
  // Tables first, then stored views, gathered under their common base class so that one call
  // writes both. The true flag asks for the ODBC column names.
  std::vector<TORVPrivilegedConfigObject*> Objects;
  for (TORVBaseTable* Table : VisibleTables()) Objects.push_back(Table);
  for (TORVVirtualTable* View : VisibleViews(false)) Objects.push_back(View);
  PrivilegeRows(Objects, true);
}

void TORVInformationLoader::LoadODBCColumnsTable() {
  TORVVirtualTables& Tables = FSchema->GetVirtualTables();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    TORVVirtualTable* Table = Tables.GetVirtualTable(Index);
    if (!Visible(Table)) continue;
    // The kind is settled once per table, before the column loop, as it decides the nullability,
    // the origin and the fixed YES below.
    const bool View = dynamic_cast<TORVBaseTable*>(Table) == nullptr;
    TORVColumns& Columns = Table->GetColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
      TORVColumn* Column = Columns.GetColumn(Position);
      if (Column->GetHidden()) continue;
      Begin();
      Text(u"TABLE_CAT", FDatabase.GetDatabaseName());
      Text(u"TABLE_NAME", Table->GetName());
      Text(u"COLUMN_NAME", Column->GetName());
      // Read from the left, a view's column gives 2, a required column of a table gives 0 and any
      // other gives 1. A required column thus ends up with NULLABLE 0 and IS_NULLABLE NO.
      ODBCTypeColumns(*Column, View ? 2 : Column->GetRequired() ? 0 : 1);
      if (View) Text(u"IS_NULLABLE", u"YES");
      Text(u"REMARKS", Column->GetDescription());
      // No 1 is added here, unlike the ordinal of the statistics rows. The hidden system column
      // takes position 0, so the first visible column already gets 1, the number ODBC starts from.
      Int(u"ORDINAL_POSITION", Position);
      if (Column->GetDataType() == dtLargeObject) Int(u"BLOB_COMPRESSION", Column->GetBlobCompression());
      ColumnExpressionColumns(Column, true);
      if (View) Text(u"ORIGIN", Column->GetOrigin());
      Post();
    }
  }
}

void TORVInformationLoader::LoadODBCPrimaryKeysTable() {
  for (const auto& [Table, Constraint] : VisibleConstraints()) {
    if (Constraint->GetConstraintType() != ctPrimaryKey) continue;
    TORVConstraintColumns* Columns = Constraint->GetConstraintColumns();
    for (int32_t Position = 0; Position < Columns->GetCount(); ++Position) {
      Begin();
      Text(u"TABLE_CAT", FDatabase.GetDatabaseName());
      Text(u"TABLE_NAME", Table->GetName());
      Text(u"COLUMN_NAME", Columns->GetConstraintColumn(Position)->GetName());
      // ODBC counts key columns from 1, hence the added 1: the second column of a key has KEY_SEQ
      // 2.
      Int(u"KEY_SEQ", Position + 1);
      Text(u"PK_NAME", Constraint->GetName());
      Text(u"REMARKS", Constraint->GetDescription());
      if (TORVIndex* Enforcing = Constraint->GetEnforcingIndex()) Text(u"ENFORCING_INDEX", Enforcing->GetName());
      Post();
    }
  }
}

void TORVInformationLoader::LoadODBCForeignKeysTable() {
  for (const auto& [Table, Constraint] : VisibleConstraints()) {
    if (Constraint->GetConstraintType() != ctForeignKey) continue;
    TORVConstraint* Target = Constraint->GetTargetTableConstraint();
    TORVBaseTable* TargetTable = Constraint->GetTargetTable();
    // ODBC lists only keys that reference a primary key.
    if (Target == nullptr || TargetTable == nullptr || Target->GetConstraintType() != ctPrimaryKey) continue;
    TORVConstraintColumns* Columns = Constraint->GetConstraintColumns();
    TORVConstraintColumns* TargetColumns = Target->GetConstraintColumns();
    // The two column lists are matched by position: the first column of the foreign key refers to
    // the first of the primary key, and so on. The rows follow the foreign key's own list.
    for (int32_t Position = 0; Position < Columns->GetCount(); ++Position) {
      Begin();
      Text(u"PKTABLE_CAT", FDatabase.GetDatabaseName());
      Text(u"PKTABLE_NAME", TargetTable->GetName());
      // Guards against a target with fewer columns than the foreign key. The row is still written,
      // with PKCOLUMN_NAME unset, and no position past the end of the target's list is read.
      if (Position < TargetColumns->GetCount())
        Text(u"PKCOLUMN_NAME", TargetColumns->GetConstraintColumn(Position)->GetName());
      Text(u"FKTABLE_CAT", FDatabase.GetDatabaseName());
      Text(u"FKTABLE_NAME", Table->GetName());
      Text(u"FKCOLUMN_NAME", Columns->GetConstraintColumn(Position)->GetName());
      Int(u"KEY_SEQ", Position + 1);
      Int(u"UPDATE_RULE", ODBCRule(Constraint->GetUpdateAction()));
      Int(u"DELETE_RULE", ODBCRule(Constraint->GetDeleteAction()));
      Text(u"FK_NAME", Constraint->GetName());
      Text(u"PK_NAME", Target->GetName());
      // In ODBC, 7 stands for a constraint that isn't deferrable. It is the same for every key
      // listed.
      Int(u"DEFERRABILITY", 7);
      Text(u"REMARKS", Constraint->GetDescription());
      if (TORVIndex* Enforcing = Constraint->GetEnforcingIndex()) Text(u"ENFORCING_INDEX", Enforcing->GetName());
      Post();
    }
  }
}

void TORVInformationLoader::LoadODBCStatisticsTable() {
  // Covers base tables only, with one row per index column; the details of the index are repeated
  // on each of its rows. Indexes of views aren't part of this table.
  for (TORVBaseTable* Table : VisibleTables()) {
    TORVIndexes& Indexes = Table->GetIndexes();
    for (int32_t Index = 0; Index < Indexes.GetCount(); ++Index) {
      TORVIndex* Found = Indexes.GetIndex(Index);
      if (Found->GetHidden()) continue;
      const int32_t Type = Found->GetIndexType();
      TORVIndexColumns* Columns = Found->GetIndexColumns();
      for (int32_t Position = 0; Position < Columns->GetCount(); ++Position) {
        TORVIndexColumn* Column = Columns->GetIndexColumn(Position);
        TORVColumn* Source = Column->GetSourceColumn();
        Begin();
        Text(u"TABLE_CAT", FDatabase.GetDatabaseName());
        Text(u"TABLE_NAME", Table->GetName());
        // A primary key's or unique constraint's index gives 0, and everything else 1. The column
        // asks whether the index is not unique, so the two values read the other way round from
        // what one might expect.
        Int(u"NON_UNIQUE", Type == itPrimaryKey || Type == itUnique ? 0 : 1);
        Text(u"INDEX_NAME", Found->GetName());
        // ODBC's value for an index that is neither clustered nor hashed. Each row here describes
        // an index; no row with statistics of the table itself is written.
        Int(u"TYPE", 3);
        Int(u"ORDINAL_POSITION", Position + 1);
        Text(u"COLUMN_NAME", Source != nullptr ? Source->GetName() : Column->GetName());
        Text(u"ASC_OR_DESC", Column->GetDescending() ? u"D" : u"A");
        if (Source != nullptr && HasCollation(*Source))
          Text(u"COLLATION", FSession.GetInformationCollationName(Column->GetCollation()));
        Text(u"REMARKS", Found->GetDescription());
        if (Type == itPrimaryKey || Type == itForeignKey || Type == itUnique) {
          if (TORVConstraint* Owner = Found->GetOwnerConstraint()) Text(u"OWNER_CONSTRAINT", Owner->GetName());
        } else if (Type == itTextIndex) {
          Int(u"INDEXED_WORD_LENGTH", Found->GetTextWordLength());
          if (TORVColumn* FilterType = Found->GetTextFilterTypeColumn())
            Text(u"FILTER_TYPE_COLUMN", FilterType->GetName());
          Text(u"WORD_GENERATOR", Found->GetWordGeneratorName());
        }
        Post();
      }
    }
  }
}

void TORVInformationLoader::LoadODBCProceduresTable() {
  for (TORVRoutine* Routine : VisibleRoutines(true, true)) {
    // Both kinds come from one list, so the class of the routine tells them apart. ODBC has 1 for
    // a procedure and 2 for a function, as written to PROCEDURE_TYPE below.
    const bool Function = dynamic_cast<TORVFunction*>(Routine) != nullptr;
    Begin();
    Text(u"PROCEDURE_CAT", FDatabase.GetDatabaseName());
    Text(u"PROCEDURE_NAME", Routine->GetName());
    Int(u"NUM_INPUT_PARAMS", Routine->GetNumInputParams());
    Int(u"NUM_OUTPUT_PARAMS", Routine->GetNumOutputParams());
    Int(u"NUM_RESULT_SETS", 0);
    Text(u"REMARKS", Routine->GetDescription());
    Int(u"PROCEDURE_TYPE", Function ? 2 : 1);
    Text(u"IMPLEMENTATION", ImplementationName(Routine));
    if (Privy(Routine)) Text(u"DEFINITION", TrimCatalogExpression(Routine->GetDefinition().GetExpression()));
    if (Routine->GetImplementationType() == 1) Text(u"MODULE_NAME", Routine->GetModuleName());
    Post();
  }
}

void TORVInformationLoader::LoadODBCProcedureColumnsTable() {
  // The ODBC column types of parameter types 0 to 4.
  static constexpr int32_t ColumnTypes[] = {0, 1, 4, 2, 5};
  for (TORVRoutine* Routine : VisibleRoutines(true, true)) {
    TORVRoutineParams& Params = Routine->GetParams();
    for (int32_t Index = 0; Index < Params.GetCount(); ++Index) {
      TORVRoutineParam* Param = Params.GetParam(Index);
      const int32_t ParamType = Param->GetParamType();
      Begin();
      Text(u"PROCEDURE_CAT", FDatabase.GetDatabaseName());
      Text(u"PROCEDURE_NAME", Routine->GetName());
      Text(u"COLUMN_NAME", Param->GetName());
      // The parameter type is used as an index into the table above, so it is checked against 0 to
      // 4 first; anything outside gives 0, ODBC's unknown type. The numbering differs from the
      // engine's: an output parameter, type 2, becomes 4, an input and output one, type 3, becomes
      // 2, and type 4 becomes 5, a return value.
      Int(u"COLUMN_TYPE", ParamType >= 0 && ParamType <= 4 ? ColumnTypes[ParamType] : 0);
      // Parameters carry no required flag that is read here, so each one is described as nullable,
      // which also makes IS_NULLABLE YES.
      ODBCTypeColumns(*Param, 1);
      Text(u"REMARKS", Param->GetDescription());
      Int(u"ORDINAL_POSITION", Index);
      Post();
    }
  }
}

// ---------------------------------------------------------------------------

const std::vector<TORVInformationTableDef>& InformationTableDefs() {
  using L = TORVInformationLoader;
  // Pairs each information table's class with the member that fills it. The list is built on the
  // first call and shared by later ones, so it must not depend on a particular database or
  // session. It keeps addresses of the class objects, which therefore have to outlive it. A new
  // information table needs its loader entered here.
  static const std::vector<TORVInformationTableDef> Defs = {
      {&SchemaObjectsClass(), &L::LoadSchemaObjectsTable},
      {&SchemaDifferenceClass(), &L::LoadSchemaDifferenceTable},
      {&DependenciesClass(), &L::LoadDependenciesTable},
      {&BaseTablesClass(), &L::LoadTablesTable},
      {&TemporaryTablesClass(), &L::LoadTemporaryTablesTable},
      {&TablePrivilegesClass(), &L::LoadTablePrivilegesTable},
      {&TableColumnsClass(), &L::LoadTableColumnsTable},
      {&ConstraintsClass(), &L::LoadConstraintsTable},
      {&ConstraintColumnsClass(), &L::LoadConstraintColumnsTable},
      {&IndexesClass(), &L::LoadIndexesTable},
      {&IndexColumnsClass(), &L::LoadIndexColumnsTable},
      {&TriggersClass(), &L::LoadTriggersTable},
      {&TriggerColumnsClass(), &L::LoadTriggerColumnsTable},
      {&ViewsClass(), &L::LoadViewsTable},
      {&TemporaryViewsClass(), &L::LoadTemporaryViewsTable},
      {&ViewPrivilegesClass(), &L::LoadViewPrivilegesTable},
      {&ViewColumnsClass(), &L::LoadViewColumnsTable},
      {&ViewIndexesClass(), &L::LoadViewIndexesTable},
      {&ViewIndexColumnsClass(), &L::LoadViewIndexColumnsTable},
      {&ProceduresClass(), &L::LoadProceduresTable},
      {&ProcedurePrivilegesClass(), &L::LoadProcedurePrivilegesTable},
      {&ProcedureParamsClass(), &L::LoadProcedureParamsTable},
      {&FunctionsClass(), &L::LoadFunctionsTable},
      {&FunctionPrivilegesClass(), &L::LoadFunctionPrivilegesTable},
      {&FunctionParamsClass(), &L::LoadFunctionParamsTable},
      {&ODBCTablesClass(), &L::LoadODBCTablesTable},
      {&ODBCTablePrivilegesClass(), &L::LoadODBCTablePrivilegesTable},
      {&ODBCColumnsClass(), &L::LoadODBCColumnsTable},
      {&ODBCSpecialColumnsClass(), &L::LoadODBCSpecialColumnsTable},
      {&ODBCColumnPrivilegesClass(), &L::LoadODBCColumnPrivilegesTable},
      {&ODBCPrimaryKeysClass(), &L::LoadODBCPrimaryKeysTable},
      {&ODBCForeignKeysClass(), &L::LoadODBCForeignKeysTable},
      {&ODBCStatisticsClass(), &L::LoadODBCStatisticsTable},
      {&ODBCProceduresClass(), &L::LoadODBCProceduresTable},
      {&ODBCProcedureColumnsClass(), &L::LoadODBCProcedureColumnsTable},
  };
  return Defs;
}

}  // namespace orv
