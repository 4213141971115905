/*
 * Builds, stores, checks and scripts the indexes of a table, and picks the index that can serve a
 * query condition. An index owns a list of key columns, which record their table column by ID and
 * find it through their parents when first needed. The pointers found this way are caches that
 * ResetReferences drops, while the IDs and names are what gets saved. The key columns and the text
 * word length determine a key size, and that a required page size, which validation compares with
 * the table's index page size. Save and Load rely on the same field order.
 */
#include "catalog/orvindexes.h"

#include <algorithm>

#include "base/orverror.h"
#include "base/orvmemocast.h"
#include "base/orvsameclasscast.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvwordgen.h"
#include "core/orvcommon.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvwords.h"
#include "sql/orvexprtoken.h"

namespace orv {

namespace {

// FormatString puts the limit in place of %s in this message and the two word size messages.
constexpr char16_t PageSizeBelowMsg[] = u"The index page size is below the required of %s";
constexpr char16_t WordSizeBelowMsg[] = u"The word size is below the minimum of %s";
constexpr char16_t WordSizeAboveMsg[] = u"The word size is above the maximum of %s";
constexpr char16_t FilterTypeColumnMsg[] = u"The text filter type column must be a CHAR column";
constexpr char16_t BlobColumnMsg[] = u"BLOB columns cannot be included in a non-text index";
constexpr char16_t NonCharColumnMsg[] =
    u"Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index";

// Large objects other than CLOBs count as uncollated. The same test decides whether a key column
// may have a collation and whether it may be part of a text index.
bool IsCollatedColumn(const TORVColumn& Column) {
  return Column.GetDataType() == dtCharacter ||
         (Column.GetDataType() == dtLargeObject && Column.GetSubType() == stClob);
}

// Bytes per character, used to turn a word length into a key size.
int32_t IndexCharSize(int32_t CharacterSet) { return CharacterSet == CharacterSetUnicode ? 2 : 1; }

TORVString QuotedIndexName(const TORVString& Name) { return QuotedString(Name, u'"'); }

// The configuration the object belongs to: its own, else the nearest one
// above it (key columns and indexes are made without one).
TORVConfig* ConfigOf(const TORVConfigObject* Object) {
  // The object itself is tried first, so its own configuration wins over that of a parent.
  for (const TORVConfigObject* Holder = Object; Holder != nullptr; Holder = Holder->GetParent())
    if (Holder->GetConfig() != nullptr) return Holder->GetConfig();
  return nullptr;
}

// The name comes from a callback on the configuration. Without a configuration or a callback the
// result is empty, which GetSQL takes as the sign to leave out COLLATE.
TORVString CollationName(const TORVConfigObject* Object, int32_t Collation) {
  TORVConfig* Config = ConfigOf(Object);
  if (Config == nullptr || !Config->GetOnGetCollationName()) return TORVString();
  return Config->GetOnGetCollationName()(Collation);
}

// The name a column token names for index choice: where the column comes
// from, else its own.
const TORVString& TokenColumnName(const TORVExprToken* Token) {
  return Token->FOriginName.empty() ? Token->FName : Token->FOriginName;
}

// The argument tokens of a row value, or the token itself: read in place,
// as every filter a query makes asks for its condition's index.
class TConditionColumns {
 public:
  // Keeps the token's pointer and copies nothing, so the token must outlive this object. A row
  // value (A, B) has size 2 and a single column size 1; empty() can be true for a row value
  // without arguments, which the index searches refuse.
  explicit TConditionColumns(TORVExprToken* Token) : FToken(Token), FRow(Token->FTokenType == ttROWVALUE) {}
  size_t size() const { return FRow ? static_cast<size_t>(FToken->GetNumArguments()) : 1; }
  bool empty() const { return size() == 0; }
  TORVExprToken* operator[](size_t Position) const {
    return FRow ? FToken->GetArgument(static_cast<int32_t>(Position)) : FToken;
  }

 private:
  TORVExprToken* FToken;
  bool FRow;
};

}  // namespace

// ---------------------------------------------------------------------------
// TORVIndexColumn

TORVString TORVIndexColumn::GetTypeName() const { return u"index column"; }

// Reads the cached pointer and does no lookup, so the name is empty until GetSourceColumn or
// SetSourceColumn has filled the cache. Code that needs the name for certain calls GetSourceColumn
// first, as Compare and GetSQL do.
TORVString TORVIndexColumn::GetName() const {
  TORVColumn* Column = const_cast<TORVIndexColumn*>(this)->FSourceColumn;
  return Column != nullptr ? Column->GetName() : TORVString();
}

// The column ID stays, so the next GetSourceColumn finds the column again.
void TORVIndexColumn::ResetReferences() {
  TORVCatalogObject::ResetReferences();
  FSourceColumn = nullptr;
}

// The parent is the key column list and its parent the index. A key column not yet in a list has
// no index, so callers test for null.
TORVIndex* TORVIndexColumn::OwnerIndex() const {
  return FParent != nullptr ? MemoCast<TORVIndex>(FParent->GetParent()) : nullptr;
}

// Passes the question up to the index, which answers with its table; a detached key column stands
// for itself.
TORVConfigObject* TORVIndexColumn::GetDependencyParentObject() {
  TORVIndex* Index = OwnerIndex();
  return Index != nullptr ? Index->GetDependencyParentObject() : this;
}

// Climbs from the key column to its index, the index list and the table's columns, then looks the
// ID up and keeps the result. If a link is missing the result is null and nothing is cached, so a
// later call, once the parents are set, can still succeed.
TORVColumn* TORVIndexColumn::GetSourceColumn() {
  if (FSourceColumn != nullptr) return FSourceColumn;
  TORVIndex* Index = OwnerIndex();
  auto* Indexes = Index != nullptr ? MemoCast<TORVIndexes>(Index->GetParent()) : nullptr;
  TORVColumns* Columns = Indexes != nullptr ? Indexes->GetColumns() : nullptr;
  if (Columns != nullptr) FSourceColumn = static_cast<TORVColumn*>(Columns->FindByID(FSourceColumnID, true));
  return FSourceColumn;
}

void TORVIndexColumn::SetSourceColumn(TORVColumn* Value) {
  // Stored before the ID is compared, so passing another object with the same ID refreshes the
  // cache without touching the collation or marking a change. Null clears the cache and leaves the
  // recorded ID alone.
  FSourceColumn = Value;
  if (Value == nullptr || Value->GetID() == FSourceColumnID) return;
  FSourceColumnID = Value->GetID();
  if (IsCollatedColumn(*Value)) {
    FCollation = Value->GetCollation();
    TORVIndex* Index = OwnerIndex();
    // A text index ignores case by default, so the flag is added on top of the column's own
    // collation. TextKeyServes takes it off again when it compares a case-sensitive search.
    if (Index != nullptr && Index->GetIndexType() == itTextIndex) FCollation |= CollationCaseInsensitiveFlag;
  }
  // A new source column brings its own collation, so an explicit choice made for the former column
  // no longer holds.
  FDefaultCollation = true;
  SetModified(true);
}

void TORVIndexColumn::SetCollation(int32_t Value) {
  // Setting the value already in force returns here and leaves FDefaultCollation as it was, so the
  // key keeps following its column if it did before.
  if (Value == FCollation) return;
  TORVColumn* Column = GetSourceColumn();
  if (Column == nullptr || !IsCollatedColumn(*Column)) return;
  FCollation = Value;
  // From now on ResetCollation leaves this collation alone for as long as the column stays a
  // collated one.
  FDefaultCollation = false;
  SetModified(true);
}

void TORVIndexColumn::SetDescending(bool Value) {
  if (Value == FDescending) return;
  FDescending = Value;
  SetModified(true);
}

void TORVIndexColumn::ResetCollation(TORVColumn* ColumnToReset) {
  // The index passes the changed column to each of its key columns, so those built on another
  // column must ignore it.
  if (ColumnToReset == nullptr || ColumnToReset->GetID() != FSourceColumnID) return;
  // A column changed to, say, an integer has no collation to keep, so even an explicit one is
  // dropped and the key returns to following its column.
  if (!IsCollatedColumn(*ColumnToReset)) {
    FCollation = 0;
    FDefaultCollation = true;
    SetModified(true);
  } else if (FDefaultCollation) {
    FCollation = ColumnToReset->GetCollation();
    TORVIndex* Index = OwnerIndex();
    if (Index != nullptr && Index->GetIndexType() == itTextIndex) FCollation |= CollationCaseInsensitiveFlag;
  }
}

void TORVIndexColumn::BlobColumnError() {
  TORVIndex* Index = OwnerIndex();
  // Reported on the index first and then on the key column itself, which alone reports while it
  // belongs to no index.
  if (Index != nullptr) Index->ValidateError(BlobColumnMsg, 0, 0);
  ValidateError(BlobColumnMsg, 0, 0);
}

void TORVIndexColumn::NonCharColumnError() {
  TORVIndex* Index = OwnerIndex();
  if (Index != nullptr) Index->ValidateError(NonCharColumnMsg, 0, 0);
  ValidateError(NonCharColumnMsg, 0, 0);
}

// The two kinds of index have opposite rules for CLOBs: a text index accepts them beside character
// columns, while the other types refuse large objects of either subtype. A key column whose source
// cannot be found yet is left unchecked.
void TORVIndexColumn::Validate() {
  TORVCatalogObject::Validate();
  TORVColumn* Column = GetSourceColumn();
  if (Column == nullptr) return;
  TORVIndex* Index = OwnerIndex();
  if (Index != nullptr && Index->GetIndexType() == itTextIndex) {
    if (!IsCollatedColumn(*Column)) NonCharColumnError();
  } else if (Column->GetDataType() == dtLargeObject) {
    BlobColumnError();
  }
}

void TORVIndexColumn::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = SameClassCast<TORVIndexColumn>(FromObject, this);
  if (From == nullptr || From == this) return;
  // The cached column pointer is not copied, since it points into the source object's table. The
  // ID is what carries over, to be looked up among the columns of the table this copy belongs to.
  FSourceColumnID = From->FSourceColumnID;
  FCollation = From->FCollation;
  FDefaultCollation = From->FDefaultCollation;
  FDescending = From->FDescending;
}

// With CompareID the source columns are matched by ID, which suits two states of the same table.
// Without it they are matched by name, so equal keys in tables that number their columns
// differently compare equal; a source column missing on either side then counts as a difference.
bool TORVIndexColumn::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  auto* Other = dynamic_cast<TORVIndexColumn*>(ObjectToCompare);
  if (Other == nullptr) return false;
  if (CompareID) {
    if (FSourceColumnID != Other->FSourceColumnID) return false;
  } else {
    TORVColumn* Mine = GetSourceColumn();
    TORVColumn* Theirs = Other->GetSourceColumn();
    if (Mine == nullptr || Theirs == nullptr || !SameString(Mine->GetName(), Theirs->GetName())) return false;
  }
  return FCollation == Other->FCollation && FDefaultCollation == Other->FDefaultCollation &&
         FDescending == Other->FDescending;
}

void TORVIndexColumn::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogObject::Save(Stream, CRCOnly);
  // The checksum form writes the column's name in place of its ID, so a different numbering of the
  // columns does not change the checksum. Load cannot read this form.
  if (CRCOnly) {
    TORVColumn* Column = GetSourceColumn();
    Stream.WriteString(Column != nullptr ? Column->GetName() : TORVString());
    Stream.WriteInteger(FCollation);
    return;
  }
  // Load reads these four fields in the same order, so a change here needs the same change there.
  Stream.WriteInteger(FSourceColumnID);
  Stream.WriteInteger(FCollation);
  Stream.WriteBoolean(FDefaultCollation);
  Stream.WriteBoolean(FDescending);
}

void TORVIndexColumn::Load(TORVMemoryStream& Stream) {
  TORVCatalogObject::Load(Stream);
  FSourceColumnID = Stream.ReadInteger();
  FCollation = Stream.ReadInteger();
  FDefaultCollation = Stream.ReadBoolean();
  FDescending = Stream.ReadBoolean();
}

TORVString TORVIndexColumn::GetSQL() {
  TORVColumn* Column = GetSourceColumn();
  TORVString Result = QuotedIndexName(Column != nullptr ? Column->GetName() : TORVString());
  // The key column's own collation, as a column's text names it; without a
  // name the clause is left out, since COLLATE "" does not parse.
  if (Column != nullptr && IsCollatedColumn(*Column)) {
    const TORVString Name = CollationName(this, FCollation);
    if (!Name.empty()) Result += u" COLLATE " + QuotedIndexName(Name);
  }
  if (FDescending) Result += u" DESC";
  return Result;
}

// ---------------------------------------------------------------------------
// TORVIndexColumns

TORVString TORVIndexColumns::GetTypeName() const { return u"index column"; }

TORVConfigObject* TORVIndexColumns::CreateObject() { return new TORVIndexColumn(); }


TORVIndex* TORVIndexColumns::OwnerIndex() const { return MemoCast<TORVIndex>(FParent); }

// The key size of a text index does not depend on its columns: a word length of 30 gives 2 * 30 +
// 3 = 63 in a Unicode configuration and 1 * 30 + 3 = 33 otherwise. For the other types it is the
// sum of the index sizes of the source columns.
void TORVIndexColumns::CalculateKeySize() {
  TORVIndex* Index = OwnerIndex();
  if (Index != nullptr && Index->GetIndexType() == itTextIndex) {
    FKeySize = IndexCharSize(Index->GetConfigCharacterSet()) * Index->GetTextWordLength() + 3;
    return;
  }
  // Runs after every change of the members, also before a new key column
  // has its source column: those count nothing yet.
  // No key fits a page above the largest one, so the sum stops there: a
  // damaged stream's many key columns can neither overflow it nor the page
  // size that follows, and the index still fails validation.
  int64_t KeySize = 0;
  for (int32_t Position = 0; Position < FCount && KeySize <= MaxTableBlockSize; ++Position) {
    TORVIndexColumn* KeyColumn = GetIndexColumn(Position);
    if (KeyColumn->GetSourceColumnID() == 0) continue;
    TORVIndexes* Indexes = Index != nullptr ? MemoCast<TORVIndexes>(Index->GetParent()) : nullptr;
    TORVColumns* Columns = Indexes != nullptr ? Indexes->GetColumns() : nullptr;
    // This lookup passes false and comes before GetSourceColumn, whose own lookup passes true, so
    // a column missing from the table is skipped here and adds nothing to the sum.
    if (Columns == nullptr || Columns->FindByID(KeyColumn->GetSourceColumnID(), false) == nullptr) continue;
    KeySize += KeyColumn->GetSourceColumn()->GetIndexSize();
  }
  // The cap is one above the largest block size, so a key that is too large still shows as too
  // large, and the value fits 32 bits.
  FKeySize = static_cast<int32_t>(std::min<int64_t>(KeySize, MaxTableBlockSize + 1));
}

// Grows by four for each byte of the key before alignment: a key size of 63 passes 4 * (63 + 10) +
// 11 = 303 to BlockOffset. It reads FKeySize, so it must run again whenever that changes.
void TORVIndexColumns::CalculateRequiredPageSize() { FRequiredPageSize = BlockOffset(4 * (FKeySize + 10) + 11, 8); }

// The order matters, since the page size is worked out from the key size just stored.
void TORVIndexColumns::SetupKeyInformation() {
  CalculateKeySize();
  CalculateRequiredPageSize();
}

// Sets a key size from outside and brings the page size in line with it. The value lasts until
// SetupKeyInformation next runs, as it does after a change of the members, a load or a validation.
void TORVIndexColumns::SetKeySize(int32_t Value) {
  if (Value == FKeySize) return;
  FKeySize = Value;
  CalculateRequiredPageSize();
}

void TORVIndexColumns::ObjectsChanged() {
  TORVCatalogObjects::ObjectsChanged();
  // Skipped during Assign, which copies the finished sizes at its end, so working them out after
  // each copied member would be wasted.
  if (!FAssigning) SetupKeyInformation();
}

void TORVIndexColumns::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  auto* From = SameClassCast<TORVIndexColumns>(FromObject, this);
  // Another class or the list itself has no sizes to take over, so the base handles the call
  // alone.
  if (From == nullptr || From == this) {
    TORVCatalogObjects::Assign(FromObject, CopyReferences);
    return;
  }
  FAssigning = true;
  try {
    TORVCatalogObjects::Assign(FromObject, CopyReferences);
  } catch (...) {
    // The flag must be cleared on this path too; left set, it would keep ObjectsChanged from
    // updating the sizes of this list.
    FAssigning = false;
    throw;
  }
  FAssigning = false;
  // Copied and not worked out again, because a list that is not yet under a table finds no columns
  // and would arrive at a key size of 0.
  FKeySize = From->FKeySize;
  FRequiredPageSize = From->FRequiredPageSize;
}

void TORVIndexColumns::Load(TORVMemoryStream& Stream) {
  TORVCatalogObjects::Load(Stream);
  SetupKeyInformation();
}

void TORVIndexColumns::Validate() {
  TORVCatalogObjects::Validate();
  // The length of a source column may have changed since the last calculation, and that does not
  // pass through ObjectsChanged. TORVIndex::Validate reads the required page size right after
  // this.
  SetupKeyInformation();
}

// ---------------------------------------------------------------------------
// TORVIndex

TORVIndex::TORVIndex() : FIndexColumns(std::make_unique<TORVIndexColumns>()) { FIndexColumns->SetParent(this); }

TORVIndex::~TORVIndex() = default;

TORVString TORVIndex::GetTypeName() const { return u"index"; }

// The parent is the index list and its parent the table or view, hence the virtual table type. An
// index outside a list has no table.
TORVVirtualTable* TORVIndex::OwnerTable() const {
  return FParent != nullptr ? MemoCast<TORVVirtualTable>(FParent->GetParent()) : nullptr;
}

TORVColumns* TORVIndex::OwnerColumns() const {
  auto* Indexes = MemoCast<TORVIndexes>(FParent);
  return Indexes != nullptr ? Indexes->GetColumns() : nullptr;
}

// Decides by the configuration's version whether the word generator is recorded by name or by ID.
// Lookup, setter, Save and Load all ask here, so a stream is read in the form it was written in.
bool TORVIndex::WordGeneratorByName() { return GetConfigVersion() >= WordGeneratorNameVersion; }

int32_t TORVIndex::GetConfigCharacterSet() { return TORVCatalogObject::GetConfigCharacterSet(); }

void TORVIndex::SetIndexType(int32_t Value) {
  if (Value == FIndexType) return;
  FIndexType = Value;
  // Index pages are read by this flag: it follows the type at once, so that
  // indexes built for a cursor or a result table need no validation.
  FUniqueKeys = Value == itPrimaryKey;
  SetModified(true);
}

void TORVIndex::SetTextWordLength(int32_t Value) {
  if (Value == FTextWordLength) return;
  FTextWordLength = Value;
  // The word length is part of a text key, so the key and page sizes must follow at once. The
  // limits are not tested here but in Validate and Load.
  FIndexColumns->SetupKeyInformation();
  SetModified(true);
}

void TORVIndex::SetHidden(bool Value) {
  if (Value == FHidden) return;
  TORVCatalogObject::SetHidden(Value);
  SetModified(true);
}

// The system and temporary settings are handed on to the key columns, so that the index and its
// list agree.
void TORVIndex::SetSystemObject(bool Value) {
  TORVCatalogObject::SetSystemObject(Value);
  FIndexColumns->SetSystemObject(Value);
}

void TORVIndex::SetTemporary(bool Value) {
  TORVCatalogObject::SetTemporary(Value);
  FIndexColumns->SetTemporary(Value);
}

void TORVIndex::SetTemporaryForSession(bool Value) {
  TORVCatalogObject::SetTemporaryForSession(Value);
  FIndexColumns->SetTemporaryForSession(Value);
}

void TORVIndex::Reset() {
  TORVCatalogObject::Reset();
  FIndexColumns->Reset();
}

// Drops the looked-up pointers here and in the key columns. The recorded IDs and the word
// generator's name stay, so the getters can find the objects again.
void TORVIndex::ResetReferences() {
  TORVCatalogObject::ResetReferences();
  FOwnerConstraint = nullptr;
  FTextFilterTypeColumn = nullptr;
  FWordGenerator = nullptr;
  FIndexColumns->ResetReferences();
}

TORVConstraint* TORVIndex::GetOwnerConstraint() {
  // An ID of 0 means that the index belongs to no constraint, so no lookup is made.
  if (FOwnerConstraint != nullptr || FOwnerConstraintID == 0) return FOwnerConstraint;
  // Views have no constraints; a maintenance copy may hold the index of a
  // constraint it has already dropped.
  auto* Table = dynamic_cast<TORVBaseTable*>(OwnerTable());
  if (Table == nullptr) return nullptr;
  FOwnerConstraint =
      static_cast<TORVConstraint*>(Table->GetConstraints().FindByID(FOwnerConstraintID, !Table->GetMaintenance()));
  return FOwnerConstraint;
}

void TORVIndex::SetOwnerConstraint(TORVConstraint* Value) {
  // The ID goes first, because SetOwnerConstraintID clears the cached pointer; in the other order
  // the new pointer would be lost.
  SetOwnerConstraintID(Value != nullptr ? Value->GetID() : 0);
  FOwnerConstraint = Value;
}

void TORVIndex::SetOwnerConstraintID(int32_t Value) {
  // Cleared even when the ID stays the same, so the next GetOwnerConstraint looks the constraint
  // up afresh.
  FOwnerConstraint = nullptr;
  if (Value == FOwnerConstraintID) return;
  FOwnerConstraintID = Value;
  SetModified(true);
}

TORVColumn* TORVIndex::GetTextFilterTypeColumn() {
  // An ID of 0 means no filter type column and is tested ahead of the cache, so a leftover pointer
  // cannot bring one back.
  if (FTextFilterTypeColumnID == 0) return nullptr;
  if (FTextFilterTypeColumn != nullptr) return FTextFilterTypeColumn;
  TORVColumns* Columns = OwnerColumns();
  if (Columns != nullptr)
    FTextFilterTypeColumn = static_cast<TORVColumn*>(Columns->FindByID(FTextFilterTypeColumnID, true));
  return FTextFilterTypeColumn;
}

void TORVIndex::SetTextFilterTypeColumn(TORVColumn* Value) {
  FTextFilterTypeColumn = Value;
  const int32_t NewID = Value != nullptr ? Value->GetID() : 0;
  if (NewID == FTextFilterTypeColumnID) return;
  FTextFilterTypeColumnID = NewID;
  SetModified(true);
}

// Looks the generator up by name or ID and falls back to the configuration's default when none is
// recorded or the recorded one is not found. A result here therefore does not prove that a
// generator is recorded; Validate and BuildAlterSQL test the recorded field for that.
TORVWordGenerator* TORVIndex::GetWordGenerator() {
  if (FWordGenerator != nullptr) return FWordGenerator;
  TORVConfig* Config = ConfigOf(this);
  if (Config == nullptr) return nullptr;
  TORVConfigObject* Found = nullptr;
  if (!WordGeneratorByName()) {
    if (FWordGeneratorID != 0) Found = Config->GetWordGenerators().FindByID(FWordGeneratorID, false);
  } else if (!FWordGeneratorName.empty()) {
    Found = Config->GetWordGenerators().FindByName(FWordGeneratorName, false);
  }
  FWordGenerator = Found != nullptr ? static_cast<TORVWordGenerator*>(Found) : Config->GetDefaultWordGenerator();
  return FWordGenerator;
}

void TORVIndex::SetWordGenerator(TORVWordGenerator* Value) {
  FWordGenerator = Value;
  if (Value == nullptr) {
    FWordGeneratorName.clear();
    SetModified(true);
    return;
  }
  // The comparison is with the recorded ID or name and not with the cached pointer, since
  // GetWordGenerator may have cached the default while nothing is recorded. Setting that default
  // must still record it.
  if (!WordGeneratorByName()) {
    if (Value->GetID() == FWordGeneratorID) return;
    FWordGeneratorID = Value->GetID();
  } else {
    if (SameString(Value->GetName(), FWordGeneratorName)) return;
    FWordGeneratorName = Value->GetName();
  }
  SetModified(true);
}

// Recognizes the indexes made for ordering, DISTINCT and grouping by their names. The hidden flag
// is required as well, so a visible index that happens to have such a name does not count.
bool TORVIndex::GetResultSetIndex() const {
  return FHidden && (SameString(FName, u"__OrderBy") || SameString(FName, u"__Distinct") ||
                     SameString(FName, u"__GroupBy"));
}

// One collation serves the whole text index, that of its first key column; without key columns it
// is 0, the binary collation.
int32_t TORVIndex::TextCollation() const {
  return FIndexColumns->GetCount() > 0 ? FIndexColumns->GetIndexColumn(0)->GetCollation() : 0;
}

void TORVIndex::FilterText(const TORVString& FilterType, const TORVString& TextToFilter, TORVString& FilteredText) {
  TORVConfig* Config = ConfigOf(this);
  TORVTextFilter* Filter = Config != nullptr ? Config->GetTextFilters().FindByType(FilterType) : nullptr;
  // A document of a type nobody filters is indexed as it stands.
  if (Filter == nullptr) {
    FilteredText = TextToFilter;
    return;
  }
  Filter->FilterText(TextCollation(), FilterType, TextToFilter, FilteredText);
}

// Splits the text into a word list under the index's collation. Documents and search text can both
// go through here, with SearchWords telling the splitter which it is given, so both sides are cut
// in the same way.
std::unique_ptr<TORVWordList> TORVIndex::BuildWordList(const TORVString& Value, bool SearchWords) {
  const int32_t Collation = TextCollation();
  auto Words = std::make_unique<TORVWordList>(Collation);
  TORVWordGenerator* Generator = GetWordGenerator();
  // "Default" is a system object that stands for the built-in splitter.
  const bool BuiltIn = Generator == nullptr || Generator->GetSystemObject();
  // Positions in the text count from 1. The splitter moves this one on with each word, and an
  // empty word ends the loop.
  int32_t Position = 1;
  for (;;) {
    TORVString Word;
    if (BuiltIn)
      Word = GetNextTextIndexWord(Collation, Value, Position, SearchWords);
    else
      Generator->GetNextTextIndexWord(Collation, Value, Position, Word, SearchWords);
    if (Word.empty()) break;
    // A longer word would not fit the key, so it is cut: with a word length of 5, "indexes" is
    // listed as "index". A search for it is cut likewise and still finds it, but so does a search
    // for "indexed".
    if (static_cast<int32_t>(Word.size()) > FTextWordLength) Word.resize(static_cast<size_t>(FTextWordLength));
    Words->Add(Word);
  }
  return Words;
}

void TORVIndex::ResetCollation(TORVColumn* ColumnToReset) {
  for (int32_t Position = 0; Position < FIndexColumns->GetCount(); ++Position)
    FIndexColumns->GetIndexColumn(Position)->ResetCollation(ColumnToReset);
}

void TORVIndex::CheckSystemObject() {
  // An index that belongs to a constraint is handled through that constraint, so it is refused
  // here like a system object.
  if (FOwnerConstraintID != 0) SystemObjectError();
}

void TORVIndex::MinTextWordLengthError() {
  ValidateError(FormatString(WordSizeBelowMsg, {IntToString(MinTextWordLength)}), 0, 0);
}

void TORVIndex::MaxTextWordLengthError() {
  ValidateError(FormatString(WordSizeAboveMsg, {IntToString(MaxTextWordLength)}), 0, 0);
}

void TORVIndex::TextFilterTypeColumnError() { ValidateError(FilterTypeColumnMsg, 0, 0); }

void TORVIndex::Validate() {
  TORVCatalogObject::Validate();
  // Must come before the page size test below, since it brings the required page size up to date.
  FIndexColumns->Validate();
  if (auto* Table = MemoCast<TORVBaseTable>(OwnerTable())) {
    // The index page size is a setting of base tables, so the indexes of a view skip this test.
    if (Table->GetIndexPageSize() < FIndexColumns->GetRequiredPageSize())
      ValidateError(FormatString(PageSizeBelowMsg, {IntToString(FIndexColumns->GetRequiredPageSize())}), 0, 0);
  }
  FUniqueKeys = FIndexType == itPrimaryKey;
  // What follows concerns word length, filter column and word generator, which have a meaning for
  // text indexes alone.
  if (FIndexType != itTextIndex) return;
  if (FTextWordLength < MinTextWordLength) MinTextWordLengthError();
  if (FTextWordLength > MaxTextWordLength) MaxTextWordLengthError();
  TORVColumn* FilterColumn = GetTextFilterTypeColumn();
  if (FilterColumn != nullptr && FilterColumn->GetDataType() != dtCharacter) TextFilterTypeColumnError();
  // Tests the recorded field, because GetWordGenerator would answer with the default and hide that
  // nothing is recorded. The default is then recorded, so that Save writes an actual generator.
  const bool Recorded = WordGeneratorByName() ? !FWordGeneratorName.empty() : FWordGeneratorID != 0;
  if (!Recorded) {
    TORVConfig* Config = ConfigOf(this);
    if (Config != nullptr) SetWordGenerator(Config->GetDefaultWordGenerator());
  }
}

void TORVIndex::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVCatalogObject::Assign(FromObject, CopyReferences);
  auto* From = SameClassCast<TORVIndex>(FromObject, this);
  if (From == nullptr || From == this) return;
  FIndexType = From->FIndexType;
  // Derived again from the type, as SetIndexType and Validate do, so the flag cannot drift from
  // it.
  FUniqueKeys = FIndexType == itPrimaryKey;
  FOwnerConstraintID = From->FOwnerConstraintID;
  FTextWordLength = From->FTextWordLength;
  FTextFilterTypeColumnID = From->FTextFilterTypeColumnID;
  FWordGeneratorID = From->FWordGeneratorID;
  FWordGeneratorName = From->FWordGeneratorName;
  // The key columns are copied into the list this index already owns, which keeps its parent link;
  // the key and page sizes come along with them.
  FIndexColumns->Assign(From->FIndexColumns.get(), CopyReferences);
}

// The base comparison comes first and settles the matter if it fails. CompareID chooses between
// comparing two states of one table by ID and comparing separate tables by name; the owner
// constraint and the generator's ID count in the first case alone.
bool TORVIndex::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVCatalogObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVIndex*>(ObjectToCompare);
  if (Other == nullptr) return true;
  if (FIndexType != Other->FIndexType || !FIndexColumns->Compare(Other->FIndexColumns.get(), CompareID)) return false;
  if (CompareID && FOwnerConstraintID != Other->FOwnerConstraintID) return false;
  if (FTextWordLength != Other->FTextWordLength) return false;
  if (CompareID) {
    if (FTextFilterTypeColumnID != Other->FTextFilterTypeColumnID) return false;
  } else {
    TORVColumn* Mine = GetTextFilterTypeColumn();
    TORVColumn* Theirs = Other->GetTextFilterTypeColumn();
    if (Mine != nullptr && Theirs != nullptr && !SameString(Mine->GetName(), Theirs->GetName())) return false;
  }
  if (CompareID && FWordGeneratorID != Other->FWordGeneratorID) return false;
  return SameString(FWordGeneratorName, Other->FWordGeneratorName);
}

// Compares this new state with the old one and says what the change costs. A new description gives
// asIndexAltered alone, while a text word length changed from 30 to 20 adds asRebuildIndex, since
// the stored words were cut to the old length.
TORVAlterStates TORVIndex::GetAlterState(TORVIndex* OldIndex) {
  FAltered = true;
  TORVAlterStates Result{asIndexAltered};
  // The comparison covers source column, collation and direction, each of which decides the order
  // of the stored keys.
  if (!FIndexColumns->Compare(OldIndex->FIndexColumns.get(), true)) Result.Include(asRebuildIndex);
  if (FIndexType == itTextIndex &&
      (FTextWordLength != OldIndex->FTextWordLength ||
       FTextFilterTypeColumnID != OldIndex->FTextFilterTypeColumnID ||
       FWordGeneratorID != OldIndex->FWordGeneratorID ||
       !SameString(FWordGeneratorName, OldIndex->FWordGeneratorName)))
    Result.Include(asRebuildIndex);
  return Result;
}

// The type and the key columns come first, then fields that depend on the type: the constraint's
// ID for constraint indexes, three fields for text indexes and nothing more for plain ones. The
// checksum form ends after the key columns, or for a text index after the word length.
void TORVIndex::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVCatalogObject::Save(Stream, CRCOnly);
  Stream.WriteInteger(FIndexType);
  FIndexColumns->Save(Stream, CRCOnly);
  if (CRCOnly) {
    if (FIndexType == itTextIndex) Stream.WriteInteger(FTextWordLength);
    return;
  }
  // A range test, so it relies on the values of the constraint index types lying next to each
  // other from itPrimaryKey to itUnique. Load uses the same test.
  if (FIndexType >= itPrimaryKey && FIndexType <= itUnique) {
    Stream.WriteInteger(FOwnerConstraintID);
  } else if (FIndexType == itTextIndex) {
    Stream.WriteInteger(FTextWordLength);
    Stream.WriteInteger(FTextFilterTypeColumnID);
    if (WordGeneratorByName())
      Stream.WriteString(FWordGeneratorName);
    else
      Stream.WriteInteger(FWordGeneratorID);
  }
}

void TORVIndex::Load(TORVMemoryStream& Stream) {
  TORVCatalogObject::Load(Stream);
  // Read before the key columns because it decides how their key size is worked out and which
  // fields follow them.
  FIndexType = Stream.ReadInteger();
  FIndexColumns->Load(Stream);
  if (FIndexType >= itPrimaryKey && FIndexType <= itUnique) {
    FOwnerConstraintID = Stream.ReadInteger();
  } else if (FIndexType == itTextIndex) {
    FTextWordLength = Stream.ReadInteger();
    // The key size follows the word length: a damaged one must not reach it.
    if (FTextWordLength < MinTextWordLength) MinTextWordLengthError();
    if (FTextWordLength > MaxTextWordLength) MaxTextWordLengthError();
    FTextFilterTypeColumnID = Stream.ReadInteger();
    // The same version test as in Save; reading a name where an ID was written would shift the
    // rest of the stream.
    if (WordGeneratorByName())
      Stream.ReadString(FWordGeneratorName);
    else
      FWordGeneratorID = Stream.ReadInteger();
  }
  // A text index's key follows the word length, read after the key columns.
  FIndexColumns->SetupKeyInformation();
}

int32_t TORVIndex::GetMemorySize() {
  return TORVCatalogObject::GetMemorySize() + FIndexColumns->GetMemorySize() + StringSize(FWordGeneratorName);
}

int32_t TORVIndex::GetMemoryCount() { return TORVCatalogObject::GetMemoryCount() + FIndexColumns->GetMemoryCount(); }

// Without Extensions the text stops after the key columns, as in TEXT INDEX "Words" ON "Docs"
// ("Body" DESC). BuildAlterSQL starts from this short form and adds the clauses that changed;
// GetCreateSQL asks for the full one.
TORVString TORVIndex::GetSQL(bool Extensions) {
  TORVVirtualTable* Table = OwnerTable();
  TORVString Result = FIndexType == itTextIndex ? u"TEXT INDEX" : u"INDEX";
  Result += u" " + QuotedIndexName(FName) + u" ON " + QuotedIndexName(Table != nullptr ? Table->GetName() : TORVString()) +
            u" (";
  for (int32_t Position = 0; Position < FIndexColumns->GetCount(); ++Position) {
    if (Position > 0) Result += u", ";
    Result += FIndexColumns->GetIndexColumn(Position)->GetSQL();
  }
  Result += u")";
  if (!Extensions) return Result;
  if (!FDescription.empty()) Result += u"\r\nDESCRIPTION " + QuotedString(TrimCatalogExpression(FDescription), u'\'');
  if (FIndexType != itTextIndex) return Result;
  Result += u"\r\nINDEXED WORD LENGTH " + IntToString(FTextWordLength);
  if (TORVColumn* FilterColumn = GetTextFilterTypeColumn())
    Result += u"\r\nFILTER TYPE COLUMN " + QuotedIndexName(FilterColumn->GetName());
  // If no generator is recorded this names the default one, which is what the index would use.
  TORVWordGenerator* Generator = GetWordGenerator();
  Result += u"\r\nWORD GENERATOR " + QuotedIndexName(Generator != nullptr ? Generator->GetName() : TORVString());
  return Result;
}

void TORVIndex::CheckInvariants() const {
  TORVCatalogObject::CheckInvariants();
  CheckListInvariants({FIndexColumns.get()});
}

TORVString TORVIndex::GetCreateSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/,
                                   bool /*Restricted*/) {
  // Indexes of the other types come into being with their constraint, so they have no CREATE
  // statement of their own and give an empty text.
  if (FIndexType != itIndex && FIndexType != itTextIndex) return TORVString();
  return u"CREATE " + GetSQL(true);
}

TORVString TORVIndex::GetDropSQL(bool /*IncludeDependentObjects*/, bool /*DependentObjectsOnly*/) {
  TORVVirtualTable* Table = OwnerTable();
  return u"DROP INDEX " + QuotedIndexName(FName) + u" FROM " +
         QuotedIndexName(Table != nullptr ? Table->GetName() : TORVString());
}

// Fills FAlterSQL: action 0 creates this index, 2 drops it and 1 alters it into Target. The text
// stays empty for another action, for a target that is not an index, or when the two compare
// equal.
void TORVIndex::BuildAlterSQL(int32_t Action, TORVConfigObject* Target, char16_t /*StatementTerminator*/) {
  FAlterSQL.clear();
  if (Action == 0) {
    FAlterSQL = GetCreateSQL(false, false, false);
    return;
  }
  if (Action == 2) {
    FAlterSQL = GetDropSQL(false, false);
    return;
  }
  auto* Other = dynamic_cast<TORVIndex*>(Target);
  // Compared by name, so columns that differ in nothing but their IDs do not lead to an ALTER
  // statement.
  if (Action != 1 || Other == nullptr || Compare(Other, false)) return;
  // The clauses are taken from Target, since the statement describes the state to be reached.
  FAlterSQL = u"ALTER " + Other->GetSQL(false);
  if (FDescription != Other->FDescription)
    FAlterSQL += u"\r\nDESCRIPTION " + QuotedString(TrimCatalogExpression(Other->FDescription), u'\'');
  if (Other->FIndexType != itTextIndex) return;
  if (FTextWordLength != Other->FTextWordLength)
    FAlterSQL += u"\r\nINDEXED WORD LENGTH " + IntToString(Other->FTextWordLength);
  TORVColumn* MyFilter = GetTextFilterTypeColumn();
  TORVColumn* TheirFilter = Other->GetTextFilterTypeColumn();
  const TORVString TheirFilterName = TheirFilter != nullptr ? TheirFilter->GetName() : TORVString();
  // True when just one side has a filter column or when both have one under different names. A
  // target without one gives the clause an empty quoted name.
  if ((MyFilter == nullptr) != (TheirFilter == nullptr) ||
      (MyFilter != nullptr && !SameString(MyFilter->GetName(), TheirFilterName)))
    FAlterSQL += u"\r\nFILTER TYPE COLUMN " + QuotedIndexName(TheirFilterName);
  if (FWordGeneratorID != Other->FWordGeneratorID || !SameString(FWordGeneratorName, Other->FWordGeneratorName)) {
    // Tested before GetWordGenerator, which would otherwise supply the default for a target that
    // records none; such a target gets an empty quoted name.
    const bool Named = Other->WordGeneratorByName() ? !Other->FWordGeneratorName.empty() : Other->FWordGeneratorID != 0;
    TORVWordGenerator* Generator = Named ? Other->GetWordGenerator() : nullptr;
    FAlterSQL += u"\r\nWORD GENERATOR " + QuotedIndexName(Generator != nullptr ? Generator->GetName() : TORVString());
  }
}

// Asks the base tables and views of the default schema to enter whatever depends on this index.
// Without a catalog or a default schema there is nobody to ask.
void TORVIndex::SetDependencies() {
  TORVCatalog* Catalog = CatalogOf(this);
  TORVSchema* Schema = Catalog != nullptr ? Catalog->GetDefaultSchema() : nullptr;
  if (Schema == nullptr) return;
  for (int32_t Index = 0; Index < Schema->GetBaseTables().GetCount(); ++Index)
    Schema->GetBaseTables().GetTable(Index)->AddDependenciesToObject(this);
  for (int32_t Index = 0; Index < Schema->GetViews().GetCount(); ++Index)
    Schema->GetViews().GetView(Index)->AddDependenciesToObject(this);
}

// An index has no standing of its own among dependencies: its table answers for it, and the index
// itself does so while it has no table.
TORVConfigObject* TORVIndex::GetDependencyParentObject() {
  TORVVirtualTable* Table = OwnerTable();
  return Table != nullptr ? static_cast<TORVConfigObject*>(Table) : this;
}

void TORVIndex::AddObjects(TORVConfigObjects& List) {
  // An index that belongs to a constraint is left out of the list, as the constraint accounts for
  // it.
  if (FOwnerConstraintID != 0) return;
  TORVCatalogObject::AddObjects(List);
}

void TORVIndex::AddDependenciesToObject(TORVConfigObject* Obj) {
  // Constraint indexes enter nothing here, so a column does not count them as separate dependents.
  if (FIndexType != itIndex && FIndexType != itTextIndex) return;
  if (dynamic_cast<TORVColumn*>(Obj) != nullptr) {
    // A hidden index does not count as a user of its key columns, though its filter type column
    // below is entered all the same.
    if (!FHidden) {
      for (int32_t Position = 0; Position < FIndexColumns->GetCount(); ++Position)
        if (FIndexColumns->GetIndexColumn(Position)->GetSourceColumnID() == Obj->GetID())
          Obj->GetDependencies()->Add(this);
    }
    if (FIndexType == itTextIndex && FTextFilterTypeColumnID != 0 && FTextFilterTypeColumnID == Obj->GetID())
      Obj->GetDependencies()->Add(this);
  } else if (FIndexType == itTextIndex && dynamic_cast<TORVWordGenerator*>(Obj) != nullptr &&
             SameString(Obj->GetName(), FWordGeneratorName)) {
    Obj->GetDependencies()->Add(this);
  }
}

// Moves references from one ID to another. If column 7 becomes 9, each key column with source ID 7
// and a text filter ID of 7 change to 9. The type is not tested for key columns, so constraint
// indexes follow as well.
void TORVIndex::ResetDependenciesToObject(TORVConfigObject* Obj, int32_t NewID) {
  for (int32_t Position = 0; Position < FIndexColumns->GetCount(); ++Position) {
    TORVIndexColumn* KeyColumn = FIndexColumns->GetIndexColumn(Position);
    if (KeyColumn->GetSourceColumnID() == Obj->GetID()) KeyColumn->SetSourceColumnID(NewID);
  }
  if (FIndexType == itTextIndex && FTextFilterTypeColumnID == Obj->GetID()) FTextFilterTypeColumnID = NewID;
}

void TORVIndex::RenameDependenciesToObject(TORVConfigObject* Obj, const TORVString& NewName) {
  if (FIndexType != itTextIndex || dynamic_cast<TORVWordGenerator*>(Obj) == nullptr) return;
  // Compares with the generator's present name, so this must run before the generator itself is
  // renamed. A reference by ID needs no change, as the ID survives a rename.
  if (FWordGeneratorName.empty() || !SameString(FWordGeneratorName, Obj->GetName())) return;
  FWordGeneratorName = NewName;
  SetModified(true);
}

void TORVIndex::DeleteDependenciesToObject(TORVConfigObject* Obj) {
  if (FIndexType != itTextIndex || dynamic_cast<TORVWordGenerator*>(Obj) == nullptr) return;
  // The recorded name is tested for being empty first, so an index that names no generator does
  // not match by accident.
  const bool Names = !FWordGeneratorName.empty() && SameString(FWordGeneratorName, Obj->GetName());
  const bool Identifies = !WordGeneratorByName() && FWordGeneratorID != 0 && FWordGeneratorID == Obj->GetID();
  if (!Names && !Identifies) return;
  FWordGeneratorName.clear();
  if (Identifies) FWordGeneratorID = 0;
  // The cached pointer must go, since the generator is about to be deleted. The next
  // GetWordGenerator then falls back to the configuration's default.
  FWordGenerator = nullptr;
  SetModified(true);
}

// ---------------------------------------------------------------------------
// TORVIndexes

TORVString TORVIndexes::GetTypeName() const { return u"index"; }

TORVConfigObject* TORVIndexes::CreateObject() { return new TORVIndex(); }

// The columns belong to the table above this list; key columns come through here to find their
// source.
TORVColumns* TORVIndexes::GetColumns() {
  auto* Table = MemoCast<TORVVirtualTable>(FParent);
  return Table != nullptr ? &Table->GetColumns() : nullptr;
}


// Gives the position of the first index of the type, or -1 if there is none.
int32_t TORVIndexes::GetIndexNumberForType(int32_t IndexType) const {
  for (int32_t Index = 0; Index < GetCount(); ++Index)
    if (GetIndex(Index)->GetIndexType() == IndexType) return Index;
  return -1;
}

// Finds the non-text index whose leading key columns are the condition's columns in the same
// order, and of several takes the one with the smallest key. For a condition on A, an index on (A)
// with key size 8 beats one on (A, B) with 24; a condition on B is served by neither. The result
// is -1 if none fits.
int32_t TORVIndexes::GetIndexNumberForToken(TORVExprToken* Token) {
  const TConditionColumns Arguments(Token);
  int32_t Result = -1;
  int32_t ResultKeySize = 0;
  for (int32_t Number = 0; Number < GetCount(); ++Number) {
    TORVIndex* Index = GetIndex(Number);
    if (Index->GetIndexType() == itTextIndex) continue;
    TORVIndexColumns* KeyColumns = Index->GetIndexColumns();
    // A key may have more columns than the condition but not fewer, since each condition column
    // needs its own place in the key.
    if (Arguments.empty() || KeyColumns->GetCount() < static_cast<int32_t>(Arguments.size())) continue;
    bool Qualifies = true;
    for (size_t Position = 0; Position < Arguments.size() && Qualifies; ++Position) {
      TORVIndexColumn* KeyColumn = KeyColumns->GetIndexColumn(static_cast<int32_t>(Position));
      TORVColumn* Source = KeyColumn->GetSourceColumn();
      // Collations have to agree for character columns alone. The matched key columns must also
      // run in the direction of the first: an index on (A, B DESC) serves a condition on A but not
      // one on the row (A, B).
      Qualifies = Source != nullptr && SameString(Source->GetName(), TokenColumnName(Arguments[Position])) &&
                  (KeyColumn->GetCollation() == Arguments[Position]->FCollation ||
                   Source->GetDataType() != dtCharacter) &&
                  KeyColumn->GetDescending() == KeyColumns->GetIndexColumn(0)->GetDescending();
    }
    if (!Qualifies) continue;
    // The strict comparison leaves a tie with the index found first.
    if (Result == -1 || KeyColumns->GetKeySize() < ResultKeySize) {
      Result = Number;
      ResultKeySize = KeyColumns->GetKeySize();
    }
  }
  return Result;
}

namespace {

// Whether key column KeyColumn serves a search of the column Name under
// Collation. An index that keeps the column's collation serves a search
// under the column's case-sensitive collation too.
bool TextKeyServes(TORVIndexColumn* KeyColumn, const TORVString& Name, int32_t SearchCollation) {
  // Works on a local copy, so the key's own collation stays as it is. With a default key on a
  // case-sensitive column, a search that ignores case matches at once, and a case-sensitive one
  // matches after the flag is cleared. An explicit collation has to match exactly.
  int32_t Collation = KeyColumn->GetCollation();
  if (SearchCollation != Collation && KeyColumn->GetDefaultCollation())
    ClearLocaleFlag(Collation, CollationCaseInsensitiveBit);
  TORVColumn* Source = KeyColumn->GetSourceColumn();
  return SearchCollation == Collation && Source != nullptr && SameString(Source->GetName(), Name);
}

}  // namespace

// Matches leading key columns like GetIndexNumberForToken, but among text indexes, and takes the
// first that fits without weighing key sizes.
int32_t TORVIndexes::GetTextIndexNumberForToken(TORVExprToken* Token) {
  const TConditionColumns Arguments(Token);
  for (int32_t Number = 0; Number < GetCount(); ++Number) {
    TORVIndex* Index = GetIndex(Number);
    if (Index->GetIndexType() != itTextIndex) continue;
    TORVIndexColumns* KeyColumns = Index->GetIndexColumns();
    if (Arguments.empty() || KeyColumns->GetCount() < static_cast<int32_t>(Arguments.size())) continue;
    bool Matches = true;
    for (size_t Position = 0; Position < Arguments.size() && Matches; ++Position) {
      Matches = TextKeyServes(KeyColumns->GetIndexColumn(static_cast<int32_t>(Position)), Arguments[Position]->FName,
                              Arguments[Position]->FCollation);
    }
    if (Matches) return Number;
  }
  return -1;
}

// Looks at the first key column alone: a text index on (Title, Body) is found for Title but not
// for Body. Returns -1 if none serves the column.
int32_t TORVIndexes::GetTextIndexNumberForColumn(const TORVString& ColumnName, int32_t Collation) {
  for (int32_t Number = 0; Number < GetCount(); ++Number) {
    TORVIndex* Index = GetIndex(Number);
    if (Index->GetIndexType() != itTextIndex || Index->GetIndexColumns()->GetCount() == 0) continue;
    if (TextKeyServes(Index->GetIndexColumns()->GetIndexColumn(0), ColumnName, Collation)) return Number;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Information tables

TORVTableDescription IndexColumnsTableDescription(const char16_t* OwnerColumn) {
  // The column list comes first, then the table's own indexes with column positions counted from
  // 1, so {3} is ColumnName. The owner's column name is a parameter, which lets another kind of
  // owner use the same layout.
  return {{TableText(OwnerColumn, 80, true), TableText(u"IndexName", 80, true), TableText(u"ColumnName", 80, true),
           TableColumn(u"Descending", dtBoolean), TableText(u"Collation", 80, true),
           TableColumn(u"OrdinalPos", dtInteger)},
          {{OwnerColumn, {1}}, {u"IndexName", {2}}, {u"ColumnName", {3}}}};
}

const TORVConfigObjectsClass& IndexColumnsClass() {
  // Both objects are made on the first call and kept until the program ends. The description is
  // static as well because the class keeps its address.
  static const TORVTableDescription Description = IndexColumnsTableDescription(u"TableName");
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVIndexColumns(); }, u"IndexColumns",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& IndexesClass() {
  // The index entries refer to the columns by position, so Type is 4. A column inserted ahead of
  // it would shift these numbers.
  static const TORVTableDescription Description{
      {TableText(u"TableName", 80, true), TableText(u"Name", 80, true), TableClob(u"Description", false),
       TableText(u"Type", 15, true), TableText(u"OwnerConstraint", 80, true),
       TableColumn(u"IndexedWordLength", dtInteger), TableText(u"FilterTypeColumn", 80, true),
       TableText(u"WordGenerator", 80, true), TableClob(u"CreateSQL", true), TableClob(u"DropSQL", true)},
      {{u"TableName", {1}}, {u"Name", {2}}, {u"Type", {4}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVIndexes(); }, u"Indexes",
                                            &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCStatisticsClass() {
  // The "ODBC" index lists NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION as
  // {4, 7, 5, 6, 8}, the order in which ODBC's SQLStatistics returns its rows. The columns from
  // COLLATION onwards are additions to the ODBC set and stand at the end, so the standard
  // positions hold.
  static const TORVTableDescription Description{
      {TableText(u"TABLE_CAT", 80, true), TableText(u"TABLE_SCHEM", 80, true), TableText(u"TABLE_NAME", 80, true),
       TableColumn(u"NON_UNIQUE", dtSmallInt), TableText(u"INDEX_QUALIFIER", 80, true),
       TableText(u"INDEX_NAME", 80, true), TableColumn(u"TYPE", dtSmallInt),
       TableColumn(u"ORDINAL_POSITION", dtSmallInt), TableText(u"COLUMN_NAME", 80, true),
       {u"ASC_OR_DESC", dtCharacter, stChar, 1, 0, false}, TableColumn(u"CARDINALITY", dtInteger),
       TableColumn(u"PAGES", dtInteger), TableText(u"FILTER_CONDITION", 60, false),
       TableText(u"COLLATION", 80, true), TableClob(u"REMARKS", false), TableText(u"OWNER_CONSTRAINT", 80, true),
       TableColumn(u"INDEXED_WORD_LENGTH", dtInteger), TableText(u"FILTER_TYPE_COLUMN", 80, true),
       TableText(u"WORD_GENERATOR", 80, true)},
      {{u"ODBC", {4, 7, 5, 6, 8}}, {u"TABLE_NAME", {3}}, {u"INDEX_NAME", {6}}, {u"COLUMN_NAME", {9}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig*) { return new TORVODBCStatistics(); }, u"SQLStatistics",
                                            &Description};
  return Class;
}

}  // namespace orv
