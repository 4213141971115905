/*
 * Ties the columns a cursor shows to the columns beneath them. Each cursor or bookmark column
 * keeps a source ID and a cached pointer; the pointer is filled on first request by searching the
 * list reached through the parent, so a column needs its parent set before it can resolve. The
 * mapped lists only select columns that live elsewhere: one streams them as positions in the
 * cursor's full list, the other turns such a selection into source columns.
 */
#include "catalog/orvcursorcolumns.h"

#include "base/orverrors.h"
#include "base/orvmemocast.h"
#include "base/orvsameclasscast.h"
#include "catalog/orvcursor.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"

namespace orv {

// ---------------------------------------------------------------------------
// TORVCursorColumn

TORVString TORVCursorColumn::GetTypeName() const { return u"column"; }

TORVColumn* TORVCursorColumn::GetSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  // Asked again after each copy of the columns, which a cursor's restart
  // makes at every execution: the full cast walks the class tree.
  auto* Owner = MemoCast<TORVCursorColumns>(FParent);
  // Without a parent or cursor the result is nullptr and nothing is cached, so a later call, once
  // the owner is set, searches again.
  if (Owner != nullptr && Owner->GetCursor() != nullptr)
    FSourceColumn = static_cast<TORVColumn*>(Owner->GetCursor()->ReadColumns()->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

void TORVCursorColumn::SetSourceColumn(TORVColumn* Column) {
  FSourceColumn = Column;
  // Pointer and ID are set together, because Save, Compare and Assign work from the ID alone. A
  // null column gives ID 0.
  FSourceColumnID = Column != nullptr ? Column->GetID() : 0;
}

void TORVCursorColumn::ResetReferences() {
  TORVCatalogObject::ResetReferences();
  // Drops only the cached pointer. The ID stays, so the next GetSourceColumn can search the
  // owner's columns again.
  FSourceColumn = nullptr;
}

void TORVCursorColumn::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogObject::Assign(FromObject, CopyReferences);
  // Takes the ID and not the cached pointer, which may point into another cursor's Columns.
  if (auto* From = SameClassCast<TORVCursorColumn>(FromObject, this); From != nullptr && From != this)
    FSourceColumnID = From->FSourceColumnID;
}

bool TORVCursorColumn::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVCursorColumn*>(ObjectToCompare);
  // An object of another class has no source ID to compare, so the base comparison alone decides.
  return Other == nullptr || Other->FSourceColumnID == FSourceColumnID;
}

void TORVCursorColumn::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FSourceColumnID);
}

void TORVCursorColumn::Load(TORVMemoryStream& Stream) {
  TORVCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  // The cached pointer belonged to the ID held before the load; clearing it makes the next
  // GetSourceColumn search for the new one.
  FSourceColumn = nullptr;
}

// ---------------------------------------------------------------------------
// TORVCursorColumns

TORVCursorColumns::TORVCursorColumns(TORVCursor* Cursor, bool OwnsObjects)
    : TORVCatalogObjects(OwnsObjects), FCursor(Cursor) {
  if (Cursor != nullptr) FCatalogCharacterSet = Cursor->GetCharacterSet();
}

TORVString TORVCursorColumns::GetTypeName() const { return u"column"; }

TORVConfigObject* TORVCursorColumns::CreateObject() { return new TORVCursorColumn(); }

TORVCursorColumn* TORVCursorColumns::GetCursorColumn(int32_t Index) const {
  // The cast is unchecked, so the list must hold nothing but TORVCursorColumn objects, as
  // CreateObject makes them.
  return static_cast<TORVCursorColumn*>(GetObjects(Index));
}

// ---------------------------------------------------------------------------
// TORVMappedCursorColumns

void TORVMappedCursorColumns::Save(TORVMemoryStream& Stream, bool /*CRCOnly*/) {
  Stream.WriteInteger(GetCount());
  // Writes the position in the cursor's list, not Index: a selection of the columns at 4 and 1
  // gives the integers 2, 4, 1, 12 bytes in all.
  for (int32_t Index = 0; Index < GetCount(); ++Index) Stream.WriteInteger(GetCursorColumn(Index)->GetPosition());
}

void TORVMappedCursorColumns::Load(TORVMemoryStream& Stream) {
  // Positions are looked up here, so the cursor's own columns must be in place before a selection
  // is loaded.
  TORVCursorColumns* Source = FCursor->GetCursorColumns();
  auto Corrupt = [](const TORVString& Detail) {
    RaiseError(ORV_CORRUPT_ERROR, {u"column list", u"record", Detail});
  };
  if (Stream.GetAvailable() < 4) Corrupt(u"the count of columns is missing");
  const int32_t Count = Stream.ReadInteger();
  // Dividing the bytes avoids a product Count * 4 that could overflow. With 10 bytes left, 10 / 4
  // = 2, so a count of 3 is refused.
  if (Count < 0 || Stream.GetAvailable() / 4 < Count)
    Corrupt(FormatString(u"%s column positions cannot follow in %s bytes",
                         {IntToString(Count), IntToString(static_cast<int32_t>(Stream.GetAvailable()))}));
  // Collects the columns first, so a bad position raises while the present selection is still
  // whole.
  std::vector<TORVConfigObject*> Columns;
  Columns.reserve(static_cast<size_t>(Count));
  for (int32_t Index = 0; Index < Count; ++Index) {
    const int32_t Position = Stream.ReadInteger();
    if (Position < 0 || Position >= Source->GetCount())
      Corrupt(FormatString(u"the column position %s is outside the cursor's columns", {IntToString(Position)}));
    Columns.push_back(Source->GetCursorColumn(Position));
  }
  Clear();
  for (TORVConfigObject* Column : Columns) Add(Column);
}

// ---------------------------------------------------------------------------
// TORVMappedColumns

void TORVMappedColumns::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  auto* From = dynamic_cast<TORVMappedCursorColumns*>(FromObject);
  if (From == nullptr) {
    TORVColumns::Assign(FromObject, CopyReferences);
    return;
  }
  Clear();
  // Each source column is resolved through the cursor of From, which must therefore still be set.
  for (int32_t Index = 0; Index < From->GetCount(); ++Index) Add(From->GetCursorColumn(Index)->GetSourceColumn());
}

// ---------------------------------------------------------------------------
// Bookmark columns and cursor indexes

TORVString TORVBookmarkColumn::GetTypeName() const { return u"bookmark column"; }

TORVColumn* TORVBookmarkColumn::GetSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  auto* Owner = MemoCast<TORVBookmarkColumns>(FParent);
  if (Owner != nullptr && Owner->GetColumns() != nullptr)
    FSourceColumn = static_cast<TORVColumn*>(Owner->GetColumns()->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

void TORVBookmarkColumn::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVIndexColumn::Assign(FromObject, CopyReferences);
  // Takes the resolved pointer, so this column returns it without searching its own parent's list;
  // the column must outlive this object.
  if (auto* From = MemoCast<TORVIndexColumn>(FromObject); From != nullptr && From != this)
    FSourceColumn = From->GetSourceColumn();
}

TORVString TORVBookmarkColumns::GetTypeName() const { return u"bookmark column"; }

TORVConfigObject* TORVBookmarkColumns::CreateObject() { return new TORVBookmarkColumn(); }

// The key columns' lookup is the engine's own: it hands no column out.
TORVColumns* TORVCursorIndexes::GetColumns() { return FCursor != nullptr ? FCursor->ReadColumns() : nullptr; }

}  // namespace orv
