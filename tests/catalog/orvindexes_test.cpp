/*
 * Checks what indexes do: the key and page sizes they work out, the SQL and alter text they write,
 * the choice of an index for a condition, the splitting of text into words, and saving and
 * loading. The fixture holds one table t; a test adds columns first, then builds an index over
 * them by name and adds it to the table, which validates it and takes ownership. Index numbers
 * from a search are positions in the order of adding. A second fixture registers libraries as
 * modules for word generators and text filters.
 */
#include "catalog/orvindexes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvschema.h"
#include "catalog/orvmodule.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvwordgen.h"
#include "core/orvenv.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "core/orvwords.h"
#include "sql/orvexprtoken.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtesttext.h"

namespace orv {
namespace {

struct TKeyColumn {
  const char16_t* Name;
  bool Descending = false;
};

// A catalog of one base table t (with "__RowID") in a configuration of the
// given character set.
class IndexFixture : public ::testing::Test {
 protected:
  // Can be called again within a test to change the character set or version. Table then points
  // into the new catalog, and columns or indexes taken from the old one must no longer be used.
  void MakeCatalog(int32_t CharacterSet, TORVCurrency Version = EngineCatalogVersion) {
    Config = test::NewRoot(CharacterSet);
    Catalog = std::make_unique<TORVCatalog>(Config.get());
    Catalog->SetVersion(Version);
    Table = test::NewTable(*Catalog, u"t");
  }
  void SetUp() override { MakeCatalog(CharacterSetAnsi); }
  void TearDown() override {
    Catalog.reset();
    Config.reset();
  }

  TORVColumn* Column(const TORVString& Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
    return AddTestColumn(Table->GetColumns(), Name, DataType, SubType, Length);
  }

  // A new index of IndexType over the named columns, not yet in the table.
  std::unique_ptr<TORVIndex> NewIndex(const TORVString& Name, int32_t IndexType, std::initializer_list<TKeyColumn> Keys) {
    std::unique_ptr<TORVIndex> Index(static_cast<TORVIndex*>(Table->GetIndexes().GetNewObject()));
    Index->SetName(Name);
    // Name and type are set before any key column is added, because a column is checked on being
    // added: a BLOB column is refused for a normal index, with the index's name in the message.
    Index->SetIndexType(IndexType);
    for (const TKeyColumn& Key : Keys) {
      TORVIndexColumns& KeyColumns = *Index->GetIndexColumns();
      std::unique_ptr<TORVIndexColumn> KeyColumn(static_cast<TORVIndexColumn*>(KeyColumns.GetNewObject()));
      KeyColumn->SetSourceColumn(static_cast<TORVColumn*>(Table->GetColumns().FindByName(Key.Name, true)));
      KeyColumn->SetDescending(Key.Descending);
      // Add may throw, so the pointer is let go only afterwards; until then the column is still
      // freed here.
      KeyColumns.Add(KeyColumn.get());
      KeyColumn.release();
    }
    return Index;
  }

  // Validates and adds the index; the error text when that fails, else an
  // empty text.
  std::string Add(std::unique_ptr<TORVIndex>& Index) {
    // On failure the caller keeps the index and can correct the cause and add it again; on success
    // the table's list owns it.
    const std::string Error = test::ErrorOf([&] { Table->GetIndexes().Add(Index.get()); });
    if (Error != "no error") return Error;
    Index.release();
    return "";
  }

  TORVIndex* AddIndex(const TORVString& Name, int32_t IndexType, std::initializer_list<TKeyColumn> Keys) {
    std::unique_ptr<TORVIndex> Index = NewIndex(Name, IndexType, Keys);
    TORVIndex* Added = Index.get();
    const std::string Error = Add(Index);
    EXPECT_EQ(Error, "");
    return Added;
  }

  std::unique_ptr<TORVConfig> Config;
  std::unique_ptr<TORVCatalog> Catalog;
  TORVBaseTable* Table = nullptr;
};

// ---------------------------------------------------------------------------
// Key and page sizes, validation

TEST_F(IndexFixture, TextIndexKeyFollowsTheWordLengthInTheCatalogsCharacterSet) {
  MakeCatalog(CharacterSetUnicode);
  Column(u"body", dtCharacter, stVarChar, 200);
  // No word length is given, so the default of 30 applies. At two bytes a character the key is 30
  // * 2 + 3 = 63, and with a length of 10 it is 10 * 2 + 3 = 23. The key shrinks by 40 and the
  // page by four times that, from 304 to 144.
  TORVIndex* Index = AddIndex(u"words", itTextIndex, {{u"body"}});
  EXPECT_EQ(Index->GetIndexColumns()->GetKeySize(), 63);
  EXPECT_EQ(Index->GetIndexColumns()->GetRequiredPageSize(), 304);
  // A text key column takes the column's collation, case-insensitive.
  EXPECT_TRUE(GetLocaleFlag(Index->GetIndexColumns()->GetIndexColumn(0)->GetCollation(), CollationCaseInsensitiveBit));
  Index->SetTextWordLength(10);
  EXPECT_EQ(Index->GetIndexColumns()->GetKeySize(), 23);
  EXPECT_EQ(Index->GetIndexColumns()->GetRequiredPageSize(), 144);
}

// A key column goes by its table column's name, found in any case.
TEST_F(IndexFixture, KeyColumnsAreFoundByTheirColumnsNames) {
  Column(u"n", dtInteger);
  Column(u"Amount", dtInteger);
  TORVIndexColumns& Keys = *AddIndex(u"i", itIndex, {{u"n"}, {u"Amount"}})->GetIndexColumns();
  EXPECT_EQ(Keys.FindByName(u"AMOUNT", false), Keys.GetIndexColumn(1));
  EXPECT_EQ(Keys.FindByName(u"N", false), Keys.GetIndexColumn(0));
  EXPECT_EQ(Keys.FindByName(u"i", false), nullptr);
}

TEST_F(IndexFixture, NormalIndexNeedsAnIndexPageThatHoldsFourKeys) {
  Column(u"n", dtInteger);
  Column(u"name", dtCharacter, stVarChar, 20);
  // Eight short of the 168 needed. Four keys of 28 take 112 of that.
  Table->SetIndexPageSize(160);
  std::unique_ptr<TORVIndex> Index = NewIndex(u"i", itIndex, {{u"n"}, {u"name"}});
  EXPECT_EQ(Add(Index),
            "100 There is an error in the metadata for the index i in the table t (The index page size is below the "
            "required of 168)");
  EXPECT_EQ(Index->GetIndexColumns()->GetKeySize(), 28);
  EXPECT_EQ(Index->GetIndexColumns()->GetRequiredPageSize(), 168);
  EXPECT_EQ(Table->GetIndexes().GetCount(), 0);

  // A page of exactly the required size is enough. The refused index can be added now, since the
  // failed Add left it with the test.
  Table->SetIndexPageSize(168);
  EXPECT_EQ(Add(Index), "");
  EXPECT_EQ(Table->GetIndexes().GetCount(), 1);
}

TEST_F(IndexFixture, SetKeySizeRecomputesTheRequiredPageSize) {
  Column(u"n", dtInteger);
  TORVIndexColumns& Keys = *AddIndex(u"i", itIndex, {{u"n"}})->GetIndexColumns();
  EXPECT_EQ(Keys.GetRequiredPageSize(), 72);
  Keys.SetKeySize(83);
  EXPECT_EQ(Keys.GetRequiredPageSize(), 384);
}

TEST_F(IndexFixture, TextIndexSettingsAreValidated) {
  Column(u"body", dtCharacter, stVarChar, 100);
  Column(u"kind", dtCharacter, stChar, 10);
  Column(u"n", dtInteger);
  Column(u"data", dtLargeObject, stBlob);
  // Room for the longest words.
  Table->SetIndexPageSize(8192);
  // An empty Detail means that the index is accepted. Lengths 1 and 1024 are the outermost
  // allowed, 0 and 1025 the first refused on each side.
  struct TCase {
    int32_t WordLength;
    const char16_t* FilterColumn;
    std::string Detail;
  } Cases[] = {
      {0, nullptr, "The word size is below the minimum of 1"},
      {1025, nullptr, "The word size is above the maximum of 1024"},
      {1, nullptr, ""},
      {1024, nullptr, ""},
      {30, u"kind", ""},
      {30, u"n", "The text filter type column must be a CHAR column"},
  };
  int32_t Number = 0;
  for (const TCase& Case : Cases) {
    // Each case gets its own name, x0, x1 and so on, so that an index accepted earlier cannot
    // clash with it.
    std::unique_ptr<TORVIndex> Index = NewIndex(test::NumberedName(u"x", Number++), itTextIndex, {{u"body"}});
    Index->SetTextWordLength(Case.WordLength);
    if (Case.FilterColumn != nullptr)
      Index->SetTextFilterTypeColumn(static_cast<TORVColumn*>(Table->GetColumns().FindByName(Case.FilterColumn, true)));
    const std::string Error = Add(Index);
    if (Case.Detail.empty())
      EXPECT_EQ(Error, "") << Case.WordLength;
    else
      EXPECT_NE(Error.find("in the table t (" + Case.Detail + ")"), std::string::npos) << Error;
  }

  // A key column is checked as soon as its index takes it.
  EXPECT_EQ(test::ErrorOf([&] { NewIndex(u"b", itIndex, {{u"n"}, {u"data"}}); }),
            "100 There is an error in the metadata for the index b in the table t (BLOB columns cannot be included "
            "in a non-text index)");
  EXPECT_NE(test::ErrorOf([&] { NewIndex(u"c", itTextIndex, {{u"n"}}); })
                .find("(Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index)"),
            std::string::npos);
  // Three of the six cases passed, the lengths 1 and 1024 and the filter column kind; indexes b
  // and c failed before they could be added.
  EXPECT_EQ(Table->GetIndexes().GetCount(), 3);
}

TEST_F(IndexFixture, ValidationGivesOnlyAPrimaryKeyUniqueKeys) {
  Column(u"n", dtInteger);
  EXPECT_TRUE(AddIndex(u"pk", itPrimaryKey, {{u"n"}})->GetUniqueKeys());
  EXPECT_FALSE(AddIndex(u"u", itUnique, {{u"n"}})->GetUniqueKeys());
  EXPECT_FALSE(AddIndex(u"i", itIndex, {{u"n"}})->GetUniqueKeys());
}

// ---------------------------------------------------------------------------
// SQL text

TEST_F(IndexFixture, CreateTextShowsKeysAndEndsATextIndexWithItsWordGenerator) {
  Column(u"n", dtInteger);
  Column(u"name", dtCharacter, stVarChar, 20);
  // The flag bits are masked off first, so collation 0 with the case-insensitive flag of a text
  // key is still named ANSI.
  Config->SetOnGetCollationName([](int32_t Collation) {
    return (Collation & ~CollationFlagsMask) == 0 ? TORVString(u"ANSI") : TORVString();
  });
  TORVIndex* Normal = AddIndex(u"by name", itIndex, {{u"name"}, {u"n", true}});
  Normal->SetDescription(u"Names\r\n");
  EXPECT_EQ(Normal->GetCreateSQL(false, false, false),
            u"CREATE INDEX \"by name\" ON \"t\" (\"name\" COLLATE \"ANSI\", \"n\" DESC)\r\nDESCRIPTION 'Names'");

  // Neither setting is given, so the text shows the defaults: 30 for the word length and Default
  // for the generator.
  TORVIndex* Text = AddIndex(u"words", itTextIndex, {{u"name"}});
  EXPECT_EQ(Text->GetCreateSQL(false, false, false),
            u"CREATE TEXT INDEX \"words\" ON \"t\" (\"name\" COLLATE \"ANSI\")\r\nINDEXED WORD LENGTH 30\r\n"
            u"WORD GENERATOR \"Default\"");
  EXPECT_EQ(Text->GetDropSQL(false, false), u"DROP INDEX \"words\" FROM \"t\"");

  // Without a name for the collation the clause is left out.
  Config->SetOnGetCollationName(nullptr);
  EXPECT_EQ(Normal->GetSQL(false), u"INDEX \"by name\" ON \"t\" (\"name\", \"n\" DESC)");

  for (int32_t KeyType : {itPrimaryKey, itForeignKey, itUnique})
    EXPECT_EQ(AddIndex(test::NumberedName(u"k", KeyType), KeyType, {{u"n"}})->GetCreateSQL(false, false, false), u"");
}

TEST_F(IndexFixture, AlterTextNamesOnlyTheClausesThatDiffer) {
  Column(u"body", dtCharacter, stVarChar, 100);
  TORVIndex* Current = AddIndex(u"words", itTextIndex, {{u"body"}});
  std::unique_ptr<TORVIndex> Target = NewIndex(u"words", itTextIndex, {{u"body"}});
  // Assign copies the current index, so the first comparison finds no difference and gives an
  // empty text.
  Target->Assign(Current, true);
  Current->BuildAlterSQL(1, Target.get(), u';');
  EXPECT_EQ(Current->GetAlterSQL(), u"");
  Target->SetTextWordLength(40);
  // The header with the key list is repeated, but of the settings only the changed length follows;
  // the generator is not named, as it is the same.
  Current->BuildAlterSQL(1, Target.get(), u';');
  EXPECT_EQ(Current->GetAlterSQL(), u"ALTER TEXT INDEX \"words\" ON \"t\" (\"body\")\r\nINDEXED WORD LENGTH 40");
}

// ---------------------------------------------------------------------------
// Index choice

TORVExprToken* ColumnToken(const TORVString& Name, int32_t Collation = 0) {
  // The token is handed over raw: either a TTokenPtr or the row it becomes an argument of has to
  // take it.
  auto* Token = new TORVExprToken();
  Token->FTokenType = ttCOLUMN;
  Token->FName = Name;
  Token->FCollation = Collation;
  return Token;
}

// Frees through FreeTokens, since a row's argument tokens have no owner of their own here and have
// to go with the row.
struct TTokenDeleter {
  void operator()(TORVExprToken* Token) const { FreeTokens(Token); }
};
using TTokenPtr = std::unique_ptr<TORVExprToken, TTokenDeleter>;

TTokenPtr RowToken(std::initializer_list<const char16_t*> Names) {
  TTokenPtr Row(new TORVExprToken());
  Row->FTokenType = ttROWVALUE;
  for (const char16_t* Name : Names) Row->AddArgument(ColumnToken(Name));
  return Row;
}

TEST_F(IndexFixture, ColumnConditionTakesTheSmallestQualifyingIndexAndTheFirstOfEquals) {
  Column(u"n", dtInteger);
  Column(u"code", dtCharacter, stChar, 40);
  Column(u"m", dtInteger);
  AddIndex(u"wide", itIndex, {{u"n"}, {u"code"}});
  AddIndex(u"narrow", itIndex, {{u"n"}});
  AddIndex(u"same", itIndex, {{u"n"}});
  AddIndex(u"text", itTextIndex, {{u"code"}});
  // The indexes are numbered 0 to 3 as added. For n, wide, narrow and same qualify; narrow and
  // same have smaller keys than wide, and narrow comes first, so the answer is 1. The token says
  // N, so case does not matter.
  TTokenPtr N(ColumnToken(u"N"));
  EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(N.get()), 1);
  // The origin name counts before the token's own name.
  TTokenPtr Alias(ColumnToken(u"alias"));
  Alias->FOriginName = u"n";
  EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(Alias.get()), 1);
  TTokenPtr M(ColumnToken(u"m"));
  EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(M.get()), -1);
}

TEST_F(IndexFixture, RowConditionNeedsTheKeyPrefixInOrderAndOneDirection) {
  Column(u"a", dtInteger);
  Column(u"b", dtInteger);
  Column(u"x", dtInteger);
  // For the row (a, b), an index on (a, b, x) serves because the extra key comes last. Reversed
  // keys or a alone do not, nor does a descending a beside an ascending b; with both descending
  // the directions agree again.
  struct TCase {
    std::initializer_list<TKeyColumn> Keys;
    bool Matches;
  } Cases[] = {
      {{{u"a"}, {u"b"}, {u"x"}}, true},
      {{{u"a", true}, {u"b"}}, false},
      {{{u"b"}, {u"a"}}, false},
      {{{u"a"}}, false},
      {{{u"a", true}, {u"b", true}}, true},
  };
  TTokenPtr Row = RowToken({u"a", u"b"});
  for (const TCase& Case : Cases) {
    // Clearing the list makes the index of each case number 0.
    Table->GetIndexes().Clear();
    AddIndex(u"i", itIndex, Case.Keys);
    EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(Row.get()), Case.Matches ? 0 : -1);
  }
}

TEST_F(IndexFixture, ADifferentCollationDisqualifiesOnlyACharacterKeyColumn) {
  Column(u"n", dtInteger);
  Column(u"name", dtCharacter, stVarChar, 20);
  AddIndex(u"by n", itIndex, {{u"n"}});
  AddIndex(u"by name", itIndex, {{u"name"}});
  constexpr int32_t OtherCollation = 1033;
  // The key n is an integer, so the token's collation plays no part.
  TTokenPtr N(ColumnToken(u"n", OtherCollation));
  EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(N.get()), 0);
  TTokenPtr Name(ColumnToken(u"name", OtherCollation));
  EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(Name.get()), -1);
  TTokenPtr SameCollation(ColumnToken(u"name", 0));
  EXPECT_EQ(Table->GetIndexes().GetIndexNumberForToken(SameCollation.get()), 1);
}

TEST_F(IndexFixture, TextIndexWithTheDefaultCollationServesTheColumnsCaseSensitiveCollation) {
  constexpr int32_t English = 1033;
  TORVColumn* Body = Column(u"body", dtCharacter, stVarChar, 100);
  // Set before the index is made, because the text key takes over the column's collation and adds
  // the case-insensitive flag.
  Body->SetCollation(English);
  Column(u"n", dtInteger);
  AddIndex(u"i", itIndex, {{u"n"}});
  TORVIndex* Text = AddIndex(u"words", itTextIndex, {{u"body"}});
  // The token asks for plain English while the key holds English with the flag added. They still
  // match, as the key's collation is just the default drawn from the column.
  TTokenPtr Token(ColumnToken(u"body", English));
  EXPECT_EQ(Table->GetIndexes().GetTextIndexNumberForToken(Token.get()), 1);

  // An explicit collation is taken as it stands.
  constexpr int32_t German = 1031;
  // Now the key differs from the column's default, so only an equal collation matches: German
  // alone fails, German with the flag finds index 1.
  Text->GetIndexColumns()->GetIndexColumn(0)->SetCollation(German | CollationCaseInsensitiveFlag);
  TTokenPtr GermanToken(ColumnToken(u"body", German));
  EXPECT_EQ(Table->GetIndexes().GetTextIndexNumberForToken(GermanToken.get()), -1);
  TTokenPtr GermanInsensitive(ColumnToken(u"body", German | CollationCaseInsensitiveFlag));
  EXPECT_EQ(Table->GetIndexes().GetTextIndexNumberForToken(GermanInsensitive.get()), 1);
  // Index 0 covers n, but it is a normal index and this search takes text indexes only.
  TTokenPtr Other(ColumnToken(u"n", 0));
  EXPECT_EQ(Table->GetIndexes().GetTextIndexNumberForToken(Other.get()), -1);
}

// ---------------------------------------------------------------------------
// Words, stream, generators, alter state

TEST_F(IndexFixture, WordListCutsWordsToTheWordLengthAndKeepsEachOnce) {
  Column(u"body", dtCharacter, stVarChar, 100);
  TORVIndex* Text = AddIndex(u"words", itTextIndex, {{u"body"}});
  Text->SetTextWordLength(4);
  // Cut to four letters, the first two words become Cata and cata. They count as one, and the
  // spelling met first stays.
  std::unique_ptr<TORVWordList> Words = Text->BuildWordList(u"Catalogue catalog, indexes!", false);
  ASSERT_EQ(Words->GetNumWords(), 2);
  EXPECT_EQ(Words->GetWords(0).GetValue(), u"Cata");
  EXPECT_EQ(Words->GetWords(1).GetValue(), u"inde");
  EXPECT_EQ(Text->BuildWordList(u"", false)->GetNumWords(), 0);
}

TORVWordGenerator* NewGenerator(TORVConfig& Config, const TORVString& Name) {
  auto Generator = std::make_unique<TORVWordGenerator>(&Config);
  Generator->SetName(Name);
  Config.GetWordGenerators().Add(Generator.get());
  return Generator.release();
}

TEST_F(IndexFixture, StreamNamesTheWordGeneratorByIDBefore203AndByNameFrom203) {
  // The pair sits on both sides of the change: 20200 still writes the generator's ID, 20300
  // already writes its name.
  for (int64_t Version : {20200, 20300}) {
    MakeCatalog(CharacterSetAnsi, TORVCurrency::FromScaled(Version));
    TORVWordGenerator* Generator = NewGenerator(*Config, u"Stems");
    Column(u"body", dtCharacter, stVarChar, 100);
    TORVColumn* Kind = Column(u"kind", dtCharacter, stChar, 10);
    std::unique_ptr<TORVIndex> Made = NewIndex(u"words", itTextIndex, {{u"body", true}});
    Made->SetWordGenerator(Generator);
    Made->SetTextWordLength(12);
    Made->SetTextFilterTypeColumn(Kind);
    ASSERT_EQ(Add(Made), "");
    TORVIndex* Text = Table->GetIndexes().GetIndex(0);

    TORVMemoryStream Stream(CharacterSetAnsi);
    Text->Save(Stream, false);
    // ID, name, description, hidden, read-only, type, one key column, then
    // the text settings.
    Stream.SetPosition(0);
    Stream.ReadInteger();
    TORVString Text1;
    Stream.ReadString(Text1);
    Stream.ReadString(Text1);
    Stream.ReadBoolean();
    Stream.ReadBoolean();
    EXPECT_EQ(Stream.ReadInteger(), itTextIndex);
    EXPECT_EQ(Stream.ReadInteger(), 1);
    // These seven reads only move the position forward to the word length; their number and types
    // have to match what Save writes.
    for (int32_t Skip = 0; Skip < 3; ++Skip) Stream.ReadInteger();
    Stream.ReadBoolean();
    Stream.ReadBoolean();
    Stream.ReadBoolean();
    Stream.ReadBoolean();
    EXPECT_EQ(Stream.ReadInteger(), 12);
    EXPECT_EQ(Stream.ReadInteger(), Kind->GetID());
    if (Version < 20300) {
      EXPECT_EQ(Stream.ReadInteger(), Generator->GetID());
    } else {
      TORVString Name;
      Stream.ReadString(Name);
      EXPECT_EQ(Name, u"Stems");
    }
    // The generator is the last value: nothing is left in the stream after it.
    EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());

    // Made by the table's list but not added, so it cannot clash with the saved index of the same
    // name and is freed at the end of the round.
    std::unique_ptr<TORVIndex> Loaded(static_cast<TORVIndex*>(Table->GetIndexes().GetNewObject()));
    Stream.SetPosition(0);
    Loaded->Load(Stream);
    EXPECT_EQ(Loaded->GetWordGenerator(), Generator) << Version;
    EXPECT_EQ(Loaded->GetTextWordLength(), 12);
    // One byte a character in this ANSI catalog: 12 + 3 = 15.
    EXPECT_EQ(Loaded->GetIndexColumns()->GetKeySize(), 15);
    EXPECT_TRUE(Loaded->GetIndexColumns()->GetIndexColumn(0)->GetDescending());
    EXPECT_TRUE(Loaded->Compare(Text, true));
  }
}

TEST_F(IndexFixture, RenamingAWordGeneratorRenamesItsIndexesAndDroppingItLeavesThemOnDefault) {
  TORVWordGenerator* Generator = NewGenerator(*Config, u"Stems");
  Column(u"body", dtCharacter, stVarChar, 100);
  Column(u"title", dtCharacter, stVarChar, 100);
  TORVIndex* Texts[2];
  int32_t Number = 0;
  for (const char16_t* Name : {u"body", u"title"}) {
    std::unique_ptr<TORVIndex> Made = NewIndex(TORVString(u"w") + Name, itTextIndex, {{Name}});
    Made->SetWordGenerator(Generator);
    Texts[Number++] = Made.get();
    ASSERT_EQ(Add(Made), "");
  }
  Table->AddDependenciesToObject(Generator);
  EXPECT_EQ(Generator->GetDependencies()->GetCount(), 2);

  // The indexes are changed while the generator still has its old name, and the generator after
  // them. Once its references are reset, an index can find the generator again only if both carry
  // the same new name.
  Table->RenameDependenciesToObject(Generator, u"Roots");
  Generator->SetName(u"Roots");
  for (TORVIndex* Text : Texts) {
    EXPECT_EQ(Text->GetWordGeneratorName(), u"Roots");
    Text->ResetReferences();
    EXPECT_EQ(Text->GetWordGenerator(), Generator);
  }

  Table->DeleteDependenciesToObject(Generator);
  for (TORVIndex* Text : Texts) {
    EXPECT_EQ(Text->GetWordGeneratorName(), u"");
    EXPECT_EQ(Text->GetWordGenerator(), Config->GetDefaultWordGenerator());
    EXPECT_NE(Text->GetCreateSQL(false, false, false).find(u"WORD GENERATOR \"Default\""), TORVString::npos);
  }
}

// Text indexes whose generators and filters run the test module libraries
// (a Unicode configuration, as those libraries are built for one).
class TextModuleFixture : public IndexFixture {
 protected:
  void SetUp() override {
    MakeCatalog(CharacterSetUnicode);
    // Modules are given bare file names below, so the configuration's path has to point at the
    // directory with the test libraries.
    Config->SetPath(u"" ORV_TEST_MODULE_DIR);
    Column(u"body", dtCharacter, stVarChar, 100);
    Column(u"kind", dtCharacter, stChar, 10);
  }

  void AddModule(const TORVString& Name, const TORVString& Library) {
    auto Module = std::make_unique<TORVModule>(Config.get());
    Module->SetName(Name);
    Module->SetPath(Library + u".so");
    Module->SetLockSlot(Config->GetNewModuleLockSlot());
    Config->GetModules().Add(Module.get());
    Module.release();
  }

  TORVWordGenerator* ModuleGenerator() {
    AddModule(u"m", u"orvtm_wordgen");
    TORVWordGenerator* Generator = NewGenerator(*Config, u"Blanks");
    // The generator is tied to its module by name, so this has to equal the name the module was
    // added under.
    Generator->SetModuleName(u"m");
    return Generator;
  }

  // A text index over body; nil keeps the generator the index validates to.
  TORVIndex* TextIndex(TORVWordGenerator* Generator, int32_t WordLength) {
    std::unique_ptr<TORVIndex> Made = NewIndex(u"words", itTextIndex, {{u"body"}});
    if (Generator != nullptr) Made->SetWordGenerator(Generator);
    Made->SetTextWordLength(WordLength);
    Made->SetTextFilterTypeColumn(static_cast<TORVColumn*>(Table->GetColumns().FindByName(u"kind", true)));
    TORVIndex* Text = Made.get();
    EXPECT_EQ(Add(Made), "");
    return Text;
  }

  static std::vector<TORVString> WordsOf(const TORVWordList& List) {
    std::vector<TORVString> Result;
    for (int32_t I = 0; I < List.GetNumWords(); ++I) Result.push_back(List.GetWords(I).GetValue());
    return Result;
  }
};

TEST_F(TextModuleFixture, GeneratorModulesWordsComeBackCutToTheWordLength) {
  // In plain text the star parts be from ta, while alphabet and alphanumeric are both cut to alph
  // and kept once. The words come back in alphabetical order, not in that of the text.
  TORVIndex* Text = TextIndex(ModuleGenerator(), 4);
  // The built-in splitter would drop the two-letter words: the module keeps them.
  EXPECT_EQ(WordsOf(*Text->BuildWordList(u"alphabet be*ta alphanumeric ok", false)),
            (std::vector<TORVString>{u"alph", u"be", u"ok", u"ta"}));
  // Search texts reach the module as such: it keeps the wildcard inside.
  EXPECT_EQ(WordsOf(*Text->BuildWordList(u"be*ta", true)), (std::vector<TORVString>{u"be*t"}));
  EXPECT_EQ(Text->BuildWordList(u"   ", false)->GetNumWords(), 0);
}

TEST_F(TextModuleFixture, DefaultGeneratorSplitsWithTheBuiltInSplitterAndLoadsNothing) {
  // The module is present but the index does not use it, so an instance count of 0 at the end
  // shows that it stayed unloaded.
  AddModule(u"m", u"orvtm_wordgen");
  TORVIndex* Text = TextIndex(nullptr, 5);
  ASSERT_EQ(Text->GetWordGenerator(), Config->GetDefaultWordGenerator());
  EXPECT_EQ(WordsOf(*Text->BuildWordList(u"ab quickly be*ta", false)), (std::vector<TORVString>{u"quick"}));
  EXPECT_EQ(Config->GetDefaultWordGenerator()->GetModuleHandle(), 0u);
  EXPECT_EQ(static_cast<TORVModule*>(Config->GetModules().FindByName(u"m", true))->GetModuleInstanceCount(), 0);
}

TEST_F(TextModuleFixture, GeneratorThatDoesNotAdvanceRaisesTheModuleError) {
  TORVIndex* Text = TextIndex(ModuleGenerator(), 10);
  // Counting from 0, position 4 is where stuck begins, after one and a blank. Without this error,
  // a loop over a module that stays in place would not end.
  EXPECT_EQ(test::ErrorOf([&] { Text->BuildWordList(u"one stuck two", false); }),
            "202 An error occurred with the module m (Module execution error: The module returned a word without "
            "moving past position 4)");
}

TEST_F(TextModuleFixture, FilterModuleConvertsTextOfItsTypeAndOtherTypesPassUnchanged) {
  AddModule(u"f", u"orvtm_filter");
  auto Filter = std::make_unique<TORVTextFilter>(Config.get());
  Filter->SetName(u"Pages");
  Filter->SetModuleName(u"f");
  // Matched without regard to case: html is filtered like HTML, whereas pdf and an empty type pass
  // the text through.
  Filter->SetFilterType(u"HTML");
  Config->GetTextFilters().Add(Filter.get());
  Filter.release();
  TORVIndex* Text = TextIndex(nullptr, 20);
  struct Case {
    const char16_t* Type;
    const char16_t* Filtered;
  };
  const Case Cases[] = {{u"HTML", u"5:hello"}, {u"html", u"5:hello"}, {u"pdf", u"hello"}, {u"", u"hello"}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::string(C.Type, C.Type + std::char_traits<char16_t>::length(C.Type)));
    // Starts with other text, so that passing through unchanged has to write the result, not
    // merely leave it.
    TORVString Filtered = u"stale";
    Text->FilterText(C.Type, u"hello", Filtered);
    EXPECT_EQ(Filtered, C.Filtered);
  }
}

TEST_F(IndexFixture, AlterStateAsksForARebuildOnlyWhenKeysOrWordSettingsChange) {
  Column(u"body", dtCharacter, stVarChar, 100);
  Column(u"n", dtInteger);
  TORVIndex* Old = AddIndex(u"words", itTextIndex, {{u"body"}});
  TORVIndex* OldNormal = AddIndex(u"i", itIndex, {{u"n"}});
  const TORVAlterStates Altered{asIndexAltered};
  const TORVAlterStates Rebuild{asIndexAltered, asRebuildIndex};

  std::unique_ptr<TORVIndex> New = NewIndex(u"words", itTextIndex, {});
  // Assign makes New equal to Old, keys included. The second Assign further down undoes the
  // changed word length, so that the new generator alone has to cause the rebuild.
  New->Assign(Old, true);
  New->SetDescription(u"changed");
  EXPECT_EQ(New->GetAlterState(Old), Altered);
  EXPECT_TRUE(New->GetAltered());
  New->SetTextWordLength(20);
  EXPECT_EQ(New->GetAlterState(Old), Rebuild);
  New->Assign(Old, true);
  New->SetWordGenerator(NewGenerator(*Config, u"Stems"));
  EXPECT_EQ(New->GetAlterState(Old), Rebuild);

  std::unique_ptr<TORVIndex> NewNormal = NewIndex(u"i", itIndex, {});
  NewNormal->Assign(OldNormal, true);
  // A plain copy still yields asIndexAltered; only asRebuildIndex depends on what differs.
  EXPECT_EQ(NewNormal->GetAlterState(OldNormal), Altered);
  // Turning the key's direction changes the order of the keys, so the index has to be rebuilt.
  NewNormal->GetIndexColumns()->GetIndexColumn(0)->SetDescending(true);
  EXPECT_EQ(NewNormal->GetAlterState(OldNormal), Rebuild);
}

TEST_F(IndexFixture, AConstraintsIndexIsAlteredOnlyThroughItsConstraint) {
  Column(u"n", dtInteger);
  TORVIndex* Key = AddIndex(u"k", itUnique, {{u"n"}});
  TORVIndex* Normal = AddIndex(u"i", itIndex, {{u"n"}});
  Key->SetOwnerConstraintID(99);
  // The constraint ID set above is what makes the check refuse this index. Only the code at the
  // front of the message is compared.
  EXPECT_EQ(test::ErrorOf([&] { Key->CheckSystemObject(); }).substr(0, 4), "200 ");
  EXPECT_EQ(test::ErrorOf([&] { Normal->CheckSystemObject(); }), "no error");
}

}  // namespace
}  // namespace orv
