/*
 * Fills a configuration's lists of data types and collations and describes the information tables
 * for data types, SQL types and collations. Data types come from a fixed table. Collations start
 * with one binary entry, followed by the environment's locales whose short names do not match a
 * name already listed. Which locales pass that check is remembered for the process-wide
 * environment, one result per kind of character set, guarded by a mutex and recomputed when the
 * number of locales changes.
 */
#include "catalog/orvdatatype.h"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/orvenv.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"

namespace orv {

namespace {

// One row per SQL type name. The pointers refer to string literals, so they stay valid for the
// whole run.
struct TDataTypeEntry {
  const char16_t* Name;
  TORVDataTypeCode DataType;
  // Separates rows that share a DataType: BLOB and CLOB are both dtLargeObject and differ only
  // here. It is stNone where the type code alone is enough.
  TORVSubTypeCode SubType;
  const char16_t* Description;
};

// The order is what the DataTypes table lists.
constexpr TDataTypeEntry DataTypeEntries[] = {
    {u"Char", dtCharacter, stChar, u"Fixed-length character type"},
    {u"VarChar", dtCharacter, stVarChar, u"Variable-length character type"},
    {u"GUID", dtCharacter, stGUID, u"GUID type"},
    {u"Byte", dtBytes, stByte, u"Fixed-length binary type"},
    {u"VarByte", dtBytes, stVarByte, u"Variable-length binary type"},
    {u"BLOB", dtLargeObject, stBlob, u"Large variable-length binary object type"},
    {u"CLOB", dtLargeObject, stClob, u"Large variable-length character object type"},
    {u"Boolean", dtBoolean, stNone, u"Boolean type"},
    {u"SmallInt", dtSmallInt, stNone, u"Signed 16-bit integer type"},
    {u"Integer", dtInteger, stNone, u"Signed 32-bit integer type"},
    {u"BigInt", dtBigInt, stNone, u"Signed 64-bit integer type"},
    {u"Float", dtFloat, stNone, u"Double-precision floating point type"},
    {u"Decimal", dtDecimal, stNone, u"Fixed-point numeric type with a maximum scale of 4"},
    {u"Date", dtDate, stNone, u"Date type"},
    {u"Time", dtTime, stNone, u"Time type"},
    {u"Timestamp", dtTimeStamp, stNone, u"Date and time type"},
    {u"Interval Year", dtYearMonthInterval, stYear, u"Interval between two dates in years"},
    {u"Interval Year To Month", dtYearMonthInterval, stYearToMonth, u"Interval between two dates in years and months"},
    {u"Interval Month", dtYearMonthInterval, stMonth, u"Interval between two dates in months"},
    {u"Interval Day", dtDayTimeInterval, stDay, u"Interval between two dates in days"},
    {u"Interval Day To Hour", dtDayTimeInterval, stDayToHour, u"Interval between two dates in days and hours"},
    {u"Interval Day To Minute", dtDayTimeInterval, stDayToMinute,
     u"Interval between two dates in days, hours, and minutes"},
    {u"Interval Day To Second", dtDayTimeInterval, stDayToSecond,
     u"Interval between two dates in days, hours, minutes, and seconds"},
    {u"Interval Day To MSecond", dtDayTimeInterval, stDayToMSecond,
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds"},
    {u"Interval Hour", dtDayTimeInterval, stHour, u"Interval between two dates and/or times in hours"},
    {u"Interval Hour To Minute", dtDayTimeInterval, stHourToMinute,
     u"Interval between two dates and/or times in hours and minutes"},
    {u"Interval Hour To Second", dtDayTimeInterval, stHourToSecond,
     u"Interval between two dates and/or times in hours, minutes, and seconds"},
    {u"Interval Hour To MSecond", dtDayTimeInterval, stHourToMSecond,
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds"},
    {u"Interval Minute", dtDayTimeInterval, stMinute, u"Interval between two dates and/or times in minutes"},
    {u"Interval Minute To Second", dtDayTimeInterval, stMinuteToSecond,
     u"Interval between two dates and/or times in minutes and seconds"},
    {u"Interval Minute To MSecond", dtDayTimeInterval, stMinuteToMSecond,
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds"},
    {u"Interval Second", dtDayTimeInterval, stSecond, u"Interval between two dates and/or times in seconds"},
    {u"Interval Second To MSecond", dtDayTimeInterval, stSecondToMSecond,
     u"Interval between two dates and/or times in seconds and milliseconds"},
    {u"Interval MSecond", dtDayTimeInterval, stMSecond, u"Interval between two dates and/or times in milliseconds"},
};

// Fills in the object completely before adding it to the list. The name is not checked for
// duplicates here; LoadConfigCollations has done that by the time it adds a locale.
void AddCollation(TORVCollations& Collations, int32_t ID, const TORVString& Name, const TORVString& Description) {
  std::unique_ptr<TORVConfigObject> Collation(Collations.GetNewObject());
  Collation->SetID(ID);
  Collation->SetName(Name);
  Collation->SetDescription(Description);
  Collations.Add(Collation.get());
  // Ownership is given up only after Add has returned. If Add or a setter throws, the unique_ptr
  // still frees the object; releasing earlier would leak it.
  Collation.release();
}

// The names of a collation list as SameString tells them apart, so that
// each session's hundreds of locales are checked in one look-up each rather
// than against every collation added before. An ASCII name without trailing
// blanks matches only the ASCII name of the same letters in any case, which
// a set finds; any other name (a blank or a unit that another case maps to
// ASCII) is compared with every name, as the list's own look-up does.
class TCollationNames {
 public:
  // Names already in the list are kept without being tested against each other; only names passed
  // to Add later are checked.
  explicit TCollationNames(TORVCollations& Collations) {
    for (int32_t Index = 0; Index < Collations.GetCount(); ++Index) Keep(Collations.GetObjects(Index)->GetName());
  }

  // False when Name matches a name kept before; else keeps it.
  bool Add(const TORVString& Name) {
    // A plain name can still match a name outside the plain set, so those are compared one by one
    // before the look-up.
    if (IsPlain(Name)) {
      for (const TORVString& Other : FOthers)
        if (SameString(Other, Name)) return false;
      // With en-US kept before, EN-US folds to the same upper-case key and is refused.
      if (FPlain.contains(UpperAscii(Name))) return false;
    } else {
      // The set is of no use for such a name, because its folded form need not equal the key of a
      // name SameString accepts. Both lists are searched in full.
      for (const TORVString& Other : FOthers)
        if (SameString(Other, Name)) return false;
      for (const TORVString& Plain : FPlainNames)
        if (SameString(Plain, Name)) return false;
    }
    Keep(Name);
    return true;
  }

 private:
  // Only a blank at the end disqualifies a name; one in the middle does not. The empty name is
  // plain, and the test for it must come first because back() is undefined on an empty string.
  static bool IsPlain(const TORVString& Name) {
    if (!Name.empty() && Name.back() == u' ') return false;
    for (const char16_t Char : Name)
      if (Char >= 128) return false;
    return true;
  }

  // Takes a copy, so the caller's name keeps its spelling. ASCII lower-case letters lie 32 above
  // their capitals: e is 101 and becomes 69, E. Digits, hyphens and other characters stay
  // unchanged.
  static TORVString UpperAscii(TORVString Name) {
    for (char16_t& Char : Name)
      if (Char >= u'a' && Char <= u'z') Char = static_cast<char16_t>(Char - 32);
    return Name;
  }

  // The only place that adds names. A plain name must go into both plain containers: missing from
  // the set it would escape the look-up, and missing from the vector it would escape the
  // comparison with a name that is not plain.
  void Keep(const TORVString& Name) {
    if (IsPlain(Name)) {
      FPlain.insert(UpperAscii(Name));
      FPlainNames.push_back(Name);
    } else {
      FOthers.push_back(Name);
    }
  }

  // Upper-case keys of the plain names, for the look-up in Add.
  std::unordered_set<TORVString> FPlain;
  // The same names as originally spelled, for comparison through SameString.
  std::vector<TORVString> FPlainNames;
  // Names with a trailing blank or a character from 128 up. Each Add walks this list, so the speed
  // of the plain path depends on it staying short.
  std::vector<TORVString> FOthers;
};

}  // namespace

TORVString TORVDataType::GetTypeName() const { return u"data type"; }

// Worked out on each call from the configuration's character set, with a length of 0. The subtype
// is not passed, so Char, VarChar and GUID give the same figure.
int32_t TORVDataType::GetBinarySize() { return GetSizeForDataType(GetConfigCharacterSet(), FDataType, 0); }

TORVString TORVDataTypes::GetTypeName() const { return u"data type"; }

TORVString TORVCollation::GetTypeName() const { return u"collation"; }

TORVString TORVCollations::GetTypeName() const { return u"collation"; }

// Appends to whatever the list already holds, in table order, and does not clear it first. The
// downcast relies on this list creating TORVDataType objects.
void LoadConfigDataTypes(TORVDataTypes& DataTypes) {
  for (const TDataTypeEntry& Entry : DataTypeEntries) {
    std::unique_ptr<TORVDataType> DataType(static_cast<TORVDataType*>(DataTypes.GetNewObject()));
    DataType->SetName(Entry.Name);
    DataType->SetDescription(Entry.Description);
    DataType->SetDataType(Entry.DataType);
    DataType->SetSubType(Entry.SubType);
    DataTypes.Add(DataType.get());
    DataType.release();
  }
}

// Any character set other than Unicode gets the ANSI binary entry. That entry has ID 0 and goes in
// first, so a locale whose short name matches it is left out.
void LoadConfigCollations(TORVCollations& Collations, int32_t CharacterSet, const TORVEnvironment& Environment) {
  const bool Unicode = CharacterSet == CharacterSetUnicode;
  if (Unicode)
    AddCollation(Collations, 0, u"UNI", u"Unicode (Binary)");
  else
    AddCollation(Collations, 0, u"ANSI", u"ANSI (Binary)");
  // Every session lists the same locales of the process's environment, whose
  // table only ever grows at start: which of them a fresh list keeps is
  // worked out once per character set and locale count.
  struct TKept {
    // No real count is -1, so the first look-up misses even when the environment has no locales.
    int32_t NumLocales = -1;
    // Positions in the environment's locale table, in ascending order; not locale IDs.
    std::vector<int32_t> Indexes;
  };
  static std::mutex KeptLock;
  // Slot 0 is for ANSI and slot 1 for Unicode, chosen by the bool. They are separate because the
  // binary entry's name takes part in the check: a locale called UNI would be dropped from a
  // Unicode list but kept in an ANSI one.
  static TKept Kept[2];
  // The remembered result fits only the process's own environment, as another could have the same
  // number of different locales. A count of 1 means the list held nothing before the binary entry;
  // earlier names could exclude further locales. The orv qualifier is needed because the parameter
  // hides the function of the same name.
  const bool Shared = &Environment == &orv::Environment() && Collations.GetCount() == 1;
  const int32_t NumLocales = Environment.GetNumLocales();
  std::vector<int32_t> Indexes;
  bool Known = false;
  if (Shared) {
    // The lock covers only the comparison and the copying of the indexes; the list is filled
    // without it.
    std::lock_guard<std::mutex> Guard(KeptLock);
    if (Kept[Unicode].NumLocales == NumLocales) {
      Indexes = Kept[Unicode].Indexes;
      Known = true;
    }
  }
  if (!Known) {
    TCollationNames Names(Collations);
    // The first locale to use a name wins. For en-US, EN-US and fr-FR at positions 0, 1 and 2, the
    // result is 0 and 2.
    for (int32_t Index = 0; Index < NumLocales; ++Index)
      if (Names.Add(Environment.GetLocales(Index).GetShortName())) Indexes.push_back(Index);
    if (Shared) {
      // The check above ran unlocked, so two threads may both have done the work. They reach the
      // same result for the same count, and the later store just replaces the earlier one.
      std::lock_guard<std::mutex> Guard(KeptLock);
      Kept[Unicode] = TKept{NumLocales, Indexes};
    }
  }
  // Remembered and freshly computed indexes both pass through here, so the collations come out in
  // the same order either way.
  for (const int32_t Index : Indexes) {
    const TORVLocale& Locale = Environment.GetLocales(Index);
    AddCollation(Collations, Locale.GetID(), Locale.GetShortName(), Locale.GetName());
  }
}

// ----------------------------------------------------- information tables

const TORVConfigObjectsClass& DataTypesClass() {
  // Static because Class stores the address of Description, and the returned reference must
  // outlive the call.
  static const TORVTableDescription Description{
      {TableText(u"Name", 80, true), TableClob(u"Description", false), TableColumn(u"BinarySize", dtInteger)},
      {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVDataTypes(Config); },
                                            u"DataTypes", &Description};
  return Class;
}

const TORVConfigObjectsClass& ODBCTypesClass() {
  // Index column numbers count from 1: the ODBC index is on DATA_TYPE, the second column, and
  // TYPE_NAME is on the first. Inserting a column ahead of these would shift both.
  static const TORVTableDescription Description{
      {TableText(u"TYPE_NAME", 80, true), TableColumn(u"DATA_TYPE", dtSmallInt),
       TableColumn(u"COLUMN_SIZE", dtInteger), TableText(u"LITERAL_PREFIX", 30, false),
       TableText(u"LITERAL_SUFFIX", 30, false), TableText(u"CREATE_PARAMS", 30, false),
       TableColumn(u"NULLABLE", dtSmallInt), TableColumn(u"CASE_SENSITIVE", dtSmallInt),
       TableColumn(u"SEARCHABLE", dtSmallInt), TableColumn(u"UNSIGNED_ATTRIBUTE", dtSmallInt),
       TableColumn(u"FIXED_PREC_SCALE", dtSmallInt), TableColumn(u"AUTO_UNIQUE_VALUE", dtSmallInt),
       TableText(u"LOCAL_TYPE_NAME", 80, true), TableColumn(u"MINIMUM_SCALE", dtSmallInt),
       TableColumn(u"MAXIMUM_SCALE", dtSmallInt), TableColumn(u"SQL_DATA_TYPE", dtSmallInt),
       TableColumn(u"SQL_DATETIME_SUB", dtSmallInt), TableColumn(u"NUM_PREC_RADIX", dtSmallInt),
       TableColumn(u"INTERVAL_PRECISION", dtSmallInt), TableClob(u"REMARKS", false)},
      {{u"ODBC", {2}}, {u"TYPE_NAME", {1}}}};
  // The table is listed as SQLTypes, although the function and the list class are named after
  // ODBC.
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVODBCTypes(Config); },
                                            u"SQLTypes", &Description};
  return Class;
}

const TORVConfigObjectsClass& CollationsClass() {
  // Only the name and description are exposed as columns; a collation's ID is not among them.
  static const TORVTableDescription Description{{TableText(u"Name", 80, true), TableClob(u"Description", false)},
                                                {{u"Name", {1}}}};
  static const TORVConfigObjectsClass Class{[](TORVConfig* Config) { return new TORVCollations(Config); },
                                            u"Collations", &Description};
  return Class;
}

}  // namespace orv
