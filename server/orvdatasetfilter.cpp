// The dataset's filters and searches: the Filter text as a cursor filter,
// OnFilterRecord as the cursor's row filter, and the record searches and
// lookups of the framework run on the cursor.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvcursorcall.h"
#include "server/orvdataset.h"
#include "server/orvdberror.h"
#include "server/orvvaluevariant.h"

namespace orv {

// ---------------------------------------------------------------- filters

int32_t TORVDataSet::CreateExprFilter(const TORVString& Text, const TFilterOptions& Options) {
  try {
    return FHandle->CreateFilter(Text, Options.Contains(foCaseInsensitive), Options.Contains(foNoPartialCompare),
                                 true);
  } catch (const EORVAbortException&) {
    return 0;
  } catch (...) {
    RaiseComponentError();
  }
}

void TORVDataSet::SetActiveFilter(int32_t& Handle, int32_t NewHandle) {
  try {
    if (GetFiltered() || FInternalFiltered) {
      CursorPosChanged();
      if (Handle != 0) FHandle->DropFilter(Handle);
      Handle = NewHandle;
      if (Handle != 0) FHandle->ActivateFilter(Handle);
    } else {
      if (Handle != 0) FHandle->DropFilter(Handle);
      Handle = NewHandle;
    }
  } catch (...) {
    // Clearing the filter goes on whatever the cursor says.
    if (NewHandle == 0) {
      Handle = 0;
      return;
    }
    RaiseComponentError();
  }
}

void TORVDataSet::BindRecordFilter(bool Bind) {
  if (Bind) {
    FHandle->SetFilterRow(&CursorRow(GetFilterRecordBuffer()));
    FHandle->SetOnFilterRow([this](bool& Accept) { RecordFilter(Accept); });
  } else {
    FHandle->SetOnFilterRow(nullptr);
    FHandle->SetFilterRow(nullptr);
  }
}

void TORVDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  const int32_t NewHandle = GetFilter().empty() ? 0 : CreateExprFilter(GetFilter(), GetFilterOptions());
  // The row filter first, so that the position the expression filter
  // settles on passes both.
  if (GetOnFilterRecord()) BindRecordFilter(true);
  SetActiveFilter(FExprFilterHandle, NewHandle);
  FFilterExecutionTime += CursorCall([&] { return FHandle->GetFilterExecutionTime(); });
}

void TORVDataSet::DeactivateFilters(bool IgnoreErrors) {
  try {
    BindRecordFilter(false);
    if (FExprFilterHandle != 0) FHandle->DeactivateFilter(FExprFilterHandle);
  } catch (const EORVAbortException&) {
  } catch (...) {
    if (!IgnoreErrors) RaiseComponentError();
  }
}

void TORVDataSet::RecordFilter(bool& Accept) {
  const TDataSetState Saved = SetTempState(dsFilter);
  try {
    Accept = true;
    if (GetOnFilterRecord()) GetOnFilterRecord()(this, Accept);
  } catch (...) {
    try {
      InternalHandleException();
    } catch (...) {
      RestoreState(Saved);
      throw;
    }
  }
  RestoreState(Saved);
}

void TORVDataSet::SetFilterData(const TORVString& Text, const TFilterOptions& Options) {
  if (GetActive() && GetFiltered()) {
    CheckBrowseMode();
    if (GetFilter() != Text || GetFilterOptions() != Options) {
      // Built before anything changes: a filter the cursor refuses leaves
      // the old one in force.
      const int32_t NewHandle = Text.empty() ? 0 : CreateExprFilter(Text, Options);
      SetActiveFilter(FExprFilterHandle, NewHandle);
      FFilterExecutionTime = CursorCall([&] { return FHandle->GetFilterExecutionTime(); });
    }
  }
  TDataSet::SetFilter(Text);
  TDataSet::SetFilterOptions(Options);
  if (GetActive() && GetFiltered()) First();
}

void TORVDataSet::SetFilter(const TORVString& Value) { SetFilterData(Value, GetFilterOptions()); }

void TORVDataSet::SetFilterOptions(const TFilterOptions& Value) { SetFilterData(GetFilter(), Value); }

void TORVDataSet::SetFiltered(bool Value) {
  if (!GetActive()) {
    TDataSet::SetFiltered(Value);
    return;
  }
  CheckBrowseMode();
  if (GetFiltered() != Value) {
    TDataSet::SetFiltered(Value);
    try {
      if (Value)
        ActivateFilters();
      else
        DeactivateFilters(false);
    } catch (...) {
      // A filter the cursor refuses leaves the dataset as it was.
      TDataSet::SetFiltered(!Value);
      if (Value) DeactivateFilters(true);
      CursorPosChanged();
      throw;
    }
  }
  First();
}

void TORVDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (!(GetActive() && GetFiltered())) {
    TDataSet::SetOnFilterRecord(std::move(Value));
    return;
  }
  CheckBrowseMode();
  TDataSet::SetOnFilterRecord(std::move(Value));
  BindRecordFilter(static_cast<bool>(GetOnFilterRecord()));
  CursorPosChanged();
  First();
}

void TORVDataSet::InternalSetFiltered(bool Value) {
  if (!GetActive()) return;
  CheckBrowseMode();
  if (FInternalFiltered == Value) return;
  FInternalFiltered = Value;
  if (Value)
    ActivateFilters();
  else
    DeactivateFilters(false);
}

// -------------------------------------------------------------- searching

// The search on the filtered cursor, which leaves the row found in the
// spare buffer. Positions are judged by the rows' keys against Start, not
// by BOF and EOF: switching a filter on moves the cursor off a row it
// rejects (often onto the next match already), and a row filter that finds
// nothing further brings the cursor back to where it was.
bool TORVDataSet::FindOnCursor(bool Restart, bool GoForward, const TBookmark& Start) {
  TORVCursor& Cursor = *FHandle;
  TORVCursorRow& Row = CursorRow(GetTempBuffer());
  const bool RowFiltered = static_cast<bool>(Cursor.GetOnFilterRow());
  // The current row's place against Start; nullopt without a current row.
  auto Place = [&]() -> std::optional<int32_t> {
    if (Cursor.GetBOF() && Cursor.GetEOF()) return std::nullopt;
    Cursor.InternalGetCurrentRow(Row);
    if (Row.GetNumber() == 0) return std::nullopt;
    TBookmark Current(static_cast<std::size_t>(GetBookmarkSize()));
    WriteBookmark(Row, Current.data());
    return CompareBookmarks(Current, Start);
  };
  // A row filter that accepts no row at all leaves the cursor on one it
  // rejects.
  auto Accepted = [&] {
    if (!RowFiltered) return true;
    Cursor.InternalGetCurrentRow(*Cursor.GetFilterRow());
    return Cursor.CheckFilterRowEvent();
  };
  if (Restart || Start.empty()) {
    if (GoForward)
      Cursor.First();
    else
      Cursor.Last();
    if (Cursor.GetBOF() && Cursor.GetEOF()) return false;
    Cursor.InternalGetCurrentRow(Row);
    return Row.GetNumber() != 0 && Accepted();
  }
  const int32_t Sign = GoForward ? 1 : -1;
  std::optional<int32_t> Where = Place();
  // Bounded by the rows: each step moves on or ends the search.
  for (int32_t Steps = Cursor.GetTotalRowCount() + 2; Steps > 0; --Steps) {
    if (Where && *Where * Sign > 0) return Accepted();
    const int32_t From = Cursor.GetRowNumber();
    if (GoForward)
      Cursor.Next();
    else
      Cursor.Prior();
    if (GoForward ? Cursor.GetEOF() : Cursor.GetBOF()) return false;
    if (RowFiltered && Cursor.GetRowNumber() == From) return false;
    Where = Place();
  }
  return false;
}

bool TORVDataSet::FindRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  CursorPosChanged();
  // A dataset that is not filtered searches with its filter all the same.
  const bool SwitchFilters = !GetFiltered();
  const TBookmark Start = GetBookmark();
  bool Found = false;
  try {
    if (SwitchFilters) InternalSetFiltered(true);
    try {
      Found = FindOnCursor(Restart, GoForward, Start);
    } catch (const EORVAbortException&) {
      Found = false;
    } catch (...) {
      RaiseComponentError();
    }
  } catch (...) {
    if (SwitchFilters) {
      try {
        InternalSetFiltered(false);
      } catch (...) {
        // The search's own failure is the one to report.
        FInternalFiltered = false;
      }
    }
    throw;
  }
  if (SwitchFilters) InternalSetFiltered(false);
  if (!Found) return false;
  // On the found row itself: a cursor that First or Last left there may
  // stand at BOF or EOF, and one whose filter went off may have moved.
  CursorCall([&] { FHandle->SetToBookmark(*CursorRow(GetTempBuffer()).GetBookmarkValues()); });
  TResyncMode Mode;
  Mode.Include(rmExact);
  Mode.Include(rmCenter);
  Resync(Mode);
  DoAfterScroll();
  return true;
}

bool TORVDataSet::LocateRecord(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues,
                               TLocateOptions Options) {
  CheckBrowseMode();
  CursorPosChanged();
  if (TrimString(KeyFields).empty()) DatabaseError(ORV_NO_LOCATE_FIELDS_MSG);
  try {
    std::unique_ptr<TORVMappedCursorColumns> Columns = FHandle->GetColumnsForNames(KeyFields);
    TORVContainedCursorColumnValues Values(Columns.get());
    // A field without a value would be searched for NULL.
    if (KeyValues.size() < static_cast<std::size_t>(Values.GetCount()))
      DatabaseError(FormatString(ORV_LOCATE_VALUES_MSG, {IntToString(Values.GetCount()),
                                                         IntToString(static_cast<int32_t>(KeyValues.size()))}));
    const int32_t Given = Values.GetCount();
    for (int32_t Index = 0; Index < Given; ++Index)
      SetAsVariant(*Values.GetItems(Index), KeyValues[static_cast<std::size_t>(Index)]);
    int32_t PartialLength = 0;
    if (Options.Contains(loPartialKey) && Given > 0) {
      TORVColumn& Last = *Columns->GetCursorColumn(Given - 1)->GetSourceColumn();
      const bool Text = Last.GetDataType() == dtCharacter ||
                        (Last.GetDataType() == dtLargeObject && Last.GetSubType() == stClob);
      TORVValue& Value = *Values.GetItems(Given - 1);
      if (Text && !Value.GetNull()) PartialLength = static_cast<int32_t>(Value.GetAsString().size());
    }
    return FHandle->Locate(*Columns, Values, PartialLength, Options.Contains(loCaseInsensitive));
  } catch (const EORVAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError();
  }
}

bool TORVDataSet::Locate(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues,
                         TLocateOptions Options) {
  DoBeforeScroll();
  const bool Found = LocateRecord(KeyFields, KeyValues, Options);
  if (Found) {
    TResyncMode Mode;
    Mode.Include(rmExact);
    Mode.Include(rmCenter);
    Resync(Mode);
    DoAfterScroll();
  }
  return Found;
}

TVariant TORVDataSet::Lookup(const TORVString& KeyFields, const std::vector<TVariant>& KeyValues,
                             const TORVString& ResultFields) {
  TVariant Result = TVariant::Null();
  if (!LocateRecord(KeyFields, KeyValues, TLocateOptions())) return Result;
  // The row goes into the spare buffer after the window, so the records
  // on show stay as they are.
  TRecordBuffer Buffer = GetTempBuffer();
  CursorCall([&] { FHandle->GetCurrentRow(CursorRow(Buffer), false); });
  const TDataSetState Saved = SetTempState(dsCalcFields);
  try {
    CalculateFields(Buffer);
    // Several fields give the array of their values, in the order named.
    if (ResultFields.find(u';') == TORVString::npos) {
      Result = FieldByName(ResultFields)->GetValue();
    } else {
      std::vector<TVariant> Values;
      TORVString Rest = ResultFields;
      while (!Rest.empty()) Values.push_back(FieldByName(TrimString(Extract(Rest, u";")))->GetValue());
      Result = TVariant::FromArray(std::move(Values));
    }
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
  return Result;
}

}  // namespace orv
