/*
 * Checks the lists a configuration is filled with: the built-in data types, and the collations
 * made of one binary entry plus the environment's locales. Collation names must be unique as a
 * case-ignoring look-up sees them, and that uniqueness comes from LoadConfigCollations, since the
 * list's own Add takes duplicates. The tests build an expected list by asking SameString about
 * each locale in table order, then compare IDs and names position by position, for the Unicode and
 * the ANSI character set.
 */
#include "catalog/orvdatatype.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/orvconfig.h"
#include "core/orvenv.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "tests/catalog/orvconfigroot.h"

namespace orv {
namespace {

TEST(DataTypes, TheBuiltInTypesAreTheTabledEntriesInOrderWithTheirSizes) {
  auto Config = test::NewRoot();
  TORVDataTypes& Types = Config->GetDataTypes();
  EXPECT_EQ(Types.GetCount(), 0);
  // A new configuration starts without data types, so the 34 entries come from this call alone.
  LoadConfigDataTypes(Types);
  // The table of built-in types has 34 rows.
  ASSERT_EQ(Types.GetCount(), 34);
  EXPECT_EQ(Types.GetDataType(0)->GetName(), u"Char");
  // With 34 rows, index 33 is the last; together with index 0 this pins both ends of the order.
  EXPECT_EQ(Types.GetDataType(33)->GetName(), u"Interval MSecond");
  EXPECT_EQ(Types.GetDataType(33)->GetSubType(), stMSecond);
  EXPECT_EQ(Types.GetDataType(12)->GetDescription(), u"Fixed-point numeric type with a maximum scale of 4");
  // BinarySize is 0 for the cases whose length varies, such as VarChar and CLOB, and a byte count
  // otherwise, such as 8 for Timestamp.
  struct TCase {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t BinarySize;
  };
  const TCase Cases[] = {{u"VarChar", dtCharacter, stVarChar, 0},  {u"CLOB", dtLargeObject, stClob, 0},
                         {u"Boolean", dtBoolean, 0, 1},            {u"SmallInt", dtSmallInt, 0, 2},
                         {u"Timestamp", dtTimeStamp, 0, 8},        {u"Interval Year", dtYearMonthInterval, stYear, 4},
                         {u"Interval Day", dtDayTimeInterval, stDay, 8}, {u"Byte", dtBytes, stByte, 0}};
  for (const TCase& Case : Cases) {
    auto* Type = static_cast<TORVDataType*>(Types.FindByName(Case.Name, true));
    // Only the first three characters label a failure, so VarChar shows as Var and both interval
    // types as Int. A name added here needs at least three.
    EXPECT_EQ(Type->GetDataType(), Case.DataType) << std::string(Case.Name, Case.Name + 3);
    EXPECT_EQ(Type->GetSubType(), Case.SubType);
    EXPECT_EQ(Type->GetBinarySize(), Case.BinarySize);
    // Data types keep ID 0.
    EXPECT_EQ(Type->GetID(), 0);
  }
  // Lookups ignore case.
  EXPECT_NE(Types.FindByName(u"interval day to msecond", false), nullptr);
}

TEST(Collations, TheBinaryCollationComesFirstByCharacterSetThenEachLocaleOnce) {
  for (int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi}) {
    auto Config = test::NewRoot(CharacterSet);
    TORVCollations& Collations = Config->GetCollations();
    LoadConfigCollations(Collations, CharacterSet, Environment());
    ASSERT_GT(Collations.GetCount(), 1);
    TORVCollation* Binary = Collations.GetCollation(0);
    EXPECT_EQ(Binary->GetID(), 0);
    EXPECT_EQ(Binary->GetName(), CharacterSet == CharacterSetUnicode ? u"UNI" : u"ANSI");
    EXPECT_EQ(Binary->GetDescription(), CharacterSet == CharacterSetUnicode ? u"Unicode (Binary)" : u"ANSI (Binary)");
    // Every locale's collation name is listed once, with the locale's ID.
    const TORVLocale& First = Environment().GetLocales(0);
    TORVConfigObject* Listed = Collations.FindByName(First.GetShortName(), true);
    EXPECT_EQ(Listed->GetID(), First.GetID());
    EXPECT_EQ(Listed->GetDescription(), First.GetName());
    // This compares exact spellings; names that differ only in case are covered by the next test.
    for (int32_t Index = 0; Index < Collations.GetCount(); ++Index)
      for (int32_t Other = Index + 1; Other < Collations.GetCount(); ++Other)
        ASSERT_NE(Collations.GetCollation(Index)->GetName(), Collations.GetCollation(Other)->GetName());
  }
}

// A locale table whose short names collide in the ways SameString allows
// for identifiers: ASCII case and non-ASCII capitals, the binary
// collation's own name among them.
class TCollidingLocales : public TORVEnvironment {
 public:
  void PopulateLocales() override {
    const char16_t* Names[] = {u"ENU", u"enu", u"Enu",  u"UNI",  u"uni",      u"ANSI",      u"DEU",   u"A_1",
                               u"a_1", u"ZZ",  u"DEU2", u"deu2", u"\u00E9TA", u"\u00C9TA", u"X\u00E9", u"x\u00C9"};
    // IDs run on from 1000 in table order, so they tell which spelling was kept: ENU is 1000, enu
    // 1001 and Enu 1002, and only 1000 may be listed. UNI, 1003, loses to the binary collation
    // under Unicode but is kept under ANSI, where ANSI, 1005, is the one dropped.
    int32_t ID = 1000;
    for (const char16_t* Name : Names) AddLocale(ID++, TORVString(u"Locale ") + Name, Name);
  }
};

TEST(Collations, EachLocaleNameIsListedOnceAsALookUpWouldFindIt) {
  TCollidingLocales Locales;
  Locales.Initialize();
  for (int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi}) {
    SCOPED_TRACE(CharacterSet);
    auto Config = test::NewRoot(CharacterSet);
    TORVCollations& Collations = Config->GetCollations();
    LoadConfigCollations(Collations, CharacterSet, Locales);
    // The model: each locale in table order, unless a look-up by its name
    // finds a collation listed before it.
    std::vector<std::pair<int32_t, TORVString>> Expected{{0, CharacterSet == CharacterSetUnicode ? u"UNI" : u"ANSI"}};
    for (int32_t Index = 0; Index < Locales.GetNumLocales(); ++Index) {
      const TORVLocale& Locale = Locales.GetLocales(Index);
      bool Found = false;
      // Expected grows as the loop runs, so a locale is checked against the binary name and
      // against each locale kept before it.
      for (const auto& Listed : Expected) Found = Found || SameString(Listed.second, Locale.GetShortName());
      if (!Found) Expected.emplace_back(Locale.GetID(), Locale.GetShortName());
    }
    // A fatal check, because the loop below indexes Expected by the collection's count.
    ASSERT_EQ(Collations.GetCount(), static_cast<int32_t>(Expected.size()));
    for (int32_t Index = 0; Index < Collations.GetCount(); ++Index) {
      EXPECT_EQ(Collations.GetCollation(Index)->GetID(), Expected[static_cast<size_t>(Index)].first) << Index;
      EXPECT_EQ(Collations.GetCollation(Index)->GetName(), Expected[static_cast<size_t>(Index)].second) << Index;
    }
  }
}

// The locales a look-up by name would not find among Listed, in table
// order, each added to Listed.
std::vector<std::pair<int32_t, TORVString>> ExpectedCollations(const TORVEnvironment& Locales,
                                                               std::vector<std::pair<int32_t, TORVString>> Listed) {
  // Listed is a copy of the caller's list; its entries come first in the result and block later
  // locales of the same name.
  for (int32_t Index = 0; Index < Locales.GetNumLocales(); ++Index) {
    const TORVLocale& Locale = Locales.GetLocales(Index);
    bool Found = false;
    for (const auto& Entry : Listed) Found = Found || SameString(Entry.second, Locale.GetShortName());
    if (!Found) Listed.emplace_back(Locale.GetID(), Locale.GetShortName());
  }
  return Listed;
}

void ExpectCollations(TORVCollations& Collations, const std::vector<std::pair<int32_t, TORVString>>& Expected) {
  // A failed ASSERT leaves only this helper, not the calling test; it keeps the loop from indexing
  // past Expected.
  ASSERT_EQ(Collations.GetCount(), static_cast<int32_t>(Expected.size()));
  for (int32_t Index = 0; Index < Collations.GetCount(); ++Index) {
    EXPECT_EQ(Collations.GetCollation(Index)->GetID(), Expected[static_cast<size_t>(Index)].first) << Index;
    EXPECT_EQ(Collations.GetCollation(Index)->GetName(), Expected[static_cast<size_t>(Index)].second) << Index;
  }
}

// Sessions after the first take the process's locales as the first one
// worked them out; a list that holds a name already must still be checked
// against it.
TEST(Collations, EveryListOfTheProcessLocalesIsWhatALookUpWouldKeep) {
  // Unicode comes round again after ANSI, so a result kept for one character set and wrongly used
  // for the other would show.
  for (int32_t CharacterSet : {CharacterSetUnicode, CharacterSetAnsi, CharacterSetUnicode}) {
    SCOPED_TRACE(CharacterSet);
    const TORVString Binary = CharacterSet == CharacterSetUnicode ? u"UNI" : u"ANSI";
    for (int32_t Round = 0; Round < 2; ++Round) {
      auto Config = test::NewRoot(CharacterSet);
      LoadConfigCollations(Config->GetCollations(), CharacterSet, Environment());
      ExpectCollations(Config->GetCollations(), ExpectedCollations(Environment(), {{0, Binary}}));
    }
    auto Config = test::NewRoot(CharacterSet);
    TORVCollations& Collations = Config->GetCollations();
    const TORVLocale& First = Environment().GetLocales(0);
    // Loading adds to what the list holds. The entry with ID 7 stays first, the binary collation
    // follows it, and the first locale is not listed again under its own ID, since its name is
    // taken.
    TORVConfigObject* Held = Collations.GetNewObject();
    Held->SetID(7);
    Held->SetName(First.GetShortName());
    Collations.Add(Held);
    LoadConfigCollations(Collations, CharacterSet, Environment());
    ExpectCollations(Collations, ExpectedCollations(Environment(), {{7, First.GetShortName()}, {0, Binary}}));
  }
}

TEST(Collations, TheListItselfAcceptsADuplicateName) {
  auto Config = test::NewRoot();
  TORVCollations& Collations = Config->GetCollations();
  // Both objects carry the name UNI, and Add keeps them in the order given, so whoever fills the
  // list has to keep names unique.
  for (int32_t ID : {0, 7}) {
    TORVConfigObject* Collation = Collations.GetNewObject();
    Collation->SetID(ID);
    Collation->SetName(u"UNI");
    Collations.Add(Collation);
  }
  EXPECT_EQ(Collations.GetCount(), 2);
  EXPECT_EQ(Collations.GetCollation(1)->GetID(), 7);
}

TEST(DataTypes, TheTablesAreDescribed) {
  // Wrapping the name in std::u16string compares its characters; two plain pointers would be
  // compared by address.
  EXPECT_EQ(std::u16string(DataTypesClass().TableName), u"DataTypes");
  EXPECT_EQ(DataTypesClass().Description->Columns.size(), 3u);
  EXPECT_EQ(std::u16string(ODBCTypesClass().TableName), u"SQLTypes");
  ASSERT_EQ(ODBCTypesClass().Description->Columns.size(), 20u);
  EXPECT_EQ(std::u16string(ODBCTypesClass().Description->Indexes[0].Name), u"ODBC");
  EXPECT_EQ(ODBCTypesClass().Description->Indexes[0].Positions, std::vector<int32_t>{2});
  EXPECT_EQ(std::u16string(CollationsClass().TableName), u"Collations");
}

}  // namespace
}  // namespace orv
