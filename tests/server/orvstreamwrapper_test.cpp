/*
 * Checks the stream wrapper over a memory stream: its checksum, its reads, writes, seeks, resizes
 * and copies, and the calls it must refuse. The main test drives the wrapper and a plain byte
 * vector through the same random steps and compares position and size after each one, so a step
 * that goes wrong is caught where it happens. The last test turns to the memory stream itself.
 */
#include "server/orvstreamwrapper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "server/orvdberror.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Leaves out the terminating zero, so the stream holds just the visible characters.
void WriteText(TStream& Stream, const char* Text) {
  Stream.Write(reinterpret_cast<const uint8_t*>(Text), static_cast<int32_t>(std::strlen(Text)));
}

TEST(StreamWrapper, ChecksumCoversTheWholeStreamAndKeepsThePosition) {
  TMemoryStream Empty;
  TORVStreamWrapper EmptyWrapper(Empty);
  // With no bytes the start value comes back as it is, since no final inversion is applied.
  EXPECT_EQ(EmptyWrapper.CalculateCRC32(0), 0xFFFFFFFFu);

  TMemoryStream Check;
  WriteText(Check, "123456789");
  // Starting in the middle shows that the checksum rewinds by itself and returns here. The usual
  // CRC-32 of these nine digits is 0xCBF43926; without the final inversion it is 0x340BC6D9.
  Check.SetPosition(4);
  TORVStreamWrapper Wrapper(Check);
  EXPECT_EQ(Wrapper.CalculateCRC32(0), 0x340BC6D9u);
  EXPECT_EQ(Check.GetPosition(), 4);
}

// Seeded random reads, writes, seeks and resizes through the wrapper
// against a byte vector with a position.
TEST(StreamWrapper, FollowsAByteModel) {
  const uint32_t Seed = test::TestSeed(73103);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TMemoryStream Stream;
  TORVStreamWrapper Wrapper(Stream);
  std::vector<uint8_t> Model;
  int64_t Position = 0;
  for (int Step = 0; Step < 2000; ++Step) {
    switch (Random() % 5) {
      case 0: {
        TORVBytes Data(Random() % 40);
        for (auto& B : Data) B = static_cast<uint8_t>(Random());
        // The guard avoids a remainder by zero when the random length is 0.
        const auto Offset = static_cast<int32_t>(Data.empty() ? 0 : Random() % Data.size());
        const auto Count = static_cast<int32_t>(Data.size()) - Offset;
        ASSERT_EQ(Wrapper.Write(Data, Offset, Count), Count);
        // An empty write after a seek beyond the end must not grow the stream. Otherwise the gap
        // fills with zeros: size 3, position 10 and 5 bytes give size 15, with bytes 3 to 9 zero.
        if (Count > 0 && Position + Count > static_cast<int64_t>(Model.size())) Model.resize(static_cast<std::size_t>(Position + Count));
        std::copy(Data.begin() + Offset, Data.end(), Model.begin() + Position);
        Position += Count;
        break;
      }
      case 1: {
        // Reads go to offset 5 with at most 44 bytes, so they end by byte 49 and stay inside the
        // 50.
        TORVBytes Data(50, 0xEE);
        const auto Count = static_cast<int32_t>(Random() % 45);
        const int32_t Got = Wrapper.Read(Data, 5, Count);
        // A position beyond the end makes the difference negative, and the clamp turns it into 0
        // bytes: size 10 at position 25 gives -15, hence 0.
        const int64_t Expected = std::clamp<int64_t>(static_cast<int64_t>(Model.size()) - Position, 0, Count);
        ASSERT_EQ(Got, Expected);
        ASSERT_TRUE(std::equal(Data.begin() + 5, Data.begin() + 5 + Got, Model.begin() + Position));
        Position += Got;
        break;
      }
      case 2: {
        const auto Origin = static_cast<TORVStreamOrigin>(Random() % 3);
        const int64_t Base = Origin == orBeginning ? 0 : Origin == orCurrent ? Position : static_cast<int64_t>(Model.size());
        // Subtracting Base puts the target between 0 and 59 for every origin, so it may lie past
        // the end but is never negative. From position 30 with orCurrent, a draw of 12 gives
        // offset -18 and target 12.
        const int64_t Offset = static_cast<int64_t>(Random() % 60) - Base;
        ASSERT_EQ(Wrapper.Seek(Offset, Origin), Base + Offset);
        Position = Base + Offset;
        break;
      }
      case 3: {
        const int64_t Size = Random() % 80;
        Wrapper.SetSize(Size);
        Model.resize(static_cast<std::size_t>(Size));
        // Shrinking pulls the position back to the new end; growing leaves it alone.
        Position = std::min(Position, Size);
        break;
      }
      default: {
        TMemoryStream Copy;
        TORVStreamWrapper CopyWrapper(Copy);
        // A count of 0 means the whole source, wherever it stands, and leaves the source at its
        // end.
        ASSERT_EQ(CopyWrapper.CopyFrom(Wrapper, 0), static_cast<int64_t>(Model.size()));
        ASSERT_EQ(std::vector<uint8_t>(Copy.GetMemory(), Copy.GetMemory() + Copy.GetSize()), Model);
        Position = static_cast<int64_t>(Model.size());
        break;
      }
    }
    ASSERT_EQ(Wrapper.GetPosition(), Position) << "step " << Step;
    ASSERT_EQ(Wrapper.GetSize(), static_cast<int64_t>(Model.size())) << "step " << Step;
  }
}

TEST(StreamWrapper, RefusesRangesOutsideTheBufferAndUnknownOrigins) {
  TMemoryStream Stream;
  WriteText(Stream, "abcdef");
  TORVStreamWrapper Wrapper(Stream);
  TORVBytes Buffer(4);
  Wrapper.SetPosition(0);
  // Offset 2 plus 3 bytes is 5, one more than the buffer holds. Refused calls must leave the
  // position alone.
  EXPECT_THROW(Wrapper.Read(Buffer, 2, 3), EDatabaseError);
  EXPECT_THROW(Wrapper.Write(Buffer, -1, 2), EDatabaseError);
  EXPECT_EQ(Wrapper.GetPosition(), 0);
  // An unknown origin raises no error: the call returns 0 and the position stays put, unlike the
  // negative target below.
  EXPECT_EQ(Wrapper.Seek(3, static_cast<TORVStreamOrigin>(7)), 0);
  EXPECT_EQ(Wrapper.GetPosition(), 0);
  EXPECT_THROW(Wrapper.Seek(-1, orBeginning), EDatabaseError);
  EXPECT_THROW(Stream.SetSize(-1), EDatabaseError);
}

TEST(MemoryStream, WritingBeyondTheEndFillsTheGapWithZeros) {
  TMemoryStream Stream;
  Stream.Seek(3, soBeginning);
  WriteText(Stream, "x");
  ASSERT_EQ(Stream.GetSize(), 4);
  EXPECT_EQ(std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + 4), (std::vector<uint8_t>{0, 0, 0, 'x'}));
  // The write left the position at the end, so nothing is left to read.
  uint8_t Byte = 0;
  EXPECT_EQ(Stream.Read(&Byte, 1), 0);
}

}  // namespace
}  // namespace orv
