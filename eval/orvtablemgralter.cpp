// The restructuring of a table's files by ALTER TABLE: the existing table's
// manager (this one) fills the files of the maintenance copy's manager
// (New) from its own, which it only reads. Rows keep their numbers and row
// IDs, so that index files can be copied byte for byte when their keys do
// not change; only what the alteration touches is rebuilt. Every operation
// answers False when the user stopped it through progress, and the caller
// then drops the new files.
#include <algorithm>
#include <memory>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "eval/orvtablemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexmgr.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// RunForRow fills both places: first the key text of the row being handled, then the text of the
// failure.
constexpr char16_t AlterationErrorFormat[] = u"The alteration could not complete due to an error with the row %s (%s)";

// Multiplies in 64 bits before it divides, rounding down: 1 of 3 gives 33. An empty total counts
// as finished, which also keeps the division away from zero.
int32_t PercentOf(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return static_cast<int32_t>(Done * 100 / Total);
}

// A range test, so it depends on the order of the enumerators: whatever is declared from
// ctPrimaryKey up to ctUnique counts as a key. An enumerator inserted between them would become
// one too.
bool IsKeyConstraint(const TORVConstraint& Constraint) {
  return Constraint.GetConstraintType() >= ctPrimaryKey && Constraint.GetConstraintType() <= ctUnique;
}

// An index's entries take their bytes and order from the type, size and
// collation of its columns: a change of any of them outdates every entry,
// also where the index's own definition stays the same.
bool KeyColumnsChanged(TORVIndex& Index, TORVIndex& OldIndex) {
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  TORVIndexColumns& OldColumns = *OldIndex.GetIndexColumns();
  // Has to come before the loop, which uses one position for both column lists.
  if (Columns.GetCount() != OldColumns.GetCount()) return true;
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
    TORVIndexColumn& Key = *Columns.GetIndexColumn(Position);
    TORVIndexColumn& OldKey = *OldColumns.GetIndexColumn(Position);
    const TORVColumn* Column = Key.GetSourceColumn();
    const TORVColumn* OldColumn = OldKey.GetSourceColumn();
    // A key column without its table column cannot be compared, so it counts as changed: a
    // needless rebuild is preferred to entries of an unknown layout.
    if (Column == nullptr || OldColumn == nullptr) return true;
    // The collation is compared on the index column, the rest on the table column behind it. A
    // string column going from length 20 to 30 with nothing else changed already answers True.
    if (Key.GetCollation() != OldKey.GetCollation() || Column->GetDataType() != OldColumn->GetDataType() ||
        Column->GetSubType() != OldColumn->GetSubType() || Column->GetLength() != OldColumn->GetLength() ||
        Column->GetSize() != OldColumn->GetSize() || Column->GetScale() != OldColumn->GetScale())
      return true;
  }
  return false;
}

}  // namespace

// Engine exceptions carry their message as an engine string, which is taken as it is; the text of
// other exceptions is read as UTF-8.
TORVString TORVTableManager::FailureText(const std::exception& Error) {
  if (const auto* Engine = dynamic_cast<const EORVException*>(&Error)) return Engine->ErrorMsg();
  return Utf8ToString(Error.what());
}

// Names a row for the log by its primary key or, when the table has none, by the integer in its
// first value. With a primary key this overwrites the key values the manager keeps for that index,
// so a caller cannot count on their content afterwards.
TORVString TORVTableManager::RowKeyText(TORVRowValues& Values) {
  const int32_t Key = PrimaryKeyIndexNumber();
  if (Key < 0) return IntToString(Values.GetItems(0)->GetAsInteger());
  SetKeyValues(Values, Key, true);
  return KeyValuesAsString(GetKeyValues(Key));
}

void TORVTableManager::AlterStatus(const TORVString& Text) { GetSessionManager().StatusMessage(Text, false); }

// Runs one row's work and, when it fails, logs the failure with the row's key before passing the
// same exception on. The first failing row therefore ends the scan around it, unlike a value that
// does not convert in AssignByOldPosition.
template <typename TAct>
void TORVTableManager::RunForRow(const TORVString& ErrorFormat, TORVRowValues& KeyValues, TAct Act) {
  try {
    Act();
  } catch (const EORVAbortException&) {
    // The abort clause stands ahead of the general one, so that an abort is passed on without
    // being logged as an error of the row.
    throw;
  } catch (const std::exception& Error) {
    // The key text is taken after the failure so that the common path
    // builds no text; the row values are still those of the failed row.
    WhileUnwinding([&] {
      GetSessionManager().LogMessage(FormatString(ErrorFormat, {RowKeyText(KeyValues), FailureText(Error)}));
    });
    throw;
  }
}

// Hands the rows of Source to Visit one after another, each as a private copy with its row number.
// The result is False only when progress reported a stop; failures leave as exceptions. An empty
// file answers True without a call of Visit.
template <typename TVisit>
bool TORVTableManager::ScanRows(TORVTableManager& Source, bool FreeRows, TVisit Visit) {
  TORVSessionManager& Session = GetSessionManager();
  std::unique_ptr<TORVRowsetRow> Row = Source.CreateNewRow();
  TORVRowsetRowValues Values(Source.RowsetManager(), GetSessionSettings().GetCharacterSet());
  // Read once before the loop, so rows appended to Source during the scan are not visited.
  const int32_t LastNumber = Source.RowsetManager()->GetLastNumber();
  bool Continue = true;
  for (int32_t Number = 1; Number <= LastNumber && Continue; ++Number) {
    {
      // Read ahead: the rows are visited in file order.
      TORVRowsetRow* Stored = Source.GetRow(Number, 1);
      // The stored row is held just while it is copied. Visit then works on the copy and may have
      // the manager read other rows without losing this one.
      TORVHeldRow Held(*Source.RowsetManager(), Stored);
      Row->Assign(*Stored);
    }
    // Deleted slots are passed on only when FreeRows is set, as AlterRows does to keep the
    // numbering; the other callers see live rows alone.
    if (FreeRows || Row->GetStatus() != TORVRowsetRow::StatusDeleted) {
      Values.SetRow(Row.get());
      Visit(Values, *Row, Number);
    }
    // Asked after skipped rows as well, so a long run of deleted slots can still be stopped. A
    // stop reported at the last row makes the scan answer False even though it visited them all.
    Continue = Session.CheckProgressInterval(PercentOf(Number, LastNumber));
  }
  return Continue;
}

// Moves values from the old column order to the new one. If the new columns have old positions 2,
// -1 and 0, the first takes old value 2, the second takes nothing and the third takes old value 0.
// The caller clears NewValues beforehand, since skipped columns are not touched here.
void TORVTableManager::AssignByOldPosition(TORVRowValues& OldValues, TORVRowValues& NewValues,
                                           TORVBaseTable& NewTable) {
  TORVColumns& Columns = NewTable.GetColumns();
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
    TORVColumn* Column = Columns.GetColumn(Position);
    const int32_t OldPosition = Column->GetOldPosition();
    // A negative old position marks a column the old table did not have. A computed column is
    // skipped even if it had one, so its old value is not carried over.
    if (OldPosition < 0 || Column->GetComputed()) continue;
    TORVValue* Target = NewValues.GetItems(Position);
    try {
      Target->Assign(*OldValues.GetItems(OldPosition));
    } catch (const EORVAbortException&) {
      throw;
    } catch (const std::exception& Error) {
      // One value that does not convert does not stop the alteration.
      Target->SetNull(true);
      // The row is named by its old values because this manager still has the old key definition.
      // The NULL can still end the alteration later, when the column is required and nothing else
      // fills it.
      GetSessionManager().LogMessage(
          FormatString(u"The value for the %s column has been set to NULL for the row %s due to an error (%s)",
                       {Column->GetName(), RowKeyText(OldValues), FailureText(Error)}));
    }
  }
}

// ------------------------------------------------------------ row checks

void TORVTableManager::CheckAlteredRequiredColumns(TORVBaseTable& Table, TORVRowValues& Values) {
  TORVColumns& Columns = Table.GetColumns();
  // Called for each row, so tables without required columns leave before the list is fetched.
  if (!Columns.GetHasRequiredColumns()) return;
  TORVSelectedColumns* Required = Columns.GetRequiredColumns();
  for (int32_t Index = 0; Index < Required->GetCount(); ++Index) {
    TORVColumn* Column = Required->GetColumn(Index);
    // The values are looked up by the column's position in Table, so they must be laid out in that
    // table's column order.
    if (!Values.GetItems(Column->GetPosition())->GetNull()) continue;
    // An error message defined on the column takes precedence over the engine's standard one. The
    // first NULL found ends the check either way.
    if (!Column->GetErrorMessage().empty()) throw EORVException(Column->GetErrorCode(), Column->GetErrorMessage());
    RaiseError(ORV_REQUIRED_COLUMN_ERROR,
               {Column->GetTypeName(), Column->GetName(), Table.GetTypeName(), Table.GetName()});
  }
}

void TORVTableManager::CheckAlteredNonKeyConstraints(TORVBaseTable& Table, TORVRowValues& Values) {
  const TORVAlterStates& State = Table.GetAlterStates();
  // Without an added or altered check constraint the rows are not tested again, which spares
  // evaluating the expressions for each of them.
  if (!State.Contains(asConstraintsAltered) ||
      !(State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered)))
    return;
  TORVConstraints& Constraints = Table.GetConstraints();
  for (int32_t Index = 0; Index < Constraints.GetCount(); ++Index) {
    TORVConstraint& Constraint = *Constraints.GetConstraint(Index);
    // Once the states call for a check, every visible check constraint is evaluated, not just the
    // ones that changed.
    if (Constraint.GetConstraintType() == ctCheck && !Constraint.GetHidden()) CheckCheckConstraint(Constraint, Values);
  }
}

bool TORVTableManager::CheckTableConstraints(int32_t DelayedCheck, const TORVString& StatusText,
                                             const TORVString& ErrorFormat) {
  // DelayedCheck is the row operation the check is made for, not a flag; a check made for a delete
  // shows no status text.
  if (DelayedCheck != toDeleteRow) AlterStatus(StatusText);
  TORVProgressScope Progress(GetSessionManager());
  return ScanRows(*this, false, [&](TORVRowsetRowValues& Values, TORVRowsetRow&, int32_t Number) {
    RunForRow(ErrorFormat, Values, [&] {
      CheckConstraints(Values, Number, DelayedCheck, true);
      // What a row's check locked is released before the next row, so locks do not pile up over
      // the scan.
      UnlockConstraints();
    });
  });
}

// ------------------------------------------------------------- rows

bool TORVTableManager::Alter(TORVTableManager& NewTableManager) {
  TORVBaseTable& NewTable = *NewTableManager.GetTable();
  // The result set indexes go first, so that the inserts below do not maintain them.
  NewTableManager.DropResultSetIndexes();
  TORVProgressScope Progress(GetSessionManager());
  std::unique_ptr<TORVRowsetRow> NewRow = NewTableManager.CreateNewRow();
  TORVRowsetRowValues NewValues(NewTableManager.RowsetManager(), GetSessionSettings().GetCharacterSet());
  // Deleted slots are left out here, so the new file holds live rows only. AlterRows is the
  // variant that carries every slot over.
  bool Completed = ScanRows(*this, false, [&](TORVRowsetRowValues& OldValues, TORVRowsetRow&, int32_t) {
    // One row object serves the whole scan. Without the reset, columns that AssignByOldPosition
    // skips would keep the values of the row before.
    NewRow->Initialize();
    NewValues.SetRow(NewRow.get());
    NewValues.Clear();
    AssignByOldPosition(OldValues, NewValues, NewTable);
    RunForRow(AlterationErrorFormat, OldValues, [&] {
      int32_t Number = 0;
      int32_t Version = 0;
      int32_t Counter = 0;
      // Going through the insert means the new manager maintains its own indexes and constraints
      // row by row, with no separate index pass afterwards.
      NewTableManager.InsertRow(NewValues, Number, Version, Counter, true);
    });
  });
  // Runs on the new manager with this one as the old. After a stop it is skipped, so an incomplete
  // copy gets no headers.
  if (Completed) Completed = NewTableManager.FinishRebuild(*this, AlterationErrorFormat);
  return Completed;
}

bool TORVTableManager::FinishRebuild(TORVTableManager& OldTableManager, const TORVString& ErrorFormat) {
  // Constraints that could not be decided while rows were still missing are checked now, over the
  // rows of the new table itself.
  if (FTable->GetDelayedConstraintCheck() && !CheckTableConstraints(toInsertRow, u"Checking constraints", ErrorFormat))
    return false;
  // The call goes to the old manager, which reads its own published updates and writes them into
  // this one.
  if (!OldTableManager.AlterPublishedUpdates(*this)) return false;
  // Done after the rows and the updates are in place, so that writing them does not change the
  // headers taken over.
  CopyHeaders(OldTableManager);
  SetModified();
  return true;
}

bool TORVTableManager::AlterRows(TORVTableManager& NewTableManager) {
  AlterStatus(u"Altering rows");
  TORVProgressScope Progress(GetSessionManager());
  TORVBaseTable& NewTable = *NewTableManager.GetTable();
  TORVRowsetManager& NewRows = *NewTableManager.RowsetManager();
  TORVRowsetRowValues NewValues(&NewRows, GetSessionSettings().GetCharacterSet());
  // The free slots go on the new file's chain once every slot is taken,
  // so that none of them is handed out again for a later row.
  std::vector<int32_t> FreeNumbers;
  const bool Completed = ScanRows(*this, true, [&](TORVRowsetRowValues& OldValues, TORVRowsetRow& OldRow, int32_t) {
    // A slot is taken for every old one, deleted or not, which is what keeps the numbers equal:
    // with slot 2 of 3 deleted, slots 1, 2 and 3 are still taken in turn. This relies on the new
    // file starting out empty.
    TORVHeldRow NewRow(NewRows, NewRows.GetNextFreeRow());
    NewRow->SetVersion(OldRow.GetVersion());
    NewRow->SetUpdateCounter(OldRow.GetUpdateCounter());
    NewRow->SetInternalCounter(OldRow.GetInternalCounter());
    if (OldRow.GetStatus() == TORVRowsetRow::StatusDeleted) {
      // The slot stays free under its number. Its values are not copied:
      // the large-object chains they name are in the old BLOB file, and an
      // insert reusing the slot would write into them in the new one.
      NewRow->SetStatus(TORVRowsetRow::StatusDeleted);
      NewRow->SetModified(true);
      FreeNumbers.push_back(NewRow->GetNumber());
      return;
    }
    NewValues.SetRow(&*NewRow);
    NewValues.Clear();
    AssignByOldPosition(OldValues, NewValues, NewTable);
    RunForRow(AlterationErrorFormat, OldValues, [&] {
      // Identity, generated and default values are set before the required check, so a new
      // required column that one of them fills is not reported as missing.
      NewTableManager.SetIdentity(NewValues);
      NewTableManager.SetGeneratedAndDefaults(NewValues);
      CheckAlteredRequiredColumns(NewTable, NewValues);
      NewTableManager.CheckAlteredNonKeyConstraints(NewTable, NewValues);
      // The block numbers must be cleared before the save: the streams are to get blocks of the
      // new BLOB file, not those recorded for the old one.
      NewValues.ClearBlobBlockNumbers();
      NewValues.SaveBlobStreams(OldRow.GetVersion());
    });
    NewRow->SetModified(true);
  });
  if (Completed) {
    // Linked from the highest number down: free slots 2, 5 and 9 go on as 9, 5, 2, so the lowest
    // is the last one put on the chain.
    for (auto Number = FreeNumbers.rbegin(); Number != FreeNumbers.rend(); ++Number) {
      TORVHeldRow Free(NewRows, NewRows.GetRow(*Number));
      NewRows.SetNextFreeRow(*Free);
      Free->SetModified(true);
    }
    NewRows.CopyHeader(*FRowsetManager);
    // Every slot kept its status, so the old count of live rows holds for the new file as well.
    NewRows.SetRowCount(FRowsetManager->GetRowCount());
    NewRows.SetModified(true);
  }
  return Completed;
}

bool TORVTableManager::AlterCheckConstraints(TORVBaseTable* NewTable) {
  AlterStatus(u"Altering check constraints");
  std::unique_ptr<TORVRowsetRow> Row = CreateNewRow();
  TORVRowsetRowValues Values(FRowsetManager.get(), GetSessionSettings().GetCharacterSet());
  const int32_t LastNumber = FRowsetManager->GetLastNumber();
  // The rows are checked in place under the new definition, whose columns
  // are at the old positions; no stop is offered, since nothing is written.
  for (int32_t Number = 1; Number <= LastNumber; ++Number) {
    {
      TORVRowsetRow* Stored = GetRow(Number, 1);
      TORVHeldRow Held(*FRowsetManager, Stored);
      Row->Assign(*Stored);
    }
    // A deleted row's leftover values need not satisfy the new definition, so they are not
    // checked.
    if (Row->GetStatus() == TORVRowsetRow::StatusDeleted) continue;
    Values.SetRow(Row.get());
    RunForRow(AlterationErrorFormat, Values, [&] {
      // NewTable supplies the rules while this manager supplies the rows and the evaluation. A
      // violation leaves as an exception; the result does not report it.
      CheckAlteredRequiredColumns(*NewTable, Values);
      CheckAlteredNonKeyConstraints(*NewTable, Values);
    });
  }
  return true;
}

bool TORVTableManager::AlterIdentityColumns(TORVBaseTable* NewTable) {
  TORVColumns& Columns = NewTable->GetColumns();
  bool Restarted = false;
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
    TORVColumn* Column = Columns.GetColumn(Position);
    // Only an identity column that is asked to restart and was already in the old table has a
    // stored last value to reset.
    if (!Column->GetIdentity() || !Column->GetAlterRestartIdentity() || Column->GetOldPosition() < 0) continue;
    // Addressed by the old position, because the value is changed in this manager's own rows file
    // and not in a copy.
    FRowsetManager->SetLastValue(Column->GetOldPosition(), Column->GetSeedValue());
    Restarted = true;
  }
  // The file is written only if something was reset, and then at once, since no later step here
  // would write it.
  if (Restarted) {
    FRowsetManager->SetModified(true);
    FRowsetManager->Write(GetSessionManager().GetFlushWrites());
  }
  return true;
}

// ------------------------------------------------------------- indexes

void TORVTableManager::DropResultSetIndexes() {
  TORVIndexes& Indexes = FTable->GetIndexes();
  // Runs backwards because a removal moves later indexes down: of indexes 0 to 3, taking out 2
  // makes 3 the new 2, which has already been seen.
  for (int32_t Number = Indexes.GetCount() - 1; Number >= 0; --Number) {
    TORVIndex* Index = Indexes.GetIndex(Number);
    if (!Index->GetResultSetIndex()) continue;
    // The index's pages go before its object, because the index manager finds the definition by
    // this number.
    FIndexManager->DropIndex(Number);
    RemoveIndexObject(Number);
  }
}

void TORVTableManager::RemoveIndexObject(int32_t Number) {
  // The key values and the navigator are found by number, so they go while that number still means
  // this index.
  DeleteKeyValues(Number);
  DeleteIndexNavigator(Number);
  TORVIndexes& Indexes = FTable->GetIndexes();
  // Takes over ownership: the list only lets go of the object, which is destroyed when this method
  // returns.
  std::unique_ptr<TORVIndex> Index(Indexes.GetIndex(Number));
  Indexes.Remove(Index.get());
}

bool TORVTableManager::BackupIndexes(TORVTableManager& NewTableManager) {
  TORVFileStream& Source = *FIndexManager->GetFileStream();
  const int64_t Size = Source.GetSize();
  AlterStatus(u"Backing up indexes used for constraints");
  TORVProgressScope Progress(GetSessionManager());
  TORVSessionManager& Session = GetSessionManager();
  TORVIndexManager& Target = *NewTableManager.FIndexManager;
  TORVFileStream& TargetStream = *Target.GetFileStream();
  // Clamped to at least one byte, so an empty file still gives a valid buffer, though the loop
  // then does not run; the upper limit keeps a large file from being read whole.
  TORVBytes Buffer(static_cast<size_t>(std::clamp<int64_t>(Size, 1, TORVTableFileManager::BackupChunkSize)));
  // Whatever the creation wrote is cut off, so that nothing of it can remain behind a shorter
  // copy.
  TargetStream.SetSize(0);
  Source.SetPosition(0);
  TargetStream.SetPosition(0);
  bool Continue = true;
  for (int64_t Done = 0; Continue && Done < Size;) {
    // The last read asks just for the rest: with a buffer of 1000 bytes, a file of 2500 is copied
    // as 1000, 1000 and 500.
    const auto Wanted = static_cast<int32_t>(std::min<int64_t>(Size - Done, static_cast<int64_t>(Buffer.size())));
    const int32_t Got = Source.Read(Buffer.data(), Wanted);
    // A short read before the size the file had would leave a truncated
    // index file taken as complete.
    if (Got != Wanted)
      FIndexManager->CorruptError(FormatString(u"Error reading %ss for a copy - Offset: %s Requested: %s Actual: %s",
                                               {FIndexManager->GetBufferName(), IntToString(Done),
                                                IntToString(Wanted), IntToString(Got)}));
    if (TargetStream.Write(Buffer.data(), Got) != Got)
      Target.CorruptError(FormatString(u"Error writing %ss of a copy - Offset: %s Requested: %s",
                                       {Target.GetBufferName(), IntToString(Done), IntToString(Got)}));
    Done += Got;
    Continue = Session.CheckProgressInterval(PercentOf(Done, Size));
  }
  if (!Continue) return false;
  // The cache still holds what the creation wrote; none of it may go down
  // over the copy, whose header is read again.
  Target.DropCache();
  return true;
}

bool TORVTableManager::BuildNormalIndex(TORVTableManager& Rows, int32_t IndexNumber) {
  TORVProgressScope Progress(GetSessionManager());
  return ScanRows(Rows, false, [&](TORVRowsetRowValues& Values, TORVRowsetRow&, int32_t Number) {
    // Rows may be the old table's manager while the keys go into this one's index. The entries
    // refer to rows by Number, so both files must number their rows alike.
    RunForRow(AlterationErrorFormat, Values, [&] { InsertNewKey(Values, Number, IndexNumber); });
  });
}

void TORVTableManager::FreeIndexForRebuild(int32_t IndexNumber, TORVIndex& OldIndex) {
  TORVIndexes& Indexes = FTable->GetIndexes();
  TORVIndex& Index = *Indexes.GetIndex(IndexNumber);
  // The pages hold keys of the old definition, whose key size and columns
  // lay them out; they are walked under it to be freed, written, and
  // dropped from the cache so that no page keeps the old layout.
  std::unique_ptr<TORVIndex> Saved(static_cast<TORVIndex*>(Indexes.GetNewObject()));
  // Keeps the new definition while the index object temporarily carries the old one; both ways out
  // of the try block put it back.
  Saved->Assign(&Index, true);
  Index.Assign(&OldIndex, true);
  try {
    // The assigned columns would find this table's columns by their IDs,
    // whose new types size the keys differently; the old table's columns
    // keep the sizes the pages were written with. The restoring Assign
    // drops these references again.
    TORVIndexColumns& Columns = *Index.GetIndexColumns();
    TORVIndexColumns& OldColumns = *OldIndex.GetIndexColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
      Columns.GetIndexColumn(Position)->SetSourceColumn(OldColumns.GetIndexColumn(Position)->GetSourceColumn());
    FIndexManager->AlterIndex(IndexNumber);
    // Has to come before the cache is dropped below, or the changes made in freeing the pages
    // would be lost with it.
    FIndexManager->Write(false);
  } catch (...) {
    Index.Assign(Saved.get(), true);
    throw;
  }
  Index.Assign(Saved.get(), true);
  FIndexManager->DropCache();
  // The navigator and key values were made for the former key layout, so they are replaced once
  // the new definition is back in place and before any key is inserted.
  ClearKeyValues(IndexNumber);
  ClearIndexNavigator(IndexNumber);
  AddIndexNavigator(IndexNumber);
  AddKeyValues(IndexNumber);
}

bool TORVTableManager::AlterIndexes(TORVTableManager& NewTableManager) {
  TORVBaseTable& NewTable = *NewTableManager.GetTable();
  const TORVAlterStates State = NewTable.GetAlterStates();
  // Without a rebuild of the rows the new rows file is not the one to read, so the keys are taken
  // from the old table's rows.
  TORVTableManager& Rows = State.Contains(asRebuildRows) ? NewTableManager : *this;
  TORVIndexes& Indexes = NewTable.GetIndexes();
  bool Result = true;
  if (State.Contains(asRebuildAllIndexes)) {
    if (State.Contains(asIndexesDropped)) NewTableManager.DropResultSetIndexes();
    for (int32_t Number = 0; Result && Number < Indexes.GetCount(); ++Number) {
      TORVIndex* Index = Indexes.GetIndex(Number);
      AlterStatus(FormatString(u"Altering %s %s", {Index->GetTypeName(), Index->GetName()}));
      Result = NewTableManager.BuildNormalIndex(Rows, Number);
    }
  } else {
    // Copies first and drops afterwards: the copy replaces the whole index file and would bring
    // dropped indexes back.
    Result = BackupIndexes(NewTableManager);
    if (Result && State.Contains(asIndexesDropped)) NewTableManager.DropResultSetIndexes();
    for (int32_t Number = 0; Result && State.Contains(asIndexesAltered) && Number < Indexes.GetCount(); ++Number) {
      TORVIndex* Index = Indexes.GetIndex(Number);
      // Indexes that enforce key constraints are passed over here; AlterConstraints rebuilds
      // those, with the check of each row.
      if (!Index->GetAltered() || (Index->GetIndexType() != itIndex && Index->GetIndexType() != itTextIndex))
        continue;
      auto* OldIndex = static_cast<TORVIndex*>(FTable->GetIndexes().FindByID(Index->GetID(), false));
      if (OldIndex == nullptr) continue;
      AlterStatus(FormatString(u"Altering %s %s", {Index->GetTypeName(), Index->GetName()}));
      NewTableManager.FreeIndexForRebuild(Number, *OldIndex);
      Result = NewTableManager.BuildNormalIndex(Rows, Number);
    }
  }
  if (Result) {
    NewTableManager.FIndexManager->CopyHeader(*FIndexManager);
    NewTableManager.FIndexManager->SetModified(true);
  }
  return Result;
}

// ------------------------------------------------------------- key constraints

void TORVTableManager::AlterConstraintIndex(TORVConstraint& Constraint, TORVIndex& Index) {
  TORVIndexes& Indexes = FTable->GetIndexes();
  // The index takes the constraint's name if no other index has it, otherwise a unique name made
  // from it.
  Index.SetName(Indexes.FindByName(Constraint.GetName(), false) == nullptr ? Constraint.GetName()
                                                                           : Indexes.GetUniqueName(Constraint.GetName()));
  Index.SetHidden(Constraint.GetHidden());
  // Index types and key constraint types share their values, so the constraint's type is used
  // directly.
  Index.SetIndexType(Constraint.GetConstraintType());
  Index.SetOwnerConstraint(&Constraint);
  TORVIndexColumns& Columns = *Index.GetIndexColumns();
  Columns.Clear();
  TORVConstraintColumns& Members = *Constraint.GetConstraintColumns();
  for (int32_t Position = 0; Position < Members.GetCount(); ++Position) {
    std::unique_ptr<TORVIndexColumn> Column(static_cast<TORVIndexColumn*>(Columns.GetNewObject()));
    Column->SetSourceColumn(static_cast<TORVConstraintColumn*>(Members.GetObjects(Position))->GetColumn());
    Columns.Add(Column.get());
    // Released only after the list has accepted the column, so a failing Add still destroys it.
    Column.release();
  }
}

bool TORVTableManager::BuildConstraintIndex(TORVTableManager& Rows, TORVConstraint& Constraint) {
  TORVProgressScope Progress(GetSessionManager());
  const int32_t IndexNumber = Constraint.GetEnforcingIndex()->GetPosition();
  // Reset so that the test after the first pass sees only a delay requested by this build, not one
  // left from earlier work.
  FTable->SetDelayedConstraintCheck(false);
  auto Pass = [&](bool Delayed) {
    return ScanRows(Rows, false, [&](TORVRowsetRowValues& Values, TORVRowsetRow&, int32_t Number) {
      RunForRow(AlterationErrorFormat, Values, [&] {
        // The check comes before the row's own key is inserted, so it meets only keys of earlier
        // rows. If rows 1 and 3 share a key, row 1 passes and row 3 is the one that finds it
        // taken.
        CheckConstraint(Constraint, Values, Number, toInsertRow, Delayed);
        // The delayed pass only checks; the first pass has already inserted a key for every row.
        if (!Delayed) InsertNewKey(Values, Number, IndexNumber);
        UnlockConstraints();
      });
    });
  };
  bool Completed = Pass(false);
  // A check that had to wait for every row (a key of the table itself) is
  // made again now that the keys are all in place.
  if (Completed && FTable->GetDelayedConstraintCheck()) Completed = Pass(true);
  return Completed;
}

bool TORVTableManager::AlterConstraints(TORVTableManager& NewTableManager) {
  TORVBaseTable& NewTable = *NewTableManager.GetTable();
  const TORVAlterStates State = NewTable.GetAlterStates();
  TORVTableManager& Rows = State.Contains(asRebuildRows) ? NewTableManager : *this;
  TORVConstraints& OldConstraints = FTable->GetConstraints();
  TORVConstraints& NewConstraints = NewTable.GetConstraints();
  TORVIndexes& NewIndexes = NewTable.GetIndexes();
  bool Result = true;
  // With any of these states set, AlterIndexes fills the new index file, and a copy made here
  // would overwrite its work.
  if (!State.Contains(asRebuildAllIndexes) && !State.Contains(asIndexesAltered) &&
      !State.Contains(asIndexesDropped))
    Result = BackupIndexes(NewTableManager);
  if (Result && State.Contains(asKeyConstraintDropped)) {
    for (int32_t Position = 0; Result && Position < OldConstraints.GetCount(); ++Position) {
      TORVConstraint& Old = *OldConstraints.GetConstraint(Position);
      // Constraints are matched by ID, not by name, so a renamed key is not taken for a dropped
      // one.
      if (!IsKeyConstraint(Old) || NewConstraints.FindByID(Old.GetID(), false) != nullptr) continue;
      NewTableManager.AlterStatus(FormatString(u"Dropping %s %s", {Old.GetConstraintTypeName(), Old.GetName()}));
      auto* Index = static_cast<TORVIndex*>(NewIndexes.FindByID(Old.GetEnforcingIndexID(), false));
      if (Index == nullptr) continue;
      const int32_t Number = Index->GetPosition();
      Result = NewTableManager.FIndexManager->DropIndex(Number);
      // The object is removed only after its pages are gone; after a stop it stays, and Result
      // ends both this loop and the steps below.
      if (Result) NewTableManager.RemoveIndexObject(Number);
    }
  }
  if (Result && State.Contains(asKeyConstraintAdded)) {
    for (int32_t Position = 0; Result && Position < NewConstraints.GetCount(); ++Position) {
      TORVConstraint& Added = *NewConstraints.GetConstraint(Position);
      if (!IsKeyConstraint(Added) || OldConstraints.FindByID(Added.GetID(), false) != nullptr) continue;
      NewTableManager.AlterStatus(FormatString(u"Adding %s %s", {Added.GetConstraintTypeName(), Added.GetName()}));
      std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(NewIndexes.GetNewObject()));
      NewTableManager.AlterConstraintIndex(Added, *Index);
      NewIndexes.Add(Index.get());
      TORVIndex* Enforcing = Index.release();
      // The link must be set before the build, which finds the number of the index through the
      // constraint. The position exists only since the index was added to the list.
      Added.SetEnforcingIndex(Enforcing);
      const int32_t Number = Enforcing->GetPosition();
      // Both must exist under the new number before the build, because inserting keys works with
      // them.
      NewTableManager.AddIndexNavigator(Number);
      NewTableManager.AddKeyValues(Number);
      try {
        NewTableManager.FIndexManager->CreateIndex(Number);
        Result = NewTableManager.BuildConstraintIndex(Rows, Added);
      } catch (...) {
        WhileUnwinding([&] {
          NewTableManager.ClearKeyValues(Number);
          NewTableManager.ClearIndexNavigator(Number);
        });
        throw;
      }
      // A stop needs the same cleanup as a failure, but arrives as a result and not as an
      // exception.
      if (!Result) {
        NewTableManager.ClearKeyValues(Number);
        NewTableManager.ClearIndexNavigator(Number);
      }
    }
  }
  if (Result && State.Contains(asKeyConstraintAltered)) {
    for (int32_t Position = 0; Result && Position < NewConstraints.GetCount(); ++Position) {
      TORVConstraint& Altered = *NewConstraints.GetConstraint(Position);
      if (!IsKeyConstraint(Altered) || !Altered.GetAltered()) continue;
      auto* Old = static_cast<TORVConstraint*>(OldConstraints.FindByID(Altered.GetID(), false));
      if (Old == nullptr) continue;
      // A column's change of type flags the keys over it without changing
      // their definition.
      if (!Altered.GetAlterState(Old).Contains(asKeyConstraintAltered) &&
          !KeyColumnsChanged(*Altered.GetEnforcingIndex(), *Old->GetEnforcingIndex()))
        continue;
      NewTableManager.AlterStatus(FormatString(u"Altering %s %s", {Altered.GetConstraintTypeName(), Altered.GetName()}));
      NewTableManager.FreeIndexForRebuild(Altered.GetEnforcingIndex()->GetPosition(), *Old->GetEnforcingIndex());
      Result = NewTableManager.BuildConstraintIndex(Rows, Altered);
    }
  }
  if (Result) {
    NewTableManager.FIndexManager->CopyHeader(*FIndexManager);
    NewTableManager.FIndexManager->SetModified(true);
  }
  return Result;
}

// ------------------------------------------------------------- published updates

bool TORVTableManager::AlterPublishedUpdates(TORVTableManager& NewTableManager) {
  // If either table is without a published updates file there is nothing to carry over, which
  // counts as success.
  if (!HasPublishedFile() || !NewTableManager.HasPublishedFile()) return true;
  AlterStatus(u"Altering published updates");
  TORVProgressScope Progress(GetSessionManager());
  TORVSessionManager& Session = GetSessionManager();
  TORVMemoryStream Update(GetSessionSettings().GetCharacterSet());
  // Each update is unpacked by the old table's setting and packed again by the new one's, so the
  // compression can change in either direction.
  const bool Decompress = FTable->GetPublishCompression() > 0;
  const int32_t Compression = NewTableManager.GetTable()->GetPublishCompression();
  const int32_t LastNumber = FPublishedUpdatesManager->GetLastNumber();
  bool Continue = true;
  // The loop has no increment of its own: the read moves BlockNumber on to the next update, which
  // can lie several blocks further.
  for (int32_t BlockNumber = 1; Continue && BlockNumber <= LastNumber;) {
    // One stream serves all updates; without the truncation, the rest of a longer update would
    // trail a shorter one.
    Update.Truncate();
    ReadPublishedUpdatesStream(BlockNumber, Update, Decompress);
    NewTableManager.WritePublishedUpdatesStream(Update, Compression);
    // After the final update BlockNumber can lie past the end; with 10 blocks, 11 would show as
    // 110 percent without the limit.
    Continue = Session.CheckProgressInterval(PercentOf(std::min(BlockNumber, LastNumber), LastNumber));
  }
  if (!Continue) return false;
  NewTableManager.FPublishedUpdatesManager->CopyHeader(*FPublishedUpdatesManager);
  NewTableManager.FPublishedUpdatesManager->SetModified(true);
  return true;
}

}  // namespace orv
