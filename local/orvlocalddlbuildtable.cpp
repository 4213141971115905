// The DDL object builders of the session's evaluator for what a table
// holds: columns, constraints with their enforcing indexes and foreign-key
// targets, LIKE copies, triggers, indexes and text indexes. ALTER TABLE
// works on the table's maintenance copy and records what changed in the
// copy's alter states, which the restructuring acts on.
//
// Design notes:
// 1. ALTER TABLE works on the maintenance copy and adds what each alteration
//    changes to the copy's alter states; SET and DROP DEFAULT and DESCRIPTION
//    add nothing.
// 2. A copy's checks may still read the original's column objects (compiled
//    before the copy was made), which the dependency walk, matching by object,
//    does not see: DROP COLUMN matches the columns a check reads by ID, and
//    RENAME COLUMN renames the check through the object it holds.
// 3. A constraint altered in place keeps its ID and position, and a key keeps
//    the foreign keys that reference it.
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvindexes.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "catalog/orvwordgen.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalddlbuildutil.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

using namespace ddlbuild;

namespace {

void AddAlterStates(TORVBaseTable* Table, const TORVAlterStates& States) {
  Table->SetAlterStates(Table->GetAlterStates() + States);
}

TORVConfig& ConfigOf(TORVConfigObject* Object) {
  TORVConfig* Config = Object->GetConfig();
  if (Config == nullptr) throw std::logic_error("a table builder ran on an object outside any configuration");
  return *Config;
}

TORVColumn* FindColumn(TORVVirtualTable* Table, const TORVString& Name) {
  return static_cast<TORVColumn*>(Table->GetColumns().FindByName(Name, true));
}

// Makes a member of List, lets Setup fill it and adds it; the member is
// freed when Setup or the list refuses it.
template <class TMember, class TList, class TSetup>
TMember* AppendNew(TList& List, TSetup Setup) {
  std::unique_ptr<TMember> Member(static_cast<TMember*>(List.GetNewObject()));
  Setup(*Member);
  List.Add(Member.get());
  return Member.release();
}

// Each column a clause of column nodes names, looked up in Table.
template <class TCall>
void ForEachNamedColumn(TORVVirtualTable* Table, TORVExprToken* List, TCall Call) {
  for (int32_t Item = 0; List != nullptr && Item < List->GetNumArguments(); ++Item)
    Call(FindColumn(Table, List->GetArgument(Item)->FName));
}

bool IsKeyType(int32_t ConstraintType) {
  return ConstraintType == ctPrimaryKey || ConstraintType == ctForeignKey || ConstraintType == ctUnique;
}

int32_t ConstraintTypeOf(const TORVExprToken* ConstraintToken) {
  switch (ConstraintToken->FTokenOperator) {
    case toPRIMARYKEY: return ctPrimaryKey;
    case toFOREIGNKEY: return ctForeignKey;
    case toUNIQUE: return ctUnique;
    default: return ctCheck;
  }
}

int32_t IndexTypeOf(int32_t ConstraintType) {
  switch (ConstraintType) {
    case ctPrimaryKey: return itPrimaryKey;
    case ctForeignKey: return itForeignKey;
    default: return itUnique;
  }
}

// The referential action of an ON UPDATE or ON DELETE clause.
int32_t ActionOf(const TORVExprToken* Clause) {
  switch (Clause->FTokenOperator) {
    case toCASCADE: return caCascade;
    case toSETNULL: return caSetNull;
    case toSETDEFAULT: return caSetDefault;
    case toRESTRICT: return caRestrict;
    default: return caNoAction;
  }
}

// A clause's text as the statement wrote it, without the blanks that end
// it before the next word.
TORVString ClauseText(const TORVExprToken* Clause) {
  TORVString Text = Clause->FTokenConstant;
  while (!Text.empty() && (Text.back() == u' ' || Text.back() == u'\t' || Text.back() == u'\r' || Text.back() == u'\n'))
    Text.pop_back();
  return Text;
}

// A character type's COLLATE clause gives the type its collation; the
// column node then takes the type's attributes.
void PrepareColumnType(TORVConfig& Config, TORVExprToken* ColumnToken) {
  TORVExprToken* DataType = SlotOf(ColumnToken, ColumnDataTypeSlot);
  if (DataType == nullptr) return;
  const bool Character =
      DataType->FDataType == dtCharacter || (DataType->FDataType == dtLargeObject && DataType->FSubType == stClob);
  if (Character) {
    if (TORVExprToken* Collation = SlotOf(DataType, DataTypeCollationSlot)) {
      ResolveCollation(Config, Collation);
      DataType->FCollation = Collation->FCollation;
    }
  }
  ColumnToken->FDataType = DataType->FDataType;
  ColumnToken->FSubType = DataType->FSubType;
  ColumnToken->FLength = DataType->FLength;
  ColumnToken->FScale = DataType->FScale;
  ColumnToken->FCollation = DataType->FCollation;
}

void SetErrorClause(TORVExprEvaluator& Evaluator, TORVConstraint& Constraint, TORVExprToken* ErrorClause) {
  if (ErrorClause == nullptr) return;
  if (TORVValue* Code = SlotValue(Evaluator, ErrorClause, ErrorCodeSlot)) Constraint.SetErrorCode(Code->GetAsInteger());
  if (TORVValue* Message = SlotValue(Evaluator, ErrorClause, ErrorMessageSlot))
    Constraint.SetErrorMessage(Message->GetAsString());
}

// A key constraint's enforcing index joins the table's indexes; the
// constraint already belongs to the table, so that the index can name it.
void AddEnforcingIndex(TORVLocalExprEvaluator& Evaluator, TORVBaseTable* Table, TORVConstraint* Constraint,
                       TORVExprToken* ConstraintToken) {
  TORVIndexes& Indexes = Table->GetIndexes();
  std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Indexes.GetNewObject()));
  Evaluator.SetConstraintIndexProperties(Table, Constraint, ConstraintToken, Index.get());
  Indexes.Add(Index.get());
  Constraint->SetEnforcingIndex(Index.release());
}

// A declared primary key takes the place of the hidden system key.
void ReplaceSystemKey(TORVBaseTable* Table, bool Altering) {
  if (Table->RemoveSystemConstraint(Altering) && Altering) AddAlterStates(Table, {asKeyConstraintDropped});
}

// A check of the table and the column object it reads that has Column's
// ID. The dependency search walks the schema's tables, which a working
// copy is not among, and matches by object, while the copy's checks may
// read the original's columns: the same ID is the same column.
struct TCheckRead {
  TORVConstraint* Check;
  TORVConfigObject* Column;
};

std::vector<TCheckRead> ChecksReading(TORVBaseTable* Table, TORVColumn* Column) {
  std::vector<TCheckRead> Reads;
  TORVConstraints& Constraints = Table->GetConstraints();
  for (int32_t Position = 0; Position < Constraints.GetCount(); ++Position) {
    TORVConstraint* Constraint = Constraints.GetConstraint(Position);
    if (Constraint->GetConstraintType() != ctCheck) continue;
    Constraint->Compile();
    TORVSelectedColumns* Read = Constraint->GetReferencedCheckColumns();
    for (int32_t Index = 0; Read != nullptr && Index < Read->GetCount(); ++Index) {
      if (Read->GetObjects(Index)->GetID() != Column->GetID()) continue;
      Reads.push_back({Constraint, Read->GetObjects(Index)});
      break;
    }
  }
  return Reads;
}

}  // namespace

// ------------------------------------------------------------------ columns

void TORVLocalExprEvaluator::EvaluateColumn(TORVColumn* Column, TORVExprToken* ColumnToken) {
  Column->SetName(ColumnToken->FName);
  Column->SetDataType(ColumnToken->FDataType);
  Column->SetSubType(ColumnToken->FSubType);
  Column->SetLength(ColumnToken->FLength);
  Column->SetScale(ColumnToken->FScale);
  Column->SetCollation(ColumnToken->FCollation);
  if (TORVExprToken* Compression = SlotOf(ColumnToken, ColumnCompressionSlot))
    Column->SetBlobCompression(SlotInteger(*this, Compression, ClauseValueSlot, 0));
  if (TORVExprToken* Value = SlotOf(ColumnToken, ColumnValueSlot)) {
    switch (Value->FTokenOperator) {
      case toCOMPUTED:
        Column->SetComputed(true);
        Column->GetComputeExpr()->SetExpression(ClauseText(Value));
        Column->SetReadOnly(true);
        break;
      case toDEFAULT: {
        Column->SetDefaulted(true);
        TORVString Text = ClauseText(Value);
        // A binary literal reads back as binary only with its X prefix.
        TORVExprToken* Literal = SlotOf(Value, ColumnExpressionSlot);
        if (Literal != nullptr && Literal->FTokenType == ttCONST && Literal->FDataType == dtBytes &&
            (Text.empty() || (Text.front() != u'X' && Text.front() != u'x')))
          Text = u"X" + Text;
        Column->GetDefaultExpr()->SetExpression(Text);
        break;
      }
      case toDEFAULTIDENTITY:
      case toIDENTITY:
        Column->SetIdentity(true);
        if (Value->FTokenOperator == toDEFAULTIDENTITY)
          Column->SetDefaultIdentity(true);
        else
          Column->SetReadOnly(true);
        if (TORVValue* Start = SlotValue(*this, Value, IdentityStartSlot)) Column->SetSeedValue(Start->GetAsInteger());
        if (TORVValue* Increment = SlotValue(*this, Value, IdentityIncrementSlot))
          Column->SetIncrementValue(Increment->GetAsInteger());
        break;
      case toGENERATED:
        Column->SetGenerated(true);
        Column->GetGenerateExpr()->SetExpression(ClauseText(Value));
        Column->SetReadOnly(true);
        break;
      default:
        break;
    }
  }
  if (TORVExprToken* Required = SlotOf(ColumnToken, ColumnRequiredSlot)) {
    Column->SetRequired(true);
    if (TORVValue* Code = SlotValue(*this, Required, ErrorCodeSlot)) Column->SetErrorCode(Code->GetAsInteger());
    if (TORVValue* Message = SlotValue(*this, Required, ErrorMessageSlot))
      Column->SetErrorMessage(Message->GetAsString());
  }
  SetDescription(*this, *Column, ColumnToken, ColumnDescriptionSlot);
}

void TORVLocalExprEvaluator::EvaluateTableColumnAdd(TORVBaseTable* Table, TORVExprToken* ColumnToken,
                                                    bool Altering) {
  PrepareColumnType(ConfigOf(Table), ColumnToken);
  TORVColumns& Columns = Table->GetColumns();
  std::unique_ptr<TORVColumn> Column(static_cast<TORVColumn*>(Columns.GetNewObject()));
  EvaluateColumn(Column.get(), ColumnToken);
  // AT counts user columns from 1 after the hidden row ID; whatever lies
  // outside the list lands at its nearer end.
  const int32_t Count = Columns.GetCount();
  int32_t Position = Count;
  if (TORVValue* At = SlotValue(*this, ColumnToken, ColumnPositionSlot)) {
    const int32_t Requested = At->GetAsInteger();
    Position = Requested > 0 ? std::min(Requested, Count) : 1;
  }
  Column->SetOldPosition(-1);
  Columns.Insert(Position, Column.get());
  TORVColumn* Added = Column.release();
  AddAlterStates(Table, {asRebuild, asRebuildRows, asColumnsAltered, asColumnAdded});
  EvaluateTableColumnConstraintAdd(Table, Added, Altering, ColumnToken);
}

void TORVLocalExprEvaluator::EvaluateTableColumnConstraintAdd(TORVBaseTable* Table, TORVColumn* Column,
                                                              bool Altering, TORVExprToken* ColumnToken) {
  TORVExprToken* List = SlotOf(ColumnToken, ColumnConstraintsSlot);
  TORVConstraints& Constraints = Table->GetConstraints();
  for (int32_t Item = 0; List != nullptr && Item < List->GetNumArguments(); ++Item) {
    TORVExprToken* ConstraintToken = List->GetArgument(Item);
    const int32_t Type = ConstraintTypeOf(ConstraintToken);
    TORVString Name = ConstraintToken->FName;
    if (Name.empty()) {
      switch (Type) {
        case ctCheck: Name = u"Check_" + Column->GetName(); break;
        case ctPrimaryKey: Name = u"PrimaryKey"; break;
        case ctUnique: Name = u"UniqueKey_" + Column->GetName(); break;
        default: Name = u"ForeignKey_" + Column->GetName(); break;
      }
    }
    if (Type == ctPrimaryKey) ReplaceSystemKey(Table, Altering);
    std::unique_ptr<TORVConstraint> Constraint(static_cast<TORVConstraint*>(Constraints.GetNewObject()));
    Constraint->SetName(Name);
    Constraint->SetConstraintType(Type);
    if (Type == ctCheck) {
      Constraint->GetCheckExpr()->SetExpression(ClauseText(ConstraintToken));
    } else {
      AppendNew<TORVConstraintColumn>(*Constraint->GetConstraintColumns(),
                                      [&](TORVConstraintColumn& Key) { Key.SetColumn(Column); });
    }
    SetErrorClause(*this, *Constraint, SlotOf(ConstraintToken, ConstraintErrorSlot));
    Constraints.Add(Constraint.get());
    TORVConstraint* Added = Constraint.release();
    if (Type == ctCheck) {
      AddAlterStates(Table, {asConstraintsAltered, asCheckConstraintAdded});
      continue;
    }
    AddAlterStates(Table, {asConstraintsAltered, asKeyConstraintAdded});
    // While altering, the restructuring builds the key's index.
    if (!Altering) {
      TORVIndexes& Indexes = Table->GetIndexes();
      std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Indexes.GetNewObject()));
      Index->SetName(Name);
      Index->SetIndexType(IndexTypeOf(Type));
      Index->SetOwnerConstraint(Added);
      AppendNew<TORVIndexColumn>(*Index->GetIndexColumns(),
                                 [&](TORVIndexColumn& Key) { Key.SetSourceColumn(Column); });
      Indexes.Add(Index.get());
      Added->SetEnforcingIndex(Index.release());
      AddAlterStates(Table, {asRebuild, asRebuildIndexes});
    }
    if (Type == ctForeignKey) SetConstraintTargetProperties(Table, Added, ConstraintToken);
  }
}

void TORVLocalExprEvaluator::EvaluateTableColumnAlter(TORVBaseTable* Table, TORVColumn* Column,
                                                      TORVExprToken* ColumnToken) {
  // The short forms change one property each; a default or a description
  // is the catalog's alone and rebuilds nothing.
  switch (ColumnToken->FTokenOperator) {
    case toDROPDEFAULT:
      Column->SetDefaulted(false);
      return;
    case toSETDEFAULT:
      Column->SetDefaulted(true);
      Column->GetDefaultExpr()->SetExpression(ClauseText(SlotOf(ColumnToken, ColumnValueSlot)));
      return;
    case toSETDESC:
      SetDescription(*this, *Column, ColumnToken, ColumnDescriptionSlot);
      return;
    case toRESTARTIDENTITY:
      Column->SetSeedValue(SlotInteger(*this, ColumnToken, ColumnRestartSlot, Column->GetSeedValue()));
      Column->SetAlterRestartIdentity(true);
      AddAlterStates(Table, {asIdentityColumnsAltered});
      return;
    case toMOVECOLUMN: {
      TORVColumns& Columns = Table->GetColumns();
      const int32_t Count = Columns.GetCount();
      int32_t Target = SlotInteger(*this, ColumnToken, ColumnPositionSlot, Column->GetPosition());
      Target = std::clamp(Target, 1, Count);
      const int32_t Current = Column->GetPosition();
      if (Target == Current) return;
      // Taken out first, the later columns move up by one: a move towards
      // the end lands one place before the number given.
      Columns.Delete(Current);
      Columns.Insert(Target > Current ? Target - 1 : Target, Column);
      AddAlterStates(Table, {asRebuild, asRebuildRows, asColumnsAltered});
      return;
    }
    default:
      break;
  }
  PrepareColumnType(ConfigOf(Table), ColumnToken);
  TORVColumns& Columns = Table->GetColumns();
  std::unique_ptr<TORVColumn> Altered(static_cast<TORVColumn*>(Columns.GetNewObject()));
  Altered->SetID(Column->GetID());
  Altered->SetPosition(Column->GetPosition());
  EvaluateColumn(Altered.get(), ColumnToken);
  AddAlterStates(Table, Altered->GetAlterState(Column));
  Column->Assign(Altered.get(), false);
  EvaluateTableColumnConstraintAdd(Table, Column, true, ColumnToken);
}

void TORVLocalExprEvaluator::EvaluateTableColumnRename(TORVBaseTable* Table, TORVExprToken* Token) {
  TORVColumn* Column = FindColumn(Table, Token->FName);
  Column->CheckSystemObject();
  const TORVString NewName = RequiredSlot(Token, RenameNewColumnSlot)->FName;
  Table->GetColumns().CheckRename(Column, NewName);
  // The table's own checks first: a working copy is in no schema, so the
  // dependency walk (which searches the schema's tables) never reaches
  // them. Each is renamed through the column object it holds, which still
  // has the old name its text uses; a check renamed here is left alone by
  // the walk, which finds the old name no more.
  for (const TCheckRead& Read : ChecksReading(Table, Column))
    Read.Check->RenameDependenciesToObject(Read.Column, NewName);
  Column->AlterDependencies(NewName);
  Column->SetName(NewName);
  AddAlterStates(Table, {asColumnsAltered, asColumnAltered});
}

void TORVLocalExprEvaluator::EvaluateTableColumnDrop(TORVBaseTable* Table, TORVExprToken* Token) {
  TORVColumn* Column = FindColumn(Table, Token->FName);
  Column->CheckSystemObject();
  Column->CheckDependencies(u"dropped");
  const std::vector<TCheckRead> Reads = ChecksReading(Table, Column);
  if (!Reads.empty()) Column->DependencyError(Reads.front().Check, u"dropped");
  Table->GetColumns().Delete(Column->GetPosition());
  delete Column;
  AddAlterStates(Table, {asRebuild, asRebuildRows, asColumnsAltered, asColumnDropped});
}

// -------------------------------------------------------------- constraints

void TORVLocalExprEvaluator::EvaluateConstraint(TORVBaseTable* Table, TORVConstraint* Constraint,
                                                TORVExprToken* ConstraintToken) {
  TORVConstraints& Constraints = Table->GetConstraints();
  const int32_t Type = ConstraintTypeOf(ConstraintToken);
  const TORVString& Given = ConstraintToken->FName;
  Constraint->SetConstraintType(Type);
  switch (Type) {
    case ctCheck:
      Constraint->SetName(Given.empty() ? Constraints.GetUniqueName(u"Check_") : Given);
      Constraint->GetCheckExpr()->SetExpression(ClauseText(ConstraintToken));
      break;
    case ctForeignKey:
      Constraint->SetName(Given.empty() ? Constraints.GetUniqueName(u"ForeignKey_") : Given);
      break;
    case ctPrimaryKey:
      Constraint->SetName(Given.empty() ? TORVString(u"PrimaryKey") : Given);
      break;
    default:
      Constraint->SetName(Given.empty() ? Constraints.GetUniqueName(u"UniqueKey_") : Given);
      break;
  }
  if (IsKeyType(Type)) {
    TORVConstraintColumns& Keys = *Constraint->GetConstraintColumns();
    Keys.Clear();
    ForEachNamedColumn(Table, SlotOf(ConstraintToken, ConstraintColumnsSlot), [&](TORVColumn* Column) {
      AppendNew<TORVConstraintColumn>(Keys, [&](TORVConstraintColumn& Key) { Key.SetColumn(Column); });
    });
  }
  SetErrorClause(*this, *Constraint, SlotOf(ConstraintToken, ConstraintErrorSlot));
  SetDescription(*this, *Constraint, ConstraintToken, ConstraintDescriptionSlot);
}

void TORVLocalExprEvaluator::SetConstraintIndexProperties(TORVBaseTable* Table, TORVConstraint* Constraint,
                                                          TORVExprToken* ConstraintToken, TORVIndex* Index) {
  const int32_t Type = Constraint->GetConstraintType();
  if (!IsKeyType(Type)) return;
  TORVIndexes& Indexes = Table->GetIndexes();
  TORVConfigObject* Named = Indexes.FindByName(Constraint->GetName(), false);
  Index->SetName(Named != nullptr && Named != Index ? Indexes.GetUniqueName(Constraint->GetName() + u"_")
                                                    : Constraint->GetName());
  Index->SetIndexType(IndexTypeOf(Type));
  Index->SetOwnerConstraint(Constraint);
  TORVIndexColumns& IndexColumns = *Index->GetIndexColumns();
  IndexColumns.Clear();
  ForEachNamedColumn(Table, SlotOf(ConstraintToken, ConstraintColumnsSlot), [&](TORVColumn* Column) {
    AppendNew<TORVIndexColumn>(IndexColumns, [&](TORVIndexColumn& Key) { Key.SetSourceColumn(Column); });
  });
}

void TORVLocalExprEvaluator::SetConstraintTargetProperties(TORVBaseTable* Table, TORVConstraint* Constraint,
                                                           TORVExprToken* ConstraintToken) {
  TORVExprToken* TargetToken = RequiredSlot(ConstraintToken, ConstraintTableSlot);
  TORVBaseTable* Target = Table;
  if (!SameString(TargetToken->FName, Table->GetName())) {
    TORVCatalog* Catalog = Table->GetCatalog();
    Target = Catalog->FindTable(Catalog->GetDefaultSchema(), TargetToken->FName, CurrentUser(GetContext()), true,
                                false);
  }
  Target->SetAlteringConstraint(true);
  Constraint->SetTargetTable(Target);
  TORVTargetTableColumns& TargetColumns = *Constraint->GetTargetTableColumns();
  TargetColumns.Clear();
  std::vector<TORVColumn*> Columns;
  ForEachNamedColumn(Target, SlotOf(ConstraintToken, ConstraintTargetColumnsSlot), [&](TORVColumn* Column) {
    AppendNew<TORVTargetTableColumn>(TargetColumns,
                                     [&](TORVTargetTableColumn& Key) { Key.SetTargetColumn(Column); });
    Columns.push_back(Column);
  });
  TORVConstraint* Key = Target->GetConstraintForColumns(Columns);
  Constraint->SetTargetTableConstraint(Key);
  AppendNew<TORVSourceConstraint>(*Key->GetSourceConstraints(), [&](TORVSourceConstraint& Source) {
    Source.SetSourceTable(Table);
    Source.SetSourceTableConstraint(Constraint);
  });
  if (TORVExprToken* Update = SlotOf(ConstraintToken, ConstraintUpdateRuleSlot))
    Constraint->SetUpdateAction(ActionOf(Update));
  if (TORVExprToken* Delete = SlotOf(ConstraintToken, ConstraintDeleteRuleSlot))
    Constraint->SetDeleteAction(ActionOf(Delete));
}

void TORVLocalExprEvaluator::EvaluateTableConstraintAdd(TORVBaseTable* Table, TORVExprToken* ConstraintToken,
                                                        bool Altering) {
  TORVConstraints& Constraints = Table->GetConstraints();
  const int32_t Type = ConstraintTypeOf(ConstraintToken);
  if (Type == ctPrimaryKey) ReplaceSystemKey(Table, Altering);
  std::unique_ptr<TORVConstraint> Constraint(static_cast<TORVConstraint*>(Constraints.GetNewObject()));
  EvaluateConstraint(Table, Constraint.get(), ConstraintToken);
  Constraints.Add(Constraint.get());
  TORVConstraint* Added = Constraint.release();
  if (Type == ctCheck) {
    if (Altering) AddAlterStates(Table, {asConstraintsAltered, asCheckConstraintAdded});
    return;
  }
  if (Altering)
    AddAlterStates(Table, {asRebuild, asRebuildIndexes, asConstraintsAltered, asKeyConstraintAdded});
  else
    AddEnforcingIndex(*this, Table, Added, ConstraintToken);
  if (Type == ctForeignKey) SetConstraintTargetProperties(Table, Added, ConstraintToken);
}

void TORVLocalExprEvaluator::EvaluateTableConstraintAlter(TORVBaseTable* Table, TORVConstraint* Constraint,
                                                          TORVExprToken* ConstraintToken) {
  // ALTER CONSTRAINT c DESCRIPTION 'x' carries its text in a slot of its
  // own and changes nothing else.
  if (ConstraintToken->FTokenOperator == toSETDESC) {
    if (TORVValue* Description = SlotValue(*this, ConstraintToken, ConstraintSetDescriptionSlot))
      Constraint->SetDescription(Description->GetAsString());
    return;
  }
  const int32_t Type = ConstraintTypeOf(ConstraintToken);
  Constraint->CheckConstraintTypeAlter(Type);
  TORVConstraints& Constraints = Table->GetConstraints();
  std::unique_ptr<TORVConstraint> Altered(static_cast<TORVConstraint*>(Constraints.GetNewObject()));
  // Assign takes the ID and position too: the constraint stays where it is.
  Altered->SetID(Constraint->GetID());
  Altered->SetPosition(Constraint->GetPosition());
  Altered->SetConstraintType(Type);
  if (IsKeyType(Type) && Constraint->GetEnforcingIndexSet()) Altered->SetEnforcingIndex(Constraint->GetEnforcingIndex());
  if (Type == ctForeignKey) {
    TORVBaseTable* OldTarget = Constraint->GetTargetTable();
    TORVConstraint* OldKey = OldTarget != nullptr ? Constraint->GetTargetTableConstraint() : nullptr;
    if (OldKey != nullptr) OldKey->RemoveSourceConstraint(Constraint);
    if (OldTarget != nullptr) OldTarget->SetAlteringConstraint(true);
  }
  EvaluateConstraint(Table, Altered.get(), ConstraintToken);
  AddAlterStates(Table, Altered->GetAlterState(Constraint));
  // The foreign keys that reference a key stay with it whatever its new
  // definition says.
  TORVSourceConstraints Referencing;
  if (Type == ctPrimaryKey || Type == ctUnique) Referencing.Assign(Constraint->GetSourceConstraints(), true);
  Constraint->Assign(Altered.get(), true);
  Constraint->SetAltered(Altered->GetAltered());
  if (Type == ctPrimaryKey || Type == ctUnique) Constraint->GetSourceConstraints()->Assign(&Referencing, true);
  if (Type == ctForeignKey) SetConstraintTargetProperties(Table, Constraint, ConstraintToken);
  if (IsKeyType(Type) && Constraint->GetEnforcingIndexSet()) {
    if (TORVIndex* Index = Constraint->GetEnforcingIndex())
      SetConstraintIndexProperties(Table, Constraint, ConstraintToken, Index);
  }
}

void TORVLocalExprEvaluator::EvaluateTableConstraintRename(TORVBaseTable* Table, TORVExprToken* Token) {
  TORVConstraints& Constraints = Table->GetConstraints();
  TORVConfigObject* Constraint = Constraints.FindByName(Token->FName, true);
  const TORVString NewName = RequiredSlot(Token, RenameNewConstraintSlot)->FName;
  Constraints.CheckRename(Constraint, NewName);
  Constraint->SetName(NewName);
  AddAlterStates(Table, {asConstraintsAltered, asCheckConstraintAltered});
}

void TORVLocalExprEvaluator::EvaluateTableConstraintDrop(TORVBaseTable* Table, TORVExprToken* Token) {
  TORVConstraints& Constraints = Table->GetConstraints();
  auto* Constraint = static_cast<TORVConstraint*>(Constraints.FindByName(Token->FName, true));
  Constraint->CheckDependencies(u"dropped");
  const int32_t Type = Constraint->GetConstraintType();
  if (Type == ctCheck) {
    AddAlterStates(Table, {asConstraintsAltered, asCheckConstraintDropped});
  } else {
    // All indexes are built again: a copy of the index file would keep the
    // dropped key's header record in its place, and every later index
    // would read the record before its own.
    AddAlterStates(Table, {asRebuild, asRebuildIndexes, asRebuildAllIndexes, asConstraintsAltered,
                           asKeyConstraintDropped});
    // The system key that comes back is a key added.
    if (Type == ctPrimaryKey) AddAlterStates(Table, {asKeyConstraintAdded});
  }
  if (Type == ctForeignKey) {
    if (TORVBaseTable* Target = Constraint->GetTargetTable()) {
      Target->SetAlteringConstraint(true);
      if (TORVConstraint* Key = Constraint->GetTargetTableConstraint()) Key->RemoveSourceConstraint(Constraint);
    }
  }
  // The key's index goes with it: an index left behind would still claim
  // to enforce a key that no longer exists.
  if (IsKeyType(Type) && Constraint->GetEnforcingIndexSet()) {
    if (TORVIndex* Index = Constraint->GetEnforcingIndex()) {
      Table->GetIndexes().Delete(Index->GetPosition());
      delete Index;
    }
  }
  Constraints.Delete(Constraint->GetPosition());
  delete Constraint;
  if (Type == ctPrimaryKey) Table->CreateSystemConstraint(true);
}

// --------------------------------------------------------------------- LIKE

void TORVLocalExprEvaluator::EvaluateTableLike(TORVBaseTable* Table, TORVExprToken* LikeToken) {
  TORVCatalog* Catalog = Table->GetCatalog();
  // Another database's catalog is read through its manager, opened once
  // more for the copy and closed again however the copy ends.
  TORVLocalDatabaseManager* Other = nullptr;
  // The copy's own error, if any, is the one that matters.
  const TORVScopeExit CloseOther([&Other] {
    if (Other != nullptr) WhileUnwinding([&Other] { Other->Close(false); });
  });
  // Released before the database closes: another session may change that
  // catalog, and the read lock re-reads it first.
  std::optional<TORVObjectReadScope> Reading;
  if (!LikeToken->FDatabaseName.empty()) {
    auto* Database =
        static_cast<TORVDatabaseContainer*>(ConfigOf(Table).GetDatabases().FindByName(LikeToken->FDatabaseName, true));
    TORVEvaluatorContext* Context = GetContext();
    TORVLocalSessionManager* Session =
        Context != nullptr && Context->FCurrentDatabaseManager != nullptr
            ? Context->FCurrentDatabaseManager->GetLocalSessionManager()
            : nullptr;
    if (Session != nullptr) {
      TORVLocalDatabaseManager* Manager = Session->GetDatabaseManager(Database);
      Manager->Open(ltShared);
      Other = Manager;
      if (TORVCatalogManager* Reader = Manager->GetCatalogManager()) Reading.emplace(*Reader);
      Catalog = Manager->FCatalog;
    } else {
      Catalog = Database->GetCatalog();
    }
    if (Catalog == nullptr) throw std::logic_error("LIKE reached a database without a catalog");
  }
  TORVSchema* Schema = LikeToken->FSourceName.empty()
                           ? Catalog->GetDefaultSchema()
                           : static_cast<TORVSchema*>(Catalog->GetSchemas().FindByName(LikeToken->FSourceName, true));
  TORVBaseTable* Source = Catalog->FindTable(Schema, LikeToken->FName, CurrentUser(GetContext()), true, true);
  const bool Identity = SlotOf(LikeToken, LikeIdentitySlot) != nullptr;
  const bool Defaults = SlotOf(LikeToken, LikeDefaultsSlot) != nullptr;
  const bool Generated = SlotOf(LikeToken, LikeGeneratedSlot) != nullptr;
  TORVColumns& Columns = Table->GetColumns();
  TORVColumns& SourceColumns = Source->GetColumns();
  for (int32_t Position = 0; Position < SourceColumns.GetCount(); ++Position) {
    TORVColumn* From = SourceColumns.GetColumn(Position);
    if (From->GetHidden()) continue;
    std::unique_ptr<TORVColumn> Column(static_cast<TORVColumn*>(Columns.GetNewObject()));
    Column->Assign(From, false);
    Column->SetID(0);
    // A column that loses what made it read-only becomes a plain,
    // writable column.
    if (Column->GetIdentity() && !Identity) {
      Column->SetIdentity(false);
      Column->SetDefaultIdentity(false);
      Column->SetSeedValue(0);
      Column->SetIncrementValue(0);
      Column->SetReadOnly(false);
    } else if (Column->GetDefaulted() && !Defaults) {
      Column->SetDefaulted(false);
    } else if (Column->GetGenerated() && !Generated) {
      Column->SetGenerated(false);
      Column->SetReadOnly(false);
    }
    Columns.Add(Column.get());
    Column.release();
  }
}

// ------------------------------------------------------------------ triggers

void TORVLocalExprEvaluator::EvaluateTrigger(TORVVirtualTable* Table, TORVTrigger* Trigger, TORVExprToken* Token) {
  TORVExprToken* Name = RequiredSlot(Token, ObjectNameSlot);
  switch (Name->FTokenOperator) {
    case toBEFORE: Trigger->SetActionTime(taBefore); break;
    case toAFTER: Trigger->SetActionTime(taAfter); break;
    case toERROR: Trigger->SetActionTime(taError); break;
    case toINSTEADOF: Trigger->SetActionTime(taInsteadOf); break;
    default: break;
  }
  Trigger->SetActionType(Name->FTokenID);
  Trigger->GetTriggerColumns()->Clear();
  TORVExprToken* List = SlotOf(Token, TriggerColumnsSlot);
  for (int32_t Item = 0; List != nullptr && Item < List->GetNumArguments(); ++Item)
    EvaluateTriggerColumn(Table, Trigger, List->GetArgument(Item));
  if (TORVValue* At = SlotValue(*this, Token, TriggerPositionSlot)) {
    Trigger->SetPositionChanged(true);
    Trigger->SetOldPosition(Trigger->GetPosition());
    Trigger->SetPosition(At->GetAsInteger() - 1);
  } else {
    Trigger->SetPositionChanged(false);
  }
  TORVExprToken* When = SlotOf(Token, TriggerConditionSlot);
  Trigger->GetConditionExpr()->SetExpression(When != nullptr ? ClauseText(When) : TORVString());
  Trigger->GetDefinition()->SetExpression(Token->FTokenConstant);
  SetDescription(*this, *Trigger, Token, TriggerDescriptionSlot);
}

void TORVLocalExprEvaluator::EvaluateTriggerColumn(TORVVirtualTable* Table, TORVTrigger* Trigger,
                                                   TORVExprToken* ColumnToken) {
  TORVColumn* Column = FindColumn(Table, ColumnToken->FName);
  AppendNew<TORVTriggerColumn>(*Trigger->GetTriggerColumns(),
                               [&](TORVTriggerColumn& TriggerColumn) { TriggerColumn.SetColumn(Column); });
}

// ------------------------------------------------------------------- indexes

namespace {

void EvaluateIndexColumns(TORVLocalExprEvaluator& Evaluator, TORVVirtualTable* Table, TORVIndex* Index,
                          TORVExprToken* Token) {
  Index->GetIndexColumns()->Clear();
  TORVExprToken* List = SlotOf(Token, IndexColumnsSlot);
  for (int32_t Item = 0; List != nullptr && Item < List->GetNumArguments(); ++Item)
    Evaluator.EvaluateIndexColumn(Table, Index, List->GetArgument(Item));
}

}  // namespace

void TORVLocalExprEvaluator::EvaluateIndex(TORVVirtualTable* Table, TORVIndex* Index, TORVExprToken* Token) {
  Index->SetAlterStateFlags(TORVAlterStates());
  Index->SetIndexType(itIndex);
  EvaluateIndexColumns(*this, Table, Index, Token);
  SetDescription(*this, *Index, Token, IndexDescriptionSlot);
}

void TORVLocalExprEvaluator::EvaluateIndexColumn(TORVVirtualTable* Table, TORVIndex* Index,
                                                 TORVExprToken* ColumnToken) {
  TORVColumn* Column = FindColumn(Table, ColumnToken->FName);
  AppendNew<TORVIndexColumn>(*Index->GetIndexColumns(), [&](TORVIndexColumn& IndexColumn) {
    IndexColumn.SetSourceColumn(Column);
    if (TORVExprToken* Collate = SlotOf(ColumnToken, IndexColumnCollateSlot)) {
      TORVExprToken* Collation = SlotOf(Collate, CollateNameSlot);
      ResolveCollation(ConfigOf(Table), Collation);
      IndexColumn.SetCollation(Collation->FCollation);
    }
    if (TORVExprToken* Direction = SlotOf(ColumnToken, IndexColumnDirectionSlot))
      IndexColumn.SetDescending(Direction->FTokenOperator == toDESC);
  });
}

void TORVLocalExprEvaluator::EvaluateTextIndex(TORVVirtualTable* Table, TORVIndex* Index, TORVExprToken* Token) {
  Index->SetIndexType(itTextIndex);
  if (TORVValue* Length = SlotValue(*this, Token, IndexWordLengthSlot)) Index->SetTextWordLength(Length->GetAsInteger());
  EvaluateIndexColumns(*this, Table, Index, Token);
  SetDescription(*this, *Index, Token, IndexDescriptionSlot);
  if (TORVExprToken* Filter = SlotOf(Token, IndexFilterTypeSlot))
    Index->SetTextFilterTypeColumn(Filter->FName.empty() ? nullptr : FindColumn(Table, Filter->FName));
  if (TORVExprToken* Generator = SlotOf(Token, IndexWordGeneratorSlot)) {
    Index->SetWordGenerator(
        Generator->FName.empty()
            ? nullptr
            : static_cast<TORVWordGenerator*>(
                  ConfigOf(Table).GetWordGenerators().FindByName(Generator->FName, true)));
  }
}

}  // namespace orv
