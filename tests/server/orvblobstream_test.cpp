/*
 * Checks the streams that a dataset's CreateBlobStream makes for a BLOB field, once per session
 * kind named at the end. The tests share one path: open table b, bring the dataset into insert or
 * edit state, make a stream, write, destroy the stream, then post. That order matters, because the
 * field counts as changed when the stream is destroyed, not while it is written. Results are read
 * back through a fresh read stream, and the seek and random tests compare the stream with a memory
 * stream or with a byte vector that undergoes the same operations.
 */
#include "server/orvblobstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "server/orvclassstream.h"
#include "server/orvdataset.h"
#include "server/orvdberror.h"
#include "server/orvfield.h"
#include "tests/server/orvdatasettest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TTablePtr;

class BlobStreamTest : public test::DataSetTest {
 protected:
  // Table b (id, x BLOB) of "Sales", opened as a dataset.
  TTablePtr OpenBlobTable() {
    Sales = OpenSales(*MakeSession(u"S"));
    Sql(*Sales, "CREATE TABLE b (id INTEGER NOT NULL, x BLOB, PRIMARY KEY (id))");
    return OpenTable(Sales, u"b");
  }

  // Null until OpenBlobTable has run, so a test calls that first and can then query the table or
  // open a second dataset on the same database.
  TORVDatabase* Sales = nullptr;

  // Takes the length from the stream and fetches the value in a single Read. The count that Read
  // returns is not looked at: a short read leaves zero bytes at the end of the string, which the
  // caller's comparison then shows. The size is cast to int32_t, so a value has to stay below 2
  // GB.
  static std::string ReadAll(TDataSet& DataSet, TField* Field) {
    std::unique_ptr<TStream> Stream = DataSet.CreateBlobStream(Field, bmRead);
    std::string Result(static_cast<std::size_t>(Stream->GetSize()), '\0');
    Stream->Read(reinterpret_cast<uint8_t*>(Result.data()), static_cast<int32_t>(Result.size()));
    return Result;
  }
  // Expects the whole text to be taken in one call. An exception from the stream passes straight
  // through, which is what lets the refusal checks wrap this helper in ErrorOf.
  static void Write(TStream& Stream, const std::string& Text) {
    EXPECT_EQ(Stream.Write(reinterpret_cast<const uint8_t*>(Text.data()), static_cast<int32_t>(Text.size())),
              static_cast<int32_t>(Text.size()));
  }
};

// Follows one row through insert, browse, edit, read-only and cancelled states. Changes counts the
// change events over the whole test, so the numbers expected below build on one another.
TEST_P(BlobStreamTest, ModesStatesAndChangeEvents) {
  TTablePtr Table = OpenBlobTable();
  auto* X = dynamic_cast<TBlobField*>(Table->FieldByName(u"x"));
  ASSERT_NE(X, nullptr);
  int Changes = 0;
  X->SetOnChange([&](TField*) { ++Changes; });

  Table->Insert();
  Table->FieldByName(u"id")->SetAsInteger(1);
  {
    std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmWrite);
    Write(*Stream, "hello");
    // Still zero with five bytes written: the event waits for the stream to be destroyed at the
    // end of this block.
    EXPECT_EQ(Changes, 0);
  }
  // Closing a changed stream marks the field and tells the dataset once.
  EXPECT_EQ(Changes, 1);
  EXPECT_TRUE(X->GetModified());
  Table->Post();
  EXPECT_FALSE(X->GetModified());
  EXPECT_EQ(ReadAll(*Table, X), "hello");

  // Browsing: reading only.
  {
    std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmRead);
    // In browse state the read stream itself can be made; the refusal comes from the individual
    // call that would alter the value.
    EXPECT_EQ(ErrorOf([&] { Write(*Stream, "no"); }), "Field 'x' cannot be modified");
    EXPECT_EQ(ErrorOf([&] { Stream->SetSize(1); }), "Field 'x' cannot be modified");
    EXPECT_EQ(ErrorOf([&] { dynamic_cast<TORVBlobStream&>(*Stream).Truncate(); }), "Field 'x' cannot be modified");
    // Two bytes before the end of the five in "hello" is position 3, where "lo" starts.
    EXPECT_EQ(Stream->Seek(-2, soEnd), 3);
    char Tail[2];
    EXPECT_EQ(Stream->Read(reinterpret_cast<uint8_t*>(Tail), 2), 2);
    EXPECT_EQ(std::string(Tail, 2), "lo");
  }
  // Closing a stream that changed nothing raises no event, so the count stays at 1.
  EXPECT_EQ(Changes, 1);
  // For the two writing modes the state is checked when the stream is made, before a byte could be
  // written.
  EXPECT_EQ(ErrorOf([&] { Table->CreateBlobStream(X, bmWrite); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { Table->CreateBlobStream(X, bmReadWrite); }), "Dataset not in edit or insert mode");

  // Read-write keeps the contents; write appends at the end.
  Table->Edit();
  {
    std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmReadWrite);
    EXPECT_EQ(Stream->GetSize(), 5);
    // Without the seek to the end the write would not be sure to land behind the five bytes kept;
    // with it, 5 + 6 bytes make "hello world".
    Stream->Seek(0, soEnd);
    Write(*Stream, " world");
  }
  Table->Post();
  EXPECT_EQ(Changes, 2);
  // Default fields are made again at each open.
  Table->Close();
  Table->Open();
  X = dynamic_cast<TBlobField*>(Table->FieldByName(u"x"));
  // The handler was set on the old field object, so the new one needs its own; the counter goes on
  // from 2.
  X->SetOnChange([&](TField*) { ++Changes; });
  EXPECT_EQ(ReadAll(*Table, X), "hello world");

  // bmWrite starts from an empty NULL value, even when nothing is written.
  Table->Edit();
  {
    std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmWrite);
    // The record holds 11 bytes at this point, yet the new stream reports none.
    EXPECT_EQ(Stream->GetSize(), 0);
  }
  EXPECT_EQ(Changes, 3);
  EXPECT_TRUE(X->GetIsNull());
  Table->Post();
  EXPECT_EQ(Query(*Sales, "SELECT COUNT(*) FROM b WHERE x IS NULL"), "1\n");

  // A read-only field refuses writing streams.
  X->SetReadOnly(true);
  Table->Edit();
  // The dataset is in edit state here, so the error is the field's own and not the one about the
  // dataset's state.
  EXPECT_EQ(ErrorOf([&] { Table->CreateBlobStream(X, bmWrite); }), "Field 'x' cannot be modified");
  Table->Cancel();
  // A cancelled write leaves the table as it was.
  X->SetReadOnly(false);
  Table->Edit();
  {
    std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmWrite);
    Write(*Stream, "dropped");
  }
  // The stream is already closed and its value handed to the record, so it is the record's Cancel
  // that has to discard it. The posted value was NULL, and NULL is what the reopened table must
  // show.
  Table->Cancel();
  Table->Close();
  Table->Open();
  // The field is looked up again because reopening replaced the field objects; X would point to
  // one that is gone.
  EXPECT_TRUE(Table->FieldByName(u"x")->GetIsNull());
}

// 16 MB in 64 KB pieces, posted, and read back through a new dataset.
TEST_P(BlobStreamTest, LargeObjectRoundTrip) {
  constexpr int32_t Piece = 64 * 1024;
  constexpr int32_t Pieces = 256;
  std::vector<uint8_t> Data(static_cast<std::size_t>(Piece) * Pieces);
  uint64_t State = 0x9E3779B97F4A7C15ull;
  // A 64-bit multiply-and-add generator with a fixed start fills the buffer, so each run uses the
  // same bytes. The unsigned arithmetic may wrap. The buffer length is a multiple of 8, so the
  // last memcpy ends exactly at its end.
  for (std::size_t I = 0; I < Data.size(); I += 8) {
    State = State * 6364136223846793005ull + 1442695040888963407ull;
    std::memcpy(&Data[I], &State, 8);
  }
  TTablePtr Table = OpenBlobTable();
  TField* X = Table->FieldByName(u"x");
  Table->Insert();
  Table->FieldByName(u"id")->SetAsInteger(2);
  {
    std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmWrite);
    for (int32_t I = 0; I < Pieces; ++I) ASSERT_EQ(Stream->Write(&Data[static_cast<std::size_t>(I) * Piece], Piece), Piece);
  }
  Table->Post();
  Table->Close();

  TTablePtr Again = OpenTable(Sales, u"b");
  std::unique_ptr<TStream> Stream = Again->CreateBlobStream(Again->FieldByName(u"x"), bmRead);
  ASSERT_EQ(Stream->GetSize(), static_cast<int64_t>(Data.size()));
  std::vector<uint8_t> Back(Data.size());
  for (int32_t I = 0; I < Pieces; ++I) ASSERT_EQ(Stream->Read(&Back[static_cast<std::size_t>(I) * Piece], Piece), Piece);
  // After 256 full pieces the position is at the end, where a further read gives 0 bytes rather
  // than an error.
  EXPECT_EQ(Stream->Read(Back.data(), 1), 0);
  EXPECT_TRUE(Back == Data);
}

// Seeded random writes, seeks, resizes and reads on a read-write stream
// against a byte model; a position past the end reads nothing, and bytes a
// write or a resize leaves between the old end and the new data are zeros.
// The posted value must be the model's.
// A position before the start is refused by the large-object stream as by
// a memory stream, from every origin, and the stream stays where it was.
TEST_P(BlobStreamTest, SeekBeforeTheStartIsRefusedLikeAMemoryStream) {
  TTablePtr Table = OpenBlobTable();
  Table->Insert();
  Table->FieldByName(u"id")->SetAsInteger(1);
  std::unique_ptr<TStream> Stream = Table->CreateBlobStream(Table->FieldByName(u"x"), bmReadWrite);
  TMemoryStream Memory;
  for (TStream* Each : {Stream.get(), static_cast<TStream*>(&Memory)}) {
    Write(*Each, "hello");
    struct TCase {
      int64_t Offset;
      TSeekOrigin Origin;
    };
    // With 5 bytes in the stream and the position at 2, the three cases all aim at -1: 0 - 1, 2 -
    // 3 and 5 - 6.
    for (const TCase& Case : {TCase{-1, soBeginning}, TCase{-3, soCurrent}, TCase{-6, soEnd}}) {
      SCOPED_TRACE(std::to_string(Case.Offset) + " from " + std::to_string(Case.Origin));
      // The read at the end of the previous case leaves the position at 5, so each case first goes
      // back to 2.
      EXPECT_EQ(Each->Seek(2, soBeginning), 2);
      EXPECT_EQ(ErrorOf([&] { Each->Seek(Case.Offset, Case.Origin); }), "Invalid stream position");
      EXPECT_EQ(Each->GetPosition(), 2);
      std::string Rest(3, '\0');
      // GetPosition alone could report a kept position while reads start elsewhere; reading "llo"
      // proves that the data is taken from position 2.
      EXPECT_EQ(Each->Read(reinterpret_cast<uint8_t*>(Rest.data()), 3), 3);
      EXPECT_EQ(Rest, "llo");
    }
  }
  // The stream has to go before Post, since closing it is what marks the field as changed.
  Stream.reset();
  Table->Post();
  EXPECT_EQ(ReadAll(*Table, Table->FieldByName(u"x")), "hello");
}

// Runs 300 operations on each of four rows. Model and Position mirror the stream's bytes and
// position, and each operation is applied to both sides and compared at once, so a failure points
// at the operation that caused it.
TEST_P(BlobStreamTest, RandomOperationsMatchAByteModel) {
  TTablePtr Table = OpenBlobTable();
  TField* X = Table->FieldByName(u"x");
  const uint32_t Seed = test::TestSeed(73104);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  // Gives a number from 0 to N - 1. N must be above zero, which the callers ensure by adding a
  // constant to sizes that may be 0.
  auto Below = [&](int64_t N) { return static_cast<int64_t>(Random() % static_cast<uint32_t>(N)); };
  std::vector<std::string> Posted;
  for (int32_t Id = 1; Id <= 4; ++Id) {
    Table->Insert();
    Table->FieldByName(u"id")->SetAsInteger(Id);
    std::vector<uint8_t> Model;
    int64_t Position = 0;
    {
      std::unique_ptr<TStream> Stream = Table->CreateBlobStream(X, bmReadWrite);
      for (int32_t Op = 0; Op < 300; ++Op) {
        const int64_t Size = static_cast<int64_t>(Model.size());
        switch (Below(6)) {
          case 0: {  // write
            std::vector<uint8_t> Data(static_cast<std::size_t>(1 + Below(400)));
            // Written bytes run from 1 to 255, so a zero found later can only come from a filled
            // gap.
            for (uint8_t& Byte : Data) Byte = static_cast<uint8_t>(1 + Below(255));
            ASSERT_EQ(Stream->Write(Data.data(), static_cast<int32_t>(Data.size())), static_cast<int32_t>(Data.size()));
            // The model has to grow before the copy, or the copy would run past its end. With 10
            // bytes, position 15 and 4 bytes to write it grows to 19, and bytes 10 to 14 stay
            // zero.
            if (Position + static_cast<int64_t>(Data.size()) > Size)
              Model.resize(static_cast<std::size_t>(Position) + Data.size(), 0);
            std::copy(Data.begin(), Data.end(), Model.begin() + Position);
            Position += static_cast<int64_t>(Data.size());
            break;
          }
          case 1: {  // seek, sometimes past the end
            const int64_t Target = Below(Size + 200);
            const TSeekOrigin Origin = static_cast<TSeekOrigin>(Below(3));
            // Expresses one target in terms of the chosen origin. For target 7, position 10 and
            // size 20 the offsets are 7, -3 and -13, and Seek must return 7 for each.
            const int64_t Offset = Origin == soBeginning ? Target : Origin == soCurrent ? Target - Position : Target - Size;
            ASSERT_EQ(Stream->Seek(Offset, Origin), Target);
            Position = Target;
            break;
          }
          case 2: {  // resize
            const int64_t NewSize = Below(Size + 300);
            Stream->SetSize(NewSize);
            Model.resize(static_cast<std::size_t>(NewSize), 0);
            // Shrinking pulls the position back to the new end, from 50 to 30 when the size
            // becomes 30; growing leaves it alone.
            Position = std::min(Position, NewSize);
            ASSERT_EQ(Stream->GetPosition(), Position);
            break;
          }
          case 3: {  // read
            std::vector<uint8_t> Back(static_cast<std::size_t>(1 + Below(500)));
            const int32_t Got = Stream->Read(Back.data(), static_cast<int32_t>(Back.size()));
            // The inner minimum is negative when the position lies past the end, for example 10 -
            // 15, so it is raised to 0.
            const int64_t Want = std::max<int64_t>(0, std::min<int64_t>(static_cast<int64_t>(Back.size()), Size - Position));
            ASSERT_EQ(Got, Want);
            ASSERT_TRUE(std::equal(Back.begin(), Back.begin() + Got, Model.begin() + Position));
            Position += Got;
            break;
          }
          case 4: {  // seek before the start: refused, the position kept
            const TSeekOrigin Origin = static_cast<TSeekOrigin>(Below(3));
            const int64_t Base = Origin == soBeginning ? 0 : Origin == soCurrent ? Position : Size;
            // Lands 1 to 10 bytes before the start from whichever origin: with the current
            // position at 40 the offset lies between -41 and -50.
            ASSERT_THROW(Stream->Seek(-Base - 1 - Below(10), Origin), EDatabaseError);
            ASSERT_EQ(Stream->GetPosition(), Position);
            break;
          }
          default:
            ASSERT_EQ(Stream->GetSize(), Size);
            break;
        }
      }
    }
    Table->Post();
    Posted.emplace_back(Model.begin(), Model.end());
  }
  Table->Close();
  Table->Open();
  // The rows come back in key order, which is the order in which Posted was filled, so one Next
  // per entry keeps the two in step.
  for (const std::string& Want : Posted) {
    EXPECT_TRUE(ReadAll(*Table, Table->FieldByName(u"x")) == Want) << Table->FieldByName(u"id")->GetAsInteger();
    Table->Next();
  }
  EXPECT_TRUE(Table->GetEOF());
}

INSTANTIATE_TEST_SUITE_P(Sessions, BlobStreamTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace orv
