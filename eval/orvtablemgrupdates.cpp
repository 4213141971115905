// The logged update of a published table: the record that other servers
// load and that cursors' cached updates carry, so its bytes are a contract
// and never change shape.
//
// A row change of a published table appends one record inside the same
// write as the row and its keys (a row put back with KeepExistingValues
// logs nothing): the publish IDs, the operation (1 to 3), the time stamp,
// the stored primary key before the change, then the changed values
// (publish type 0) or all non-hidden ones, each in its TORVValue::Save
// form, in the session's character set.
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "catalog/orvtable.h"
#include "eval/orvtablemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvpublishfile.h"
#include "storage/orvrowsfile.h"

namespace orv {

void TORVTableManager::WriteColumnSection(TORVMemoryStream& Stream, TORVRowValues& Values,
                                          const std::vector<int32_t>& Columns) {
  Stream.WriteInteger(static_cast<int32_t>(Columns.size()));
  for (const int32_t Position : Columns) {
    TORVRowValue* Value = Values.GetRowValue(Position);
    TORVColumn* Column = Value->GetColumn();
    Stream.WriteString(Column->GetName());
    Stream.WriteInteger(Column->GetDataType());
    Stream.WriteInteger(Column->GetSubType());
    Value->Save(Stream);
  }
}

void TORVTableManager::LogRowValues(int32_t RowNumber, TORVRowValues& RowValues, int32_t Operation) {
  const int32_t KeyIndex = PrimaryKeyIndexNumber();
  if (KeyIndex < 0)
    RaiseError(ORV_UPDATE_ERROR,
               {FTable->GetTypeName(), FTable->GetName(), u"a published table needs a primary key to log its changes"});
  TORVMemoryStream Logged(GetSessionSettings().GetCharacterSet());
  std::vector<TORVString> PublishIDs;
  if (FTable->GetLoadingUpdates()) PublishIDs = FTable->GetUpdatePublishIDs();
  PublishIDs.push_back(FTable->GetPublishID());
  Logged.WriteInteger(static_cast<int32_t>(PublishIDs.size()));
  for (const TORVString& ID : PublishIDs) Logged.WriteString(ID);
  Logged.WriteInteger(Operation + 1);
  const int64_t TimeStamp = FDatabaseManager->GetNextTimeStamp();
  FPublishedUpdatesManager->SetLastTimeStamp(TimeStamp);
  Logged.WriteLargeInt(TimeStamp);

  if (Operation != toInsertRow) {
    // The key as stored before this change: an update may be changing the
    // key itself, and the loading side finds its row by the old one.
    std::vector<int32_t> KeyColumns;
    TORVIndexColumns& IndexColumns = *FTable->GetIndexes().GetIndex(KeyIndex)->GetIndexColumns();
    for (int32_t Position = 0; Position < IndexColumns.GetCount(); ++Position)
      KeyColumns.push_back(IndexColumns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition());
    WithStoredRow(RowNumber, [&](TORVRowsetRow& Stored) {
      TORVRowsetRowValues StoredValues(FRowsetManager.get(), GetSessionSettings().GetCharacterSet());
      StoredValues.SetRow(&Stored);
      WriteColumnSection(Logged, StoredValues, KeyColumns);
    });
  }

  if (Operation != toDeleteRow) {
    const bool AllColumns = FTable->GetPublishType() == 1;
    std::vector<int32_t> ValueColumns;
    for (int32_t Position = 0; Position < RowValues.GetCount(); ++Position) {
      TORVRowValue* Value = RowValues.GetRowValue(Position);
      if (Value->GetColumn()->GetHidden()) continue;
      if (AllColumns || Value->GetModified()) ValueColumns.push_back(Position);
    }
    WriteColumnSection(Logged, RowValues, ValueColumns);
  }

  WritePublishedUpdatesStream(Logged, FTable->GetPublishCompression());
}

}  // namespace orv
