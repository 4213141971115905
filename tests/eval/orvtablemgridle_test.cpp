// A table closed by its last user in a process that shares its files with
// other processes keeps its files' handles for the next opening. What
// another session or another process does to the table in between (rows
// written, the table dropped and made again, made again with a new column
// or another index, older copies put back, the files made read-only or
// held exclusively) is seen exactly as a process that never opened the
// table sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "platform/orvplatformfile.h"
#include "storage/orvfilemgr.h"
#include "storage/orvindexmgr.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvtablemgrtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;
using test::TTableShape;

constexpr const char* Extensions[] = {".ORVTbl", ".ORVIdx"};

class TableIdleHandles : public test::TableFolderTest {
 public:
  // A connection to t in Subfolder through Manager, owned by the test.
  TTableConnection& Connect(TORVFileManager* Manager, const std::string& Subfolder, const TTableShape& Shape = {}) {
    std::filesystem::create_directories(Folder() / Subfolder);
    Connections.push_back(
        std::make_unique<TTableConnection>(Manager, PathName(Subfolder), PathName("orv.lock"), Shape));
    return *Connections.back();
  }

  // What one opening of t finds: its rows, whether the indexes agree and
  // whether it is read-only; or the error that opening raised.
  static std::string Outcome(TTableConnection& Reader) {
    std::string Seen;
    const std::string Error = test::ErrorOf([&] {
      Reader.Open();
      Seen = test::DescribeRows(Reader.Scan()) + Reader.IndexesAgreeWithRows();
      if (Reader.Table->GetReadOnly()) Seen += " read-only";
      Reader.Manager->Close(false, true, true);
    });
    return Error == "no error" ? Seen : "error: " + Error;
  }

  // Ids First .. First + Count - 1.
  static TModelRows Fill(TTableConnection& Writer, const std::u16string& Prefix, int32_t Count, int32_t First = 1) {
    TModelRows Rows;
    for (int32_t Id = First; Id < First + Count; ++Id) {
      const TModelRow Row{Id, Prefix + IntToString(Id), Id * 5};
      Rows[Writer.Insert(Row)] = Row;
    }
    return Rows;
  }

  // The rows file's object in the reader's file manager, while it is open.
  static TORVFile* RowsFile(TTableConnection& Reader) {
    return Reader.Manager->RowsetManager()->GetFileStream()->GetFileObject();
  }

  std::filesystem::path TableFile(const std::string& Subfolder, const char* Extension) {
    return Folder() / Subfolder / (std::string("t") + Extension);
  }

  std::vector<std::unique_ptr<TORVFileManager>> Managers;
  std::vector<std::unique_ptr<TTableConnection>> Connections;

  void TearDown() override {
    Connections.clear();
    Managers.clear();
    test::TableFolderTest::TearDown();
  }
  TORVFileManager* NewManager() {
    Managers.push_back(test::NewSharedOSFileManager());
    return Managers.back().get();
  }
};

// The change a case makes while the reader's files are idle, through a
// connection of its own (another session when it shares the reader's file
// manager, another process's when it has its own).
struct TIdleCase {
  const char* Name;
  std::function<void(TableIdleHandles& Test, TORVFileManager* Manager, const std::string& Subfolder)> Act;
};

void Recreate(TableIdleHandles& Test, TORVFileManager* Manager, const std::string& Subfolder,
              const TTableShape& Shape, int32_t Count) {
  TTableConnection& Other = Test.Connect(Manager, Subfolder, Shape);
  // Dropped as DROP TABLE drops it: closed first.
  Other.Open();
  Other.Manager->Close(false, true, true);
  Other.Manager->Drop(true);
  Other.Open();
  TableIdleHandles::Fill(Other, u"b", Count);
  Other.Manager->Close(false, true, true);
}

const TIdleCase IdleCases[] = {
    {"rows written",
     [](TableIdleHandles& Test, TORVFileManager* Manager, const std::string& Subfolder) {
       TTableConnection& Other = Test.Connect(Manager, Subfolder);
       Other.Open();
       Other.Insert({100, u"new", 7});
       Other.Update(1, u"", 99);
       Other.Manager->Close(false, true, true);
     }},
    {"dropped and made again with as many rows",
     [](TableIdleHandles& Test, TORVFileManager* Manager, const std::string& Subfolder) {
       Recreate(Test, Manager, Subfolder, {}, 20);
     }},
    {"made again with a new column",
     [](TableIdleHandles& Test, TORVFileManager* Manager, const std::string& Subfolder) {
       TTableShape Shape;
       Shape.Configure = [](TORVBaseTable& Table) { AddTestColumn(Table.GetColumns(), u"extra", dtInteger); };
       Recreate(Test, Manager, Subfolder, Shape, 20);
     }},
    {"made again with another index",
     [](TableIdleHandles& Test, TORVFileManager* Manager, const std::string& Subfolder) {
       TTableShape Shape;
       Shape.NIndex = true;
       Recreate(Test, Manager, Subfolder, Shape, 20);
     }},
    {"older copies renamed over the files",
     [](TableIdleHandles& Test, TORVFileManager*, const std::string& Subfolder) {
       for (const char* Extension : Extensions)
         std::filesystem::rename(Test.TableFile(Subfolder, Extension).string() + ".old",
                                 Test.TableFile(Subfolder, Extension));
     }},
    {"older copies written over the files in place",
     [](TableIdleHandles& Test, TORVFileManager*, const std::string& Subfolder) {
       for (const char* Extension : Extensions)
         std::filesystem::copy_file(Test.TableFile(Subfolder, Extension).string() + ".old",
                                    Test.TableFile(Subfolder, Extension),
                                    std::filesystem::copy_options::overwrite_existing);
     }},
    {"files made read-only",
     [](TableIdleHandles& Test, TORVFileManager*, const std::string& Subfolder) {
       for (const char* Extension : Extensions)
         std::filesystem::permissions(Test.TableFile(Subfolder, Extension),
                                      std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                          std::filesystem::perms::others_read);
     }},
};

TEST_F(TableIdleHandles, ChangesWhileIdleAreSeenAsByAFreshOpening) {
  int32_t Number = 0;
  for (const bool OwnManager : {false, true}) {
    for (const TIdleCase& Case : IdleCases) {
      SCOPED_TRACE(std::string(Case.Name) + (OwnManager ? " by another process" : " by another session"));
      const std::string Subfolder = "case" + std::to_string(Number++);
      TORVFileManager* ReaderFiles = NewManager();
      // The copies an older state is put back from hold the first rows.
      {
        TTableConnection& Writer = Connect(ReaderFiles, Subfolder);
        Writer.Open();
        Fill(Writer, u"a", 12);
        Writer.Manager->Close(false, true, true);
        for (const char* Extension : Extensions)
          std::filesystem::copy_file(TableFile(Subfolder, Extension), TableFile(Subfolder, Extension).string() + ".old");
        Writer.Open();
        Fill(Writer, u"c", 8, 13);
        Writer.Manager->Close(false, true, true);
      }
      TTableConnection& Reader = Connect(ReaderFiles, Subfolder);
      // Two readings: the second takes the first one's idle handles again.
      ASSERT_EQ(Outcome(Reader).find("error"), std::string::npos) << Outcome(Reader);
      Reader.Open();
      const uint64_t Serial = RowsFile(Reader)->GetSerial();
      Reader.Manager->Close(false, true, true);
      Reader.Open();
      ASSERT_EQ(RowsFile(Reader)->GetSerial(), Serial);
      Reader.Manager->Close(false, true, true);
      ASSERT_GT(ReaderFiles->GetNumFiles(), 0);

      Case.Act(*this, OwnManager ? NewManager() : ReaderFiles, Subfolder);

      TTableConnection& Fresh = Connect(NewManager(), Subfolder);
      const std::string Expected = Outcome(Fresh);
      EXPECT_EQ(Outcome(Reader), Expected);
      // And once more, now that the reader has looked.
      EXPECT_EQ(Outcome(Reader), Expected);
      Connections.clear();
    }
  }
}

// Idle, the reader holds no share of the files: another process may open
// them exclusively, and while it does, the reader's opening fails as a
// fresh one does; once it has closed them, the reader reads as before.
TEST_F(TableIdleHandles, AnExclusiveOpenerElsewhereIsNotHeldOff) {
  TORVFileManager* ReaderFiles = NewManager();
  TTableConnection& Writer = Connect(ReaderFiles, "db");
  Writer.Open();
  Fill(Writer, u"a", 10);
  Writer.Manager->Close(false, true, true);
  TTableConnection& Reader = Connect(ReaderFiles, "db");
  const std::string Before = Outcome(Reader);
  ASSERT_EQ(Before.find("error"), std::string::npos) << Before;
  ASSERT_EQ(Outcome(Reader), Before);

  TORVPlatformOpenMode Exclusive;
  Exclusive.Exclusive = true;
  TORVFileHandle Held = InvalidFileHandle;
  ASSERT_NO_THROW(Held = PlatformFileOpen(Utf8ToString(TableFile("db", ".ORVTbl").string()), Exclusive));
  const std::string Expected = Outcome(Connect(NewManager(), "db"));
  EXPECT_NE(Expected.find("error"), std::string::npos);
  EXPECT_EQ(Outcome(Reader), Expected);
  PlatformFileClose(Held);
  EXPECT_EQ(Outcome(Reader), Before);
}

}  // namespace
}  // namespace orv
