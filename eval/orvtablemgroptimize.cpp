// OPTIMIZE TABLE on the table manager: every live row copied into the
// maintenance copy's new files in the order of one index, with its row ID,
// so that the new rows file holds no free slots and reads in that order;
// and the checksum written into a table's files after an alteration.
#include <algorithm>
#include <memory>

#include "base/orverror.h"
#include "catalog/orvtable.h"
#include "core/orvsessionmgr.h"
#include "eval/orvtablemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvrowsfile.h"

namespace orv {

bool TORVTableManager::Optimize(TORVTableManager& NewTableManager, int32_t IndexToUse) {
  TORVSessionManager& Session = GetSessionManager();
  TORVBaseTable& NewTable = *NewTableManager.GetTable();
  const int32_t CharacterSet = GetSessionSettings().GetCharacterSet();
  std::unique_ptr<TORVRowsetRow> NewRow = NewTableManager.CreateNewRow();
  TORVRowsetRowValues NewValues(NewTableManager.RowsetManager(), CharacterSet);
  TORVProgressScope Progress(Session);
  TTimedLog TimedLog(*this, u"Optimization of the %s %s started at %s", u"Optimization of the %s %s ended at %s");
  std::unique_ptr<TORVRowsetRow> Row = CreateNewRow();
  TORVRowsetRowValues Values(FRowsetManager.get(), CharacterSet);
  const int64_t Total = FRowsetManager->GetRowCount();
  int64_t Count = 0;
  bool Continue = true;
  for (bool On = GetRowForFirstKey(*Row, IndexToUse); On && Continue; On = GetRowForNextKey(*Row, IndexToUse)) {
    Values.SetRow(Row.get());
    NewRow->Initialize();
    NewValues.SetRow(NewRow.get());
    NewValues.Clear();
    AssignByOldPosition(Values, NewValues, NewTable);
    int32_t Number = 0;
    int32_t Version = 0;
    int32_t Counter = 0;
    NewTableManager.InsertRow(NewValues, Number, Version, Counter, true);
    ++Count;
    Continue = Session.CheckProgressInterval(static_cast<int32_t>(Total <= 0 ? 100 : std::min<int64_t>(Count * 100 / Total, 100)));
  }
  if (Continue)
    Continue = NewTableManager.FinishRebuild(*this, u"The optimization could not complete due to an error with the row %s (%s)");
  return Continue;
}

void TORVTableManager::AssignTableCheckSum(uint32_t NewCheckSum) {
  FTable->AssignCheckSum(NewCheckSum);
  SetModified();
}

}  // namespace orv
