// A table closed and opened again by one session: what its files kept at
// the close serves the next opening only while the files are the same ones,
// unchanged. Changes by another session or another process in between, a
// table dropped and made again under its name, older copies put back and
// files cut short are all seen as a session that never had the table open
// sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;

struct TServed {
  int32_t Rows = 0;
  int32_t Pages = 0;
};

class TableKeptCache : public test::TableFolderTest {
 public:
  // Files whose last change lies this long before an opening looks at them
  // are settled: that opening's clean buffers are kept at its close.
  static void LetFilesSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(80)); }

  // Opens t, reads every row and walks every index, and closes it again;
  // what differs from Model, empty when nothing does.
  static std::string ReadThrough(TTableConnection& Reader, const TModelRows& Model, TServed& Served) {
    Reader.Open();
    Served.Rows = Reader.Manager->RowsetManager()->GetKeptServed();
    Served.Pages = Reader.Manager->IndexManager()->GetKeptServed();
    std::string Problems;
    const std::string Seen = test::DescribeRows(Reader.Scan());
    if (Seen != test::DescribeRows(Model)) Problems += "rows " + Seen + "against the model " + test::DescribeRows(Model);
    Problems += Reader.IndexesAgreeWithRows();
    Reader.Manager->Close(false, true, true);
    return Problems;
  }

  // Rows 1..Count named Prefix and a number of fixed width, inserted one at
  // a time; by row ID.
  static TModelRows Fill(TTableConnection& Writer, const std::u16string& Prefix, int32_t Count, bool Descending) {
    TModelRows Rows;
    for (int32_t Id = 1; Id <= Count; ++Id) {
      const int32_t Key = Descending ? Count + 1 - Id : Id;
      const TModelRow Row{Id, Prefix + (Key < 10 ? u"0" : u"") + IntToString(Key), Id * 7};
      Rows[Writer.Insert(Row)] = Row;
    }
    return Rows;
  }

  std::filesystem::path TableFile(const std::string& Subfolder, const char* Extension) {
    return Folder() / Subfolder / (std::string("t") + Extension);
  }
  static std::string Bytes(const std::filesystem::path& Path, size_t Count) {
    std::ifstream In(Path, std::ios::binary);
    std::string Text(Count, '\0');
    In.read(Text.data(), static_cast<std::streamsize>(Count));
    Text.resize(static_cast<size_t>(In.gcount()));
    return Text;
  }

  // The rows of the older copies a case puts back.
  TModelRows Older;
};

// Between two openings of one reader: nothing, another session's change,
// or another process's. Only an unchanged rows file serves its rows again;
// an index file that a change left alone (n has no index) may serve its
// pages. Every reading matches the model.
TEST_F(TableKeptCache, ChangesBetweenOpeningsAreSeenAgainstAModel) {
  const uint32_t Seed = test::TestSeed(11071);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TTableConnection& Writer = OpenSession();
  TModelRows Model = Fill(Writer, u"k", 40, false);
  int32_t LastRowID = static_cast<int32_t>(Model.rbegin()->first);
  TTableConnection& Reader = NewSession();
  int32_t Unchanged = 0;
  for (int32_t Round = 0; Round < 14; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    LetFilesSettle();
    TServed Served;
    ASSERT_EQ(ReadThrough(Reader, Model, Served), "");
    // The change, made on the model as well.
    const uint32_t Kind = Round < 2 ? static_cast<uint32_t>(Round) : Random() % 3;
    const uint32_t Pick = Random() % 4;
    std::vector<int32_t> RowIDs;
    for (const auto& Entry : Model) RowIDs.push_back(Entry.first);
    const int32_t Some = RowIDs[Random() % RowIDs.size()];
    const int32_t N = static_cast<int32_t>(Random() % 1000);
    const TModelRow New{1000 + Round, u"new" + IntToString(Round), N};
    auto Change = [&](TTableConnection& Session) {
      if (Pick == 0) {
        Session.Insert(New);
      } else if (Pick == 1) {
        Session.Update(Some, u"", N);
      } else if (Pick == 2) {
        Session.Update(Some, u"u" + IntToString(N), N);
      } else {
        Session.Delete(Some);
      }
    };
    if (Kind == 1) {
      Change(Writer);
    } else if (Kind == 2) {
      test::ChildProcess Child([&](test::ChildProcess&) {
        // A process opens files of its own: the parent's handles, shared
        // after the fork, would share the parent's region locks too.
        auto ChildFiles = test::NewSharedOSFileManager();
        TTableConnection Session(ChildFiles.get(), PathName("db"), PathName("orv.lock"));
        Session.Open();
        Change(Session);
      });
      ASSERT_EQ(Child.Finish(), 0);
    }
    if (Kind != 0) {
      if (Pick == 0) {
        Model[++LastRowID] = New;
      } else if (Pick == 1) {
        Model[Some].N = N;
      } else if (Pick == 2) {
        Model[Some] = {Model[Some].Id, u"u" + IntToString(N), N};
      } else {
        Model.erase(Some);
      }
    }
    ASSERT_EQ(ReadThrough(Reader, Model, Served), "") << "after change kind " << Kind << " (" << Pick << ")";
    if (Kind == 0) {
      EXPECT_GT(Served.Rows, 0);
      EXPECT_GT(Served.Pages, 0);
      ++Unchanged;
    } else {
      EXPECT_EQ(Served.Rows, 0);
      // Every change but one of n alone reaches the index file.
      if (Pick != 1) {
        EXPECT_EQ(Served.Pages, 0);
      }
    }
  }
  EXPECT_GT(Unchanged, 0);
}

// A table closed with its caches kept hands its navigators to its next
// opening, started again as new ones stand. That opening reads and writes
// through them (inserts, updates that move index entries, deletes), with
// or without another session's writes in between, and the rows and every
// index walk then agree with a model.
TEST_F(TableKeptCache, NavigatorsKeptAcrossOpeningsReadAndWriteAsNewOnes) {
  const uint32_t Seed = test::TestSeed(22093);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  test::TTableShape Shape;
  Shape.NIndex = true;
  TTableConnection& Writer = OpenSession(Shape);
  TModelRows Model = Fill(Writer, u"k", 40, false);
  TTableConnection& Reader = NewSession(Shape);
  int32_t NextId = 1000;
  int32_t Reused = 0;
  auto Change = [&](TTableConnection& Session, uint32_t Pick) {
    std::vector<int32_t> RowIDs;
    for (const auto& Entry : Model) RowIDs.push_back(Entry.first);
    const int32_t Some = RowIDs[Random() % RowIDs.size()];
    const int32_t N = static_cast<int32_t>(Random() % 1000);
    if (Pick == 0 || RowIDs.size() < 5) {
      const TModelRow New{NextId, u"new" + IntToString(NextId), N};
      ++NextId;
      Model[Session.Insert(New)] = New;
    } else if (Pick == 1) {
      Session.Update(Some, u"u" + IntToString(N), N);
      Model[Some] = {Model[Some].Id, u"u" + IntToString(N), N};
    } else {
      Session.Delete(Some);
      Model.erase(Some);
    }
  };
  for (int32_t Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    LetFilesSettle();
    Reader.Open();
    const TORVRowsetNavigator* Rows = &Reader.Manager->GetRowsetNavigator();
    const TORVIndexNavigator* Names = &Reader.Manager->GetIndexNavigator(1);
    ASSERT_EQ(test::DescribeRows(Reader.Scan()), test::DescribeRows(Model));
    ASSERT_EQ(Reader.IndexesAgreeWithRows(), "");
    Reader.Manager->Close(false, true, true);
    const bool Between = Round % 3 == 2;
    if (Between) Change(Writer, Random() % 3);
    Reader.Open();
    if (&Reader.Manager->GetRowsetNavigator() == Rows && &Reader.Manager->GetIndexNavigator(1) == Names) ++Reused;
    for (uint32_t Pick = 0; Pick < 3; ++Pick) Change(Reader, Pick);
    EXPECT_EQ(test::DescribeRows(Reader.Scan()), test::DescribeRows(Model)) << "changes between: " << Between;
    EXPECT_EQ(Reader.IndexesAgreeWithRows(), "") << "changes between: " << Between;
    Reader.Manager->Close(false, true, true);
  }
  // A session that never had the table open reads the same.
  TTableConnection& Fresh = OpenSession(Shape);
  EXPECT_EQ(test::DescribeRows(Fresh.Scan()), test::DescribeRows(Model));
  EXPECT_EQ(Fresh.IndexesAgreeWithRows(), "");
  EXPECT_GT(Reused, 0);
}

// A case's change that cuts the table's file with Extension by a byte.
auto CutShort(const char* Extension) -> std::function<TModelRows(TableKeptCache&, TTableConnection&, const std::string&)> {
  return [Extension](TableKeptCache& Test, TTableConnection&, const std::string& Subfolder) {
    const auto Path = Test.TableFile(Subfolder, Extension);
    std::filesystem::resize_file(Path, std::filesystem::file_size(Path) - 1);
    return TModelRows();
  };
}

// The same name, other files: each case changes the table's files while
// the reader is closed, in a way whose headers may come back as they were.
TEST_F(TableKeptCache, FilesReplacedOrCutUnderTheNameAreReadAnew) {
  struct TCase {
    const char* Name;
    // What the reader must see afterwards; Error set when opening must
    // fail as it does for a session that never had the table open.
    std::function<TModelRows(TableKeptCache&, TTableConnection& Writer, const std::string& Subfolder)> Act;
    bool Error;
  };
  const TCase Cases[] = {
      {"dropped and made again with other rows of the same size",
       [](TableKeptCache& Test, TTableConnection& Writer, const std::string&) {
         Writer.Manager->Drop(true);
         Writer.Open();
         TModelRows Rows = Fill(Writer, u"b", 30, true);
         Writer.Manager->Close(false, true, true);
         (void)Test;
         return Rows;
       },
       false},
      {"older copies put back",
       [](TableKeptCache& Test, TTableConnection& Writer, const std::string& Subfolder) {
         // The copies are made before the reader's readings (below, in
         // Prepare), the changes after them.
         Writer.Open();
         for (const auto& [RowID, Row] : Test.Older) Writer.Update(RowID, u"zz", Row.N + 1);
         Writer.Manager->Close(false, true, true);
         for (const char* Extension : {".ORVTbl", ".ORVIdx"})
           std::filesystem::copy_file(Test.TableFile(Subfolder, Extension).string() + ".old",
                                      Test.TableFile(Subfolder, Extension),
                                      std::filesystem::copy_options::overwrite_existing);
         return Test.Older;
       },
       false},
      {"rows file cut short", CutShort(".ORVTbl"), true},
      {"index file cut short", CutShort(".ORVIdx"), true},
  };
  int32_t Number = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Subfolder = "case" + std::to_string(Number++);
    TTableConnection& Writer = OpenSession({}, Subfolder);
    const TModelRows Model = Fill(Writer, u"a", 30, false);
    Writer.Manager->Close(false, true, true);
    Older = Model;
    for (const char* Extension : {".ORVTbl", ".ORVIdx"})
      std::filesystem::copy_file(TableFile(Subfolder, Extension), TableFile(Subfolder, Extension).string() + ".old");
    const std::string IndexHeader = Bytes(TableFile(Subfolder, ".ORVIdx"), 64);
    TTableConnection& Reader = NewSession({}, Subfolder);
    LetFilesSettle();
    TServed Served;
    ASSERT_EQ(ReadThrough(Reader, Model, Served), "");
    ASSERT_EQ(ReadThrough(Reader, Model, Served), "");
    // The reader keeps its files' buffers: what follows must not serve them.
    ASSERT_GT(Served.Rows, 0);
    ASSERT_GT(Served.Pages, 0);
    const TModelRows After = Case.Act(*this, Writer, Subfolder);
    if (Number == 1) {
      // Made again the same way, the index file's header is the same bytes:
      // only the file's identity tells the two apart.
      EXPECT_EQ(Bytes(TableFile(Subfolder, ".ORVIdx"), 64), IndexHeader);
    }
    if (Case.Error) {
      TTableConnection& Fresh = NewSession({}, Subfolder);
      const std::string Expected = test::ErrorOf([&] { Fresh.Open(); });
      EXPECT_NE(Expected, "no error");
      EXPECT_EQ(test::ErrorOf([&] { Reader.Open(); }), Expected);
    } else {
      EXPECT_EQ(ReadThrough(Reader, After, Served), "");
      EXPECT_EQ(Served.Rows, 0);
      EXPECT_EQ(Served.Pages, 0);
    }
    CloseSessions();
  }
}

// A smaller cache at the next opening serves no more than it holds, and
// the rows it serves are right.
TEST_F(TableKeptCache, ASmallerCacheServesNoMoreThanItHolds) {
  TTableConnection& Writer = OpenSession();
  const TModelRows Model = Fill(Writer, u"c", 90, false);
  Writer.Manager->Close(false, true, true);
  TTableConnection& Reader = NewSession();
  Reader.Table->SetMaxRowBufferSize(1 << 20);
  LetFilesSettle();
  TServed Served;
  ASSERT_EQ(ReadThrough(Reader, Model, Served), "");
  ASSERT_EQ(ReadThrough(Reader, Model, Served), "");
  ASSERT_GE(Served.Rows, 90);
  Reader.Table->SetMaxRowBufferSize(1);
  Reader.Open();
  TORVRowsetManager& Rows = *Reader.Manager->RowsetManager();
  EXPECT_GT(Rows.GetKeptServed(), 0);
  EXPECT_LE(Rows.GetKeptServed(), Rows.GetMaxBufferCount());
  EXPECT_LT(Rows.GetMaxBufferCount(), 90);
  EXPECT_NO_THROW(Rows.CheckInvariants());
  Reader.Manager->Close(false, true, true);
  ASSERT_EQ(ReadThrough(Reader, Model, Served), "");
}

}  // namespace
}  // namespace orv
