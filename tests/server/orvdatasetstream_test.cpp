// The dataset's rows through framework streams and through text files of a
// store, over a local and a remote cursor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvdigest.h"
#include "core/orvenginedefaults.h"
#include "server/orvclassstream.h"
#include "server/orvcomperror.h"
#include "server/orvdataset.h"
#include "tests/server/orvdatasettest.h"

namespace orv {
namespace {

using test::TTablePtr;

class DataSetStreams : public test::DataSetTest {
 protected:
  static std::vector<uint8_t> StreamContents(TMemoryStream& Stream) {
    return std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
  }

  static int32_t LoadErrorCode(TORVDataSet& Table, TStream& Stream) {
    try {
      Table.LoadFromStream(Stream);
    } catch (const EORVError& E) {
      return E.ErrorCode();
    }
    return 0;
  }

  // The first bytes of file Name in Folder.
  static std::vector<uint8_t> FileStart(const std::string& Folder, const std::string& Name, std::size_t Count) {
    std::ifstream File(Folder + "/" + Name, std::ios::binary);
    std::vector<uint8_t> Bytes(Count);
    File.read(reinterpret_cast<char*>(Bytes.data()), static_cast<std::streamsize>(Count));
    Bytes.resize(static_cast<std::size_t>(File.gcount()));
    return Bytes;
  }
};

TEST_P(DataSetStreams, SaveGivesTheCursorStreamAndLoadCopiesItsRows) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  for (const char* Name : {"one", "two", "three"}) Sql(*Sales, std::string("CREATE TABLE ") + Name + " (a INTEGER)");
  Sql(*Sales, "INSERT INTO one VALUES (7)");
  TTablePtr One = OpenTable(Sales, u"one");

  // The stream's bytes without the leading size: the header (signature
  // digest, version, column names) and one row block.
  TORVDigest Signature;
  Signature.SetAsString(DefaultEngineSignature);
  std::vector<uint8_t> Expected{0x18, 0, 0, 0};
  std::vector<uint8_t> Digest(TORVDigest::DigestSize);
  Signature.Write(Digest.data());
  Expected.insert(Expected.end(), Digest.begin(), Digest.end());
  for (const int Byte : {0xF8, 0x5C, 0, 0, 0, 0, 0, 0, 0x0A, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x61, 0, 0x05, 0, 0, 0,
                         0x00, 0x07, 0, 0, 0})
    Expected.push_back(static_cast<uint8_t>(Byte));
  TMemoryStream Saved;
  One->SaveToStream(Saved);
  EXPECT_EQ(StreamContents(Saved), Expected);
  // The dataset still stands on its record.
  EXPECT_EQ(One->FieldByName(u"a")->GetAsInteger(), 7);

  // More rows, NULL among them, go into an empty table as they are; the
  // load rewinds the stream and shows the rows.
  Sql(*Sales, "INSERT INTO one VALUES (NULL)");
  Sql(*Sales, "INSERT INTO one VALUES (-42)");
  One->Refresh();
  Saved.Clear();
  One->SaveToStream(Saved);
  TTablePtr Two = OpenTable(Sales, u"two");
  EXPECT_TRUE(Two->IsEmpty());
  Two->LoadFromStream(Saved);
  EXPECT_FALSE(Two->IsEmpty());
  EXPECT_EQ(Query(*Sales, "SELECT a FROM two"), Query(*Sales, "SELECT a FROM one"));
  EXPECT_EQ(Query(*Sales, "SELECT COUNT(*) FROM two"), "3\n");

  // A stream cut short is refused and loads no row.
  TMemoryStream Cut;
  const std::vector<uint8_t> Bytes = StreamContents(Saved);
  Cut.Write(Bytes.data(), static_cast<int32_t>(Bytes.size() - 1));
  TTablePtr Three = OpenTable(Sales, u"three");
  EXPECT_EQ(LoadErrorCode(*Three, Cut), 1003);
  EXPECT_EQ(Query(*Sales, "SELECT COUNT(*) FROM three"), "0\n");
  EXPECT_TRUE(Three->IsEmpty());
}

// Export writes a store file in the format and encoding asked for, and
// Import with the automatic encoding reads each back into an empty table.
TEST_P(DataSetStreams, ExportThenImportRoundTripsTheRows) {
  TORVSession* Session = MakeSession(u"S");
  TORVDatabase* Sales = OpenSales(*Session);
  const std::string StorePath = NewFolder("store");
  OnConfiguration(*Session, "CREATE STORE \"s\" AS LOCAL PATH '" + StorePath + "'");
  Sql(*Sales, "CREATE TABLE src (id INTEGER PRIMARY KEY, s VARCHAR(20), f FLOAT, d DATE, b BOOLEAN)");
  Sql(*Sales, "INSERT INTO src VALUES (1, 'plain', 1.5, DATE '2024-02-29', TRUE)");
  Sql(*Sales, "INSERT INTO src VALUES (2, 'a \"quoted\", text', -0.25, NULL, FALSE)");
  Sql(*Sales, "INSERT INTO src VALUES (3, NULL, NULL, DATE '1999-12-31', NULL)");
  TTablePtr Source = OpenTable(Sales, u"src");

  struct TCase {
    const char* File;
    TORVFileFormat Format;
    TORVFileEncoding Encoding;
    bool ByteOrderMark;
  };
  const TCase Cases[] = {{"unicode.txt", ffDelimited, feUnicode, true},
                         {"ansi.txt", ffDelimited, feAnsi, false},
                         {"auto.txt", ffDelimited, feAuto, true},
                         {"ansi.xml", ffXML, feAnsi, false}};
  int Number = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.File);
    const TORVString File = Utf8ToString(Case.File);
    Source->Export(File, u"s", {}, Case.Format, Case.Encoding, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM",
                   u'.', u"True", u"False", true, -1);
    const std::vector<uint8_t> Start = FileStart(StorePath, Case.File, 2);
    ASSERT_EQ(Start.size(), 2u);
    EXPECT_EQ(Start == (std::vector<uint8_t>{0xFF, 0xFE}), Case.ByteOrderMark);

    const std::string Target = "dst" + std::to_string(++Number);
    Sql(*Sales, "CREATE TABLE " + Target + " (id INTEGER PRIMARY KEY, s VARCHAR(20), f FLOAT, d DATE, b BOOLEAN)");
    TTablePtr Into = OpenTable(Sales, Utf8ToString(Target));
    Into->Import(File, u"s", {}, Case.Format, feAuto, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss", u"AM", u"PM", u'.',
                 u"True", u"False", true, -1);
    EXPECT_EQ(Query(*Sales, "SELECT id, s, f, d, b FROM " + Target + " ORDER BY id"),
              Query(*Sales, "SELECT id, s, f, d, b FROM src ORDER BY id"));
    // The dataset shows what it imported.
    Into->First();
    EXPECT_EQ(Into->FieldByName(u"id")->GetAsInteger(), 1);
    EXPECT_EQ(Into->GetRecordCount(), 3);
  }
  // An unknown store fails by the component error rule.
  EXPECT_THROW(Source->Export(u"x.txt", u"nowhere", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss",
                              u"AM", u"PM", u'.', u"True", u"False", true, -1),
               EORVError);
}

INSTANTIATE_TEST_SUITE_P(Sessions, DataSetStreams, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace orv
