/*
 * Pins down the byte format and the edge behaviour of the memory stream, and the generic
 * operations that its base class offers to other streams. Most tests fill a stream, move the
 * position, run one operation, and then compare content, size and position, because many
 * operations differ just in whether they move the position or clamp a range. The character set
 * given at construction decides how text is stored, and -1 turns text reads and writes off while
 * raw values still work. Later tests cover checksums, block encryption under a key held by the
 * stream, and zeroed memory after reuse.
 */
#include "core/orvstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/orvcommon.h"
#include "core/orvdigest.h"
#include "base/orverror.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Ansi text takes bytes in a code page, Unicode text two bytes per UTF-16 unit.
constexpr int32_t Ansi = 0;
constexpr int32_t Unicode = 1;

// Copies the bytes up to the size, not the capacity, and leaves the position alone.
TORVBytes Content(const TORVMemoryStream& Stream) {
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

// Writes at the current position and does not empty the stream first, so a stream that was used
// before has to be emptied by the caller. Returns the stream so that a Seek can follow directly.
TORVMemoryStream& Fill(TORVMemoryStream& Stream, const TORVBytes& Bytes) {
  Stream.Write(Bytes, 0, static_cast<int32_t>(Bytes.size()));
  Stream.SetPosition(0);
  return Stream;
}

// One write and the exact bytes it must leave in a new stream of the given character set.
struct TGolden {
  const char* Name;
  int32_t CharacterSet;
  std::function<void(TORVMemoryStream&)> WriteIt;
  TORVBytes Expected;
};

TEST(MemoryStream, StringsWriteTheirGoldenBytes) {
  // The arguments after the text are a count, where 0 means the whole value, a flag for a two-byte
  // length prefix instead of four, and a code page. The prefix counts stored units: one character
  // that takes two bytes in code page 932 gives 2 in an Ansi stream. A count of 5 for "ab" is
  // lowered to 2. WriteFixedString has no prefix, pads with spaces or cuts, and takes a count of 0
  // literally.
  const std::vector<TGolden> cases = {
      {"unicode", Unicode, [](TORVMemoryStream& s) { s.WriteString(u"abc"); },
       {0x03, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {"unicode word-sized", Unicode, [](TORVMemoryStream& s) { s.WriteString(u"abc", 0, true); },
       {0x03, 0, 0x61, 0, 0x62, 0, 0x63, 0}},
      {"ansi", Ansi, [](TORVMemoryStream& s) { s.WriteString(u"abc", 0, false, 0); },
       {0x03, 0, 0, 0, 0x61, 0x62, 0x63}},
      {"ansi empty", Ansi, [](TORVMemoryStream& s) { s.WriteString(u""); }, {0, 0, 0, 0}},
      {"unicode count", Unicode, [](TORVMemoryStream& s) { s.WriteString(u"abc", 2); },
       {0x02, 0, 0, 0, 0x61, 0, 0x62, 0}},
      {"count beyond value", Ansi, [](TORVMemoryStream& s) { s.WriteString(u"ab", 5, true); }, {0x02, 0, 0x61, 0x62}},
      {"ansi code page", Ansi, [](TORVMemoryStream& s) { s.WriteString(u"\u00e9\u20ac", 0, true, 1252); },
       {0x02, 0, 0xE9, 0x80}},
      {"ansi double-byte counts bytes", Ansi, [](TORVMemoryStream& s) { s.WriteString(u"\u65e5", 0, true, 932); },
       {0x02, 0, 0x93, 0xFA}},
      {"ansi value into unicode", Unicode,
       [](TORVMemoryStream& s) { s.WriteAnsiString("\xcc\xe8", 0, true, 1251); }, {0x02, 0, 0x1C, 0x04, 0x38, 0x04}},
      {"ansi value into ansi", Ansi, [](TORVMemoryStream& s) { s.WriteAnsiString("\xcc\xe8", 0, true, 1251); },
       {0x02, 0, 0xCC, 0xE8}},
      {"fixed unicode", Unicode, [](TORVMemoryStream& s) { s.WriteFixedString(u"ab", 4); },
       {0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0}},
      {"fixed ansi", Ansi, [](TORVMemoryStream& s) { s.WriteFixedString(u"ab", 4); }, {0x61, 0x62, 0x20, 0x20}},
      {"fixed cut", Unicode, [](TORVMemoryStream& s) { s.WriteFixedString(u"ab", 1); }, {0x61, 0}},
      {"fixed ansi cut", Ansi, [](TORVMemoryStream& s) { s.WriteFixedAnsiString("ab", 1); }, {0x61}},
      {"fixed zero count", Ansi, [](TORVMemoryStream& s) { s.WriteFixedString(u"ab", 0); }, {}},
      {"char ansi takes low byte", Ansi, [](TORVMemoryStream& s) { s.WriteChar(u'\u0141'); }, {0x41}},
      {"char unicode", Unicode, [](TORVMemoryStream& s) { s.WriteChar(u'\u0141'); }, {0x41, 0x01}},
      {"scratch writes no strings", -1,
       [](TORVMemoryStream& s) {
         // With character set -1 the three text writes leave nothing, not even a length prefix, so
         // the single byte 7 is the whole content.
         s.WriteString(u"abc");
         s.WriteChar(u'a');
         s.WriteFixedString(u"ab", 4);
         s.WriteByte(7);
       },
       {0x07}},
  };
  for (const TGolden& c : cases) {
    SCOPED_TRACE(c.Name);
    TORVMemoryStream stream(c.CharacterSet);
    c.WriteIt(stream);
    EXPECT_EQ(Content(stream), c.Expected);
    // Each write must leave the position just behind its last byte, or the next value would
    // overlap it.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  }
}

TEST(MemoryStream, TypedValuesAreLittleEndianAndRoundTrip) {
  TORVMemoryStream stream(Unicode);
  stream.WriteInteger(0x01020304);
  stream.WriteTORVLongWord(0xFFFFFFFEu);
  stream.WriteSmallInt(-2);
  stream.WriteWord(0xABCD);
  stream.WriteLargeInt(-0x0102030405060708LL);
  stream.WriteDouble(1.5);
  stream.WriteCurrency(TORVCurrency::FromScaled(20500));
  stream.WriteBoolean(true);
  stream.WriteBoolean(false);
  stream.WriteByte(0xFE);
  // Adds up to 39 bytes: values are packed with no padding between them, which the fixed offsets
  // below rely on.
  EXPECT_EQ(stream.GetSize(), 4 + 4 + 2 + 2 + 8 + 8 + 8 + 1 + 1 + 1);
  const TORVBytes bytes = Content(stream);
  EXPECT_EQ(TORVBytes(bytes.begin(), bytes.begin() + 4), (TORVBytes{0x04, 0x03, 0x02, 0x01}));
  // The double starts at 4+4+2+2+8 = 20; 1.5 is 0x3FF8000000000000, so its two non-zero bytes come
  // last.
  EXPECT_EQ(TORVBytes(bytes.begin() + 20, bytes.begin() + 28), (TORVBytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // The currency is stored as its scaled 64-bit integer: 20500 is 0x5014, giving 14 50 and six
  // zeros.
  EXPECT_EQ(TORVBytes(bytes.begin() + 28, bytes.begin() + 36), (TORVBytes{0x14, 0x50, 0, 0, 0, 0, 0, 0}));

  stream.SetPosition(0);
  // The stream holds no type marks, so the reads must follow the order of the writes.
  EXPECT_EQ(stream.ReadInteger(), 0x01020304);
  EXPECT_EQ(stream.ReadLongWord(), 0xFFFFFFFEu);
  EXPECT_EQ(stream.ReadSmallInt(), -2);
  EXPECT_EQ(stream.ReadWord(), 0xABCD);
  EXPECT_EQ(stream.ReadLargeInt(), -0x0102030405060708LL);
  EXPECT_EQ(stream.ReadDouble(), 1.5);
  EXPECT_EQ(stream.ReadCurrency(), TORVCurrency::FromScaled(20500));
  EXPECT_TRUE(stream.ReadBoolean());
  EXPECT_FALSE(stream.ReadBoolean());
  EXPECT_EQ(stream.ReadByte(), 0xFE);
  EXPECT_EQ(stream.GetAvailable(), 0);
}

// A typed write lands as the raw write of its little-endian bytes does,
// wherever the position stands: over bytes the stream holds, across its
// end, past its end (the gap reads as zeros) and before its start (nothing
// written). Each writer is run against Write of the same bytes on a twin
// stream, from every position of a case.
TEST(MemoryStream, TypedWritesMatchTheRawWriteOfTheirBytesAtAnyPosition) {
  // Pairs a typed write with the little-endian bytes it should produce. Typed returns a byte
  // count; where a lambda uses a comma expression, that count is a constant and not a result of
  // the stream.
  struct TWriter {
    const char* Name;
    std::function<int32_t(TORVMemoryStream&)> Typed;
    TORVBytes Bytes;
  };
  // Negative values are stored in two's complement: -0x01020304 is 0xFEFDFCFC, hence FC FC FD FE.
  const std::vector<TWriter> Writers = {
      {"Integer", [](TORVMemoryStream& S) { return S.WriteInteger(-0x01020304); }, {0xFC, 0xFC, 0xFD, 0xFE}},
      {"LongWord", [](TORVMemoryStream& S) { return S.WriteTORVLongWord(0xA1B2C3D4u); }, {0xD4, 0xC3, 0xB2, 0xA1}},
      {"Byte", [](TORVMemoryStream& S) { return (S.WriteByte(0x9C), 1); }, {0x9C}},
      {"Boolean", [](TORVMemoryStream& S) { return (S.WriteBoolean(true), 1); }, {0x01}},
      {"LargeInt",
       [](TORVMemoryStream& S) { return (S.WriteLargeInt(0x0102030405060708LL), 8); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
  };
  const TORVBytes Held = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
  const auto HeldSize = static_cast<int64_t>(Held.size());
  for (const TWriter& Writer : Writers) {
    // Runs from -2 to 13 over ten held bytes. A four-byte value at 8 replaces two bytes and adds
    // two, for a size of 12; at 13 it leaves a gap of three and ends at 17.
    for (int64_t Position = -2; Position <= HeldSize + 3; ++Position) {
      SCOPED_TRACE(std::string(Writer.Name) + " at " + std::to_string(Position));
      TORVMemoryStream Typed(Unicode);
      TORVMemoryStream Raw(Unicode);
      // Seek is used because SetPosition would clamp -2 and 13 into the stream.
      Fill(Typed, Held).Seek(Position, orBeginning);
      Fill(Raw, Held).Seek(Position, orBeginning);
      const int32_t Wrote = Writer.Typed(Typed);
      const int32_t RawWrote = Raw.Write(Writer.Bytes.data(), static_cast<int32_t>(Writer.Bytes.size()));
      // Compares counts for the four-byte writers alone, as the other lambdas return a fixed 1 or
      // 8 even where nothing was written.
      if (Writer.Bytes.size() == 4) {
        EXPECT_EQ(Wrote, RawWrote);
      }
      EXPECT_EQ(Content(Typed), Content(Raw));
      EXPECT_EQ(Typed.GetPosition(), Raw.GetPosition());
    }
  }
}

TEST(MemoryStream, AnyNonZeroByteReadsAsTrue) {
  TORVMemoryStream stream(Ansi);
  Fill(stream, {0x02, 0xFF, 0x00});
  EXPECT_TRUE(stream.ReadBoolean());
  EXPECT_TRUE(stream.ReadBoolean());
  EXPECT_FALSE(stream.ReadBoolean());
}

TEST(MemoryStream, ShortFixedSizeReadsGiveZeroAndKeepPosition) {
  TORVMemoryStream stream(Unicode);
  // Three bytes are too few for the four- and eight-byte reads but enough for one word and one
  // byte.
  Fill(stream, {1, 2, 3});
  EXPECT_EQ(stream.ReadInteger(), 0);
  EXPECT_EQ(stream.GetPosition(), 0);
  // The preset 99 shows that a short read sets the variable to zero and does not leave it as it
  // was.
  int32_t value = 99;
  EXPECT_EQ(stream.ReadInteger(value), 0);
  EXPECT_EQ(value, 0);
  uint32_t word = 99;
  EXPECT_EQ(stream.ReadLongWord(word), 0);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(stream.ReadLargeInt(), 0);
  EXPECT_EQ(stream.ReadDouble(), 0.0);
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_EQ(stream.ReadWord(), 0x0201);
  // One byte is left, so a word or a UTF-16 character does not fit and the position stays at 2.
  // The boolean after them still finds that byte.
  EXPECT_EQ(stream.ReadWord(), 0);
  EXPECT_EQ(stream.ReadChar(), 0);
  EXPECT_EQ(stream.GetPosition(), 2);
  EXPECT_TRUE(stream.ReadBoolean());
  EXPECT_EQ(stream.GetPosition(), 3);
}

TEST(MemoryStream, ShortStringReadsTakeWhatRemains) {
  {
    // A prefix of 10 units with 6 bytes behind it gives 3 characters.
    TORVMemoryStream stream(Unicode);
    Fill(stream, {10, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0});
    TORVString value;
    stream.ReadString(value);
    EXPECT_EQ(value, u"abc");
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  }
  {
    // An odd byte left over is not half a character.
    TORVMemoryStream stream(Unicode);
    // The two-byte prefix asks for ten characters but three bytes follow. One whole character is
    // taken, so the position ends at 2 + 2 = 4 and the fifth byte stays unread.
    Fill(stream, {10, 0, 'a', 0, 'b'});
    TORVString value;
    stream.ReadString(value, true);
    EXPECT_EQ(value, u"a");
    EXPECT_EQ(stream.GetPosition(), 4);
  }
  {
    TORVMemoryStream stream(Ansi);
    // In an Ansi stream the count is in bytes: five are announced and the two present are
    // returned.
    Fill(stream, {5, 0, 0, 0, 'x', 'y'});
    TORVAnsiString value;
    stream.ReadAnsiString(value);
    EXPECT_EQ(value, "xy");
  }
  {
    // A negative count from a damaged record reads as empty.
    TORVMemoryStream stream(Ansi);
    Fill(stream, {0xFF, 0xFF, 0xFF, 0xFF, 'x'});
    TORVString value = u"old";
    stream.ReadString(value);
    EXPECT_EQ(value, u"");
    // The four bytes of the count are used up even though its value, -1, is refused.
    EXPECT_EQ(stream.GetPosition(), 4);
  }
  {
    // No room for the count: an empty value, position unchanged.
    TORVMemoryStream stream(Unicode);
    Fill(stream, {1, 0});
    TORVString value = u"old";
    stream.ReadString(value);
    EXPECT_EQ(value, u"");
    EXPECT_EQ(stream.GetPosition(), 0);
  }
  {
    TORVMemoryStream stream(Unicode);
    // Four characters would need eight bytes. The five present give two, and the result is not
    // padded to the asked length.
    Fill(stream, {'a', 0, 'b', 0, 'c'});
    TORVString value;
    stream.ReadFixedString(value, 4);
    EXPECT_EQ(value, u"ab");
  }
}

TEST(MemoryStream, StringsRoundTripInBothCharacterSets) {
  // Both non-ASCII characters exist in code page 1252, so the Ansi pass can give the text back
  // without loss.
  const TORVString text = u"Stra\u00dfe \u20ac5";
  for (int32_t characterSet : {Ansi, Unicode}) {
    SCOPED_TRACE(characterSet);
    TORVMemoryStream stream(characterSet);
    stream.WriteString(text);
    stream.WriteString(text, 0, true, 1252);
    // The reader does not trim the padding, so the value comes back as "ab" and three spaces.
    stream.WriteFixedString(u"ab", 5);
    // The same bytes must return from the Unicode stream too, where they are converted to UTF-16
    // on writing and back on reading.
    stream.WriteAnsiString("\xc4\xe4");
    stream.WriteFixedAnsiString("\xc4", 2);
    stream.WriteChar(u'z');
    stream.SetPosition(0);
    TORVString value;
    stream.ReadString(value);
    EXPECT_EQ(value, text);
    stream.ReadString(value, true, 1252);
    EXPECT_EQ(value, text);
    stream.ReadFixedString(value, 5);
    EXPECT_EQ(value, u"ab   ");
    TORVAnsiString ansi;
    stream.ReadAnsiString(ansi);
    EXPECT_EQ(ansi, "\xc4\xe4");
    stream.ReadFixedAnsiString(ansi, 2);
    EXPECT_EQ(ansi, "\xc4 ");
    EXPECT_EQ(stream.ReadChar(), u'z');
    EXPECT_EQ(stream.GetAvailable(), 0);
  }
}

TEST(MemoryStream, ScratchCharacterSetLeavesTargetAndPositionAlone) {
  TORVMemoryStream stream(-1);
  // These bytes would be a valid Ansi string record, so it is the character set that stops the
  // reads, not a lack of data.
  Fill(stream, {3, 0, 0, 0, 'a', 'b', 'c'});
  TORVString value = u"keep";
  stream.ReadString(value);
  stream.ReadFixedString(value, 2);
  TORVAnsiString ansi = "keep";
  stream.ReadAnsiString(ansi);
  EXPECT_EQ(value, u"keep");
  EXPECT_EQ(ansi, "keep");
  EXPECT_EQ(stream.ReadChar(), 0);
  EXPECT_EQ(stream.GetPosition(), 0);
}

TEST(MemoryStream, WordSizedCountThatDoesNotFitRaisesAndWritesNothing) {
  TORVMemoryStream stream(Unicode);
  // A two-byte prefix holds at most 65535. The check has to come before the prefix is written, or
  // the stream would keep part of a record.
  EXPECT_THROW(stream.WriteString(TORVString(70000, u'x'), 0, true), EORVBaseException);
  EXPECT_THROW(stream.WriteBytes(TORVBytes(70000), 0, true), EORVBaseException);
  EXPECT_EQ(stream.GetSize(), 0);
  // The largest length that fits: two prefix bytes and 131070 bytes of text.
  stream.WriteString(TORVString(65535, u'x'), 0, true);
  EXPECT_EQ(stream.GetSize(), 2 + 2 * 65535);
}

TEST(MemoryStream, BytesAndFixedBytes) {
  TORVMemoryStream stream(-1);
  // Byte arrays ignore the character set, so -1 does not suppress them. The four writes give 3 in
  // four bytes plus 1 2 3, then 2 in two bytes plus 1 2, then 9 filled up with two zeros, then 1 2
  // cut from four.
  stream.WriteBytes({1, 2, 3}, 0, false);
  stream.WriteBytes({1, 2, 3}, 2, true);
  stream.WriteFixedBytes({9}, 3);
  stream.WriteFixedBytes({1, 2, 3, 4}, 2);
  EXPECT_EQ(Content(stream), (TORVBytes{3, 0, 0, 0, 1, 2, 3, 2, 0, 1, 2, 9, 0, 0, 1, 2}));
  stream.SetPosition(0);
  TORVBytes value;
  stream.ReadBytes(value, false);
  EXPECT_EQ(value, (TORVBytes{1, 2, 3}));
  stream.ReadBytes(value, true);
  EXPECT_EQ(value, (TORVBytes{1, 2}));
  stream.ReadFixedBytes(value, 3);
  EXPECT_EQ(value, (TORVBytes{9, 0, 0}));
  // Asks for ten bytes with two left. A short read returns a shorter array; the zero filling
  // belongs to the writer.
  stream.ReadFixedBytes(value, 10);
  EXPECT_EQ(value, (TORVBytes{1, 2}));
}

TEST(MemoryStream, PositionClampsButSeekDoesNot) {
  TORVMemoryStream stream(Ansi);
  Fill(stream, TORVBytes(20, 1));
  stream.SetPosition(-5);
  EXPECT_EQ(stream.GetPosition(), 0);
  stream.SetPosition(30);
  EXPECT_EQ(stream.GetPosition(), 20);
  // 20 + 10 = 30 lies beyond the end and is kept, yet the available count is 0 and not -10.
  EXPECT_EQ(stream.Seek(10, orEnd), 30);
  EXPECT_EQ(stream.GetAvailable(), 0);
  EXPECT_EQ(stream.ReadInteger(), 0);
  // The failed read did not move the position, so this is 30 - 35 = -5.
  EXPECT_EQ(stream.Seek(-35, orCurrent), -5);
  uint8_t buffer[4];
  EXPECT_EQ(stream.Read(buffer, 4), 0);
  EXPECT_EQ(stream.Write(buffer, 4), 0);  // nothing before the start
  EXPECT_EQ(stream.GetSize(), 20);
  EXPECT_EQ(stream.Seek(4, orBeginning), 4);

  // Writing beyond the end grows the stream to cover the gap.
  stream.Seek(4, orEnd);
  // The position is 20 + 4 = 24, so one byte there makes the size 25.
  stream.WriteByte(7);
  EXPECT_EQ(stream.GetSize(), 25);
  // Shrinking pulls the position back.
  stream.SetSize(10);
  EXPECT_EQ(stream.GetPosition(), 10);
}

TEST(MemoryStream, GrowsInBlockSizeStepsAndShrinksOnlyWhenAllowed) {
  TORVMemoryStream stream(Ansi);
  // Capacity is rounded up to a multiple of the block size, and no memory is held until the first
  // write.
  EXPECT_EQ(stream.GetBlockSize(), 8);
  EXPECT_EQ(stream.GetMemory(), nullptr);
  stream.WriteByte(1);
  EXPECT_EQ(stream.GetCapacity(), 8);
  stream.SetBlockSize(100);
  stream.SetSize(101);
  // 101 bytes need two blocks of 100.
  EXPECT_EQ(stream.GetCapacity(), 200);
  EXPECT_EQ(stream.GetMemory()[150], 0);  // new bytes are zero
  stream.SetSize(10);
  // A smaller size keeps the memory unless shrinking is allowed.
  EXPECT_EQ(stream.GetCapacity(), 200);
  stream.SetShrinkAllowed(true);
  // 5 is rounded up to one block for the capacity, but the size is cut from 10 to exactly 5.
  stream.SetCapacity(5);
  EXPECT_EQ(stream.GetCapacity(), 100);
  EXPECT_EQ(stream.GetSize(), 5);
  stream.Truncate();
  EXPECT_EQ(stream.GetCapacity(), 0);
  EXPECT_EQ(stream.GetMemory(), nullptr);
  // Capacity is counted in blocks, so a block size of zero is refused.
  EXPECT_THROW(stream.SetBlockSize(0), EORVBaseException);
  EXPECT_THROW(stream.SetSize(-1), EORVBaseException);
}

// Bytes cut off by a shrink stay in the capacity; growing again, by a
// resize or by a write past the end, shows zeros in their place.
TEST(MemoryStream, GrowingAfterAShrinkShowsZerosNotOldBytes) {
  TORVMemoryStream stream(Ansi);
  // A non-zero fill makes any old byte that reappears visible.
  Fill(stream, TORVBytes(64, 0xAB));
  stream.SetSize(8);
  stream.SetSize(32);
  TORVBytes back(32);
  stream.SetPosition(0);
  ASSERT_EQ(stream.Read(back.data(), 32), 32);
  // Bytes 0 to 7 survived the shrink; the 24 from 8 to 31 came back with the second resize and
  // must be zero.
  EXPECT_EQ(TORVBytes(back.begin() + 8, back.end()), TORVBytes(24, 0));
  // Same rule for a write past the end: the size goes from 4 to 41, and the 36 bytes from 4 to 39
  // are the gap.
  stream.SetSize(4);
  stream.Seek(40, orBeginning);
  stream.WriteByte(7);
  EXPECT_EQ(stream.GetSize(), 41);
  TORVBytes all(41);
  stream.SetPosition(0);
  ASSERT_EQ(stream.Read(all.data(), 41), 41);
  EXPECT_EQ(TORVBytes(all.begin() + 4, all.begin() + 40), TORVBytes(36, 0));
  EXPECT_EQ(all[40], 7);
}

TEST(MemoryStream, RewindKeepsTheMemoryButNoneOfTheOldBytesComeBack) {
  TORVMemoryStream stream(Ansi);
  Fill(stream, TORVBytes(64, 0xAB));
  // Kept to show that Rewind reuses the same block and does not free and allocate again.
  const uint8_t* memory = stream.GetMemory();
  const int32_t capacity = stream.GetCapacity();
  stream.Rewind();
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(stream.GetPosition(), 0);
  EXPECT_EQ(stream.GetMemory(), memory);
  EXPECT_EQ(stream.GetCapacity(), capacity);
  // Written after a gap, set to a size, or written in place: the old bytes
  // are overwritten or read as zeros.
  stream.Seek(4, orBeginning);
  // Writes at offset 4 of an empty stream, which leaves a gap at 0 to 3. The resize to 16 then
  // exposes 5 to 15, where 0xAB still stood before Rewind.
  stream.WriteByte(7);
  stream.SetSize(16);
  TORVBytes back(16);
  stream.SetPosition(0);
  ASSERT_EQ(stream.Read(back.data(), 16), 16);
  TORVBytes want(16, 0);
  want[4] = 7;
  EXPECT_EQ(back, want);
  uint8_t outside[4] = {};
  // Rewind is refused once the stream works on memory it does not own.
  stream.SetMemory(outside, 4);
  EXPECT_THROW(stream.Rewind(), EORVBaseException);
}

TEST(MemoryStream, OutsideMemoryCannotBeReallocated) {
  uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TORVMemoryStream stream(Ansi);
  stream.WriteInteger(5);
  // Replaces the stream's own content. Size becomes 8 and reading starts at the first byte of the
  // buffer, which must outlive its use by the stream.
  stream.SetMemory(buffer, 8);
  EXPECT_EQ(stream.ReadInteger(), 0x04030201);
  stream.SetPosition(0);
  // Overwriting inside the buffer is allowed and goes straight to the caller's array.
  stream.WriteInteger(0x0A0A0A0A);
  EXPECT_EQ(buffer[0], 0x0A);
  try {
    stream.SetSize(16);
    FAIL() << "SetSize on outside memory did not raise";
  } catch (const EORVBaseException& e) {
    // The text is checked as well as the type, so changing the message breaks this test.
    EXPECT_EQ(e.Message(), u"Cannot reallocate memory stream when stream does not own memory");
  }
  // At the end of the buffer even one byte would need growth, so the write raises and the size
  // stays 8.
  stream.SetPosition(8);
  EXPECT_THROW(stream.WriteByte(1), EORVBaseException);
  EXPECT_EQ(stream.GetSize(), 8);
}

TEST(MemoryStream, SpaceOperationsStayInsideTheBuffer) {
  TORVMemoryStream stream(Ansi);
  Fill(stream, {1, 2, 3, 4, 5, 6, 0, 0});

  // For InsertSpace and DeleteSpace the first argument is the width of the gap and the second the
  // end offset of the affected range, which begins at the position. Here bytes 2 to 5 go to 4 to
  // 7; DeleteSpace then brings 4 to 7 back to 2 and clears the last two.
  stream.SetPosition(2);
  stream.InsertSpace(2, 6);  // 3..6 move up by two; the gap keeps old bytes
  EXPECT_EQ(Content(stream), (TORVBytes{1, 2, 3, 4, 3, 4, 5, 6}));
  EXPECT_EQ(stream.GetPosition(), 2);

  stream.DeleteSpace(2, 8);  // back down, last two bytes zeroed
  EXPECT_EQ(Content(stream), (TORVBytes{1, 2, 3, 4, 5, 6, 0, 0}));

  stream.SetPosition(0);
  // Copies two bytes from the position to offset 6; the source bytes stay in place.
  stream.MoveSpace(2, 6);
  EXPECT_EQ(Content(stream), (TORVBytes{1, 2, 3, 4, 5, 6, 1, 2}));

  stream.SetPosition(5);
  // A count of 0 clears up to the end and, unlike the moves above, takes the position along.
  stream.Clear(0);
  EXPECT_EQ(Content(stream), (TORVBytes{1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(stream.GetPosition(), 8);

  TORVMemoryStream target(Ansi);
  Fill(target, TORVBytes(4, 9));
  target.SetPosition(1);
  stream.SetPosition(1);
  // Copies bytes 1 to 3 onto the target at its own position, and moves neither position.
  stream.MoveTo(target, 3);
  EXPECT_EQ(Content(target), (TORVBytes{9, 2, 3, 4}));
  EXPECT_EQ(target.GetPosition(), 1);
  EXPECT_EQ(stream.GetPosition(), 1);

  // Ranges beyond the allocated buffer raise instead of touching memory.
  stream.SetPosition(4);
  EXPECT_THROW(stream.Clear(100), EORVBaseException);
  EXPECT_THROW(stream.InsertSpace(8, 8), EORVBaseException);
  EXPECT_THROW(stream.DeleteSpace(8, 8), EORVBaseException);
  EXPECT_THROW(stream.MoveSpace(2, 7), EORVBaseException);
  stream.SetPosition(0);
  // Eight bytes fit the source exactly. The target stands at 1 with a capacity of 8, so the copy
  // would end at 9.
  EXPECT_THROW(stream.MoveTo(target, 8), EORVBaseException);  // past the target's buffer
  EXPECT_EQ(Content(stream), (TORVBytes{1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(MemoryStream, SpaceOperationsBeforeTheStartRaise) {
  // A named operation to run on a stream that stands before its first byte.
  struct TCase {
    const char* Name;
    std::function<void(TORVMemoryStream&)> Act;
  };
  TORVMemoryStream other(Ansi);
  Fill(other, TORVBytes(8, 9));
  // The counts are chosen so that the ranges end inside the eight-byte buffers; the start at -4 is
  // what has to be caught.
  const TCase cases[] = {
      {"Clear", [](TORVMemoryStream& s) { s.Clear(4); }},
      {"InsertSpace", [](TORVMemoryStream& s) { s.InsertSpace(4, 4); }},
      {"DeleteSpace", [](TORVMemoryStream& s) { s.DeleteSpace(2, 6); }},
      {"MoveSpace", [](TORVMemoryStream& s) { s.MoveSpace(2, 0); }},
      {"MoveTo", [&other](TORVMemoryStream& s) { s.MoveTo(other, 2); }},
      {"CopyToStream", [&other](TORVMemoryStream& s) { s.CopyToStream(other, 2); }},
      {"Encrypt", [](TORVMemoryStream& s) { s.Encrypt(8); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TORVMemoryStream stream(Ansi);
    Fill(stream, {1, 2, 3, 4, 5, 6, 7, 8});
    stream.Seek(-4, orBeginning);  // Seek does not clamp
    EXPECT_THROW(c.Act(stream), EORVBaseException);
    EXPECT_EQ(Content(stream), (TORVBytes{1, 2, 3, 4, 5, 6, 7, 8}));
  }
}

TEST(MemoryStream, CopiesBetweenStreamsReturnTheBytesCopied) {
  TORVMemoryStream source(Ansi);
  Fill(source, {1, 2, 3, 4, 5, 6});
  TORVMemoryStream target(Ansi);

  // A count of 0 means the rest: from 2 to 6, four bytes, and the source moves with them.
  source.SetPosition(2);
  EXPECT_EQ(source.CopyToStream(target, 0), 4);
  EXPECT_EQ(source.GetPosition(), 6);
  EXPECT_EQ(Content(target), (TORVBytes{3, 4, 5, 6}));

  source.SetPosition(3);
  // SaveToStream reads from the start whatever the position, so it appends 1 2, and it leaves the
  // source at 3.
  EXPECT_EQ(source.SaveToStream(target, 2), 2);
  EXPECT_EQ(source.GetPosition(), 3);
  EXPECT_EQ(Content(target), (TORVBytes{3, 4, 5, 6, 1, 2}));

  // CopyFromStream never grows: Count 0 takes what both sides allow.
  target.SetPosition(4);
  source.SetPosition(0);
  // The source has six bytes to give but the target has two left from 4 to 6, so two are copied.
  EXPECT_EQ(target.CopyFromStream(source, 0), 2);
  EXPECT_EQ(Content(target), (TORVBytes{3, 4, 5, 6, 1, 2}));
  EXPECT_EQ(target.GetPosition(), 6);

  // LoadFromStream with Count 0 rewinds the source and takes all of it.
  TORVMemoryStream loaded(Ansi);
  source.SetPosition(5);
  EXPECT_EQ(loaded.LoadFromStream(source, 0), 6);
  EXPECT_EQ(Content(loaded), Content(source));
  EXPECT_EQ(loaded.GetPosition(), 0);
  source.SetPosition(4);
  // With a count given, the source is read from its position. 5 6 overwrite the first two bytes of
  // the loaded stream, whose size stays 6.
  EXPECT_EQ(loaded.LoadFromStream(source, 2), 2);
  EXPECT_EQ(Content(loaded), (TORVBytes{5, 6, 3, 4, 5, 6}));
}

TEST(Stream, CopyFromTakesWholeSourceOrWhatIsLeft) {
  TORVMemoryStream source(Ansi);
  TORVBytes big(200000);
  // Gives neighbouring bytes different values, so lost or shifted data shows.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  Fill(source, big);
  source.SetPosition(1000);
  TORVMemoryStream target(Ansi);
  // A count of 0 copies from the start, although the source stood at 1000.
  EXPECT_EQ(target.CopyFrom(source, 0), 200000);
  EXPECT_EQ(Content(target), big);

  source.Seek(-40, orEnd);
  TORVMemoryStream partial(Ansi);
  EXPECT_EQ(partial.CopyFrom(source, 100), 40);
  EXPECT_EQ(Content(partial), TORVBytes(big.end() - 40, big.end()));
}

// A stream over another medium, to exercise the generic operations.
class TWrappedStream : public TORVStream {
 public:
  // Holds a reference, so the wrapped stream must outlive this one.
  explicit TWrappedStream(TORVMemoryStream& Inner) : FInner(Inner) {}
  // Number of reads that succeed before the next one throws; a negative value never throws.
  int FailAfterReads = -1;

  int64_t GetPosition() const override { return FInner.GetPosition(); }
  void SetPosition(int64_t Value) override { FInner.SetPosition(Value); }
  int64_t GetSize() const override { return FInner.GetSize(); }
  void SetSize(int64_t Value) override { FInner.SetSize(Value); }
  int64_t Seek(int64_t Offset, TORVStreamOrigin Origin) override { return FInner.Seek(Offset, Origin); }
  // Goes through the pointer overload so that the failure counter covers both forms.
  int32_t Read(TORVBytes& Buffer, int32_t Offset, int32_t Count) override {
    return Read(Buffer.data() + Offset, Count);
  }
  int32_t Read(uint8_t* Buffer, int32_t Count) override {
    if (FailAfterReads == 0) throw EORVBaseException(u"read failed");
    if (FailAfterReads > 0) --FailAfterReads;
    return FInner.Read(Buffer, Count);
  }
  int32_t Write(const TORVBytes& Buffer, int32_t Offset, int32_t Count) override {
    return FInner.Write(Buffer, Offset, Count);
  }
  int32_t Write(const uint8_t* Buffer, int32_t Count) override { return FInner.Write(Buffer, Count); }

 private:
  TORVMemoryStream& FInner;
};

TEST(Stream, CalculateCRC32CoversTheStreamFromItsStart) {
  TORVMemoryStream empty(Ansi);
  // No bytes give 0xFFFFFFFF here, not the 0 of the usual CRC-32.
  EXPECT_EQ(empty.CalculateCRC32(0), 0xFFFFFFFFu);

  TORVMemoryStream stream(Unicode);
  stream.WriteFixedString(u"abc", 3);
  EXPECT_EQ(stream.CalculateCRC32(0), 0x526A854Fu);
  EXPECT_EQ(stream.CalculateCRC32(0), CalculateCRC32(u"abc"));
  // The sum did not depend on the position, which stood at the end, and did not move it.
  EXPECT_EQ(stream.GetPosition(), 6);
  // The count is in bytes: two bytes are the one UTF-16 unit of "a".
  EXPECT_EQ(stream.CalculateCRC32(2), CalculateCRC32(u"a"));

  // The generic form pulls the bytes through in chunks and keeps the position.
  TORVMemoryStream big(Unicode);
  TORVString text(100000, u'q');
  // Breaks the run of equal characters, so chunks taken in the wrong order would change the sum.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char16_t>(i);
  big.WriteFixedString(text, static_cast<int32_t>(text.size()));
  big.SetPosition(123);
  TWrappedStream wrapped(big);
  EXPECT_EQ(wrapped.CalculateCRC32(0), CalculateCRC32(text));
  EXPECT_EQ(wrapped.CalculateCRC32(0), big.CalculateCRC32(0));
  EXPECT_EQ(wrapped.CalculateCRC32(10), CalculateCRC32(text.substr(0, 5)));
  EXPECT_EQ(wrapped.GetPosition(), 123);

  // The first chunk is read and the second throws. The position must be restored on this path too.
  wrapped.FailAfterReads = 1;
  EXPECT_THROW(wrapped.CalculateCRC32(0), EORVBaseException);
  EXPECT_EQ(wrapped.GetPosition(), 123);
}

TEST(Stream, GenericIntegerReadsAndWrites) {
  TORVMemoryStream inner(Ansi);
  // The wrapper does not override the integer calls, so these run the base class versions on top
  // of Read and Write.
  TWrappedStream stream(inner);
  EXPECT_EQ(stream.WriteInteger(-2), 4);
  EXPECT_EQ(stream.WriteTORVLongWord(0x01020304u), 4);
  stream.SetPosition(0);
  int32_t value = 0;
  EXPECT_EQ(stream.ReadInteger(value), 4);
  EXPECT_EQ(value, -2);
  uint32_t word = 0;
  EXPECT_EQ(stream.ReadLongWord(word), 4);
  EXPECT_EQ(word, 0x01020304u);
  stream.Seek(-3, orEnd);
  // Three of four bytes remain. The generic read reports the 3 bytes it got and sets the value to
  // zero, whereas the memory stream returns 0 for a short read.
  EXPECT_EQ(stream.ReadInteger(value), 3);
  EXPECT_EQ(value, 0);
}

// Gives each test an empty stream with its key already set; the digest must be filled before
// InitEncryption takes it.
class EncryptedStream : public ::testing::Test {
 protected:
  void SetUp() override {
    FDigest.SetAsString(u"password");
    FStream.InitEncryption(FDigest);
  }
  TORVDigest FDigest;
  TORVMemoryStream FStream{Unicode};
};

TEST_F(EncryptedStream, WholeBlocksAreEncipheredAndTheTailStaysPlain) {
  TORVBytes plain(20);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i + 1);
  Fill(FStream, plain);
  // Blocks are eight bytes: 20 bytes hold two, so 16 are enciphered and the last four stay as they
  // are.
  FStream.Encrypt(20);
  EXPECT_EQ(FStream.GetPosition(), 16);
  const TORVBytes cipher = Content(FStream);
  EXPECT_NE(TORVBytes(cipher.begin(), cipher.begin() + 8), TORVBytes(plain.begin(), plain.begin() + 8));
  EXPECT_NE(TORVBytes(cipher.begin() + 8, cipher.begin() + 16), TORVBytes(plain.begin() + 8, plain.begin() + 16));
  EXPECT_EQ(TORVBytes(cipher.begin() + 16, cipher.end()), TORVBytes(plain.begin() + 16, plain.end()));

  FStream.SetPosition(0);
  // A count of 0 takes the rest and again stops after the last whole block, which is why the plain
  // tail comes through unchanged.
  FStream.Decrypt(0);
  EXPECT_EQ(FStream.GetPosition(), 16);
  EXPECT_EQ(Content(FStream), plain);

  FStream.SetPosition(0);
  // Fewer than eight bytes make no block, so neither content nor position changes.
  FStream.Encrypt(7);
  EXPECT_EQ(Content(FStream), plain);
  EXPECT_EQ(FStream.GetPosition(), 0);
}

TEST_F(EncryptedStream, EachCallStartsANewChainFromTheZeroVector) {
  const TORVBytes block = {1, 2, 3, 4, 5, 6, 7, 8};
  TORVBytes twice = block;
  twice.insert(twice.end(), block.begin(), block.end());
  Fill(FStream, twice);
  FStream.Encrypt(8);
  // Continues at 8, where the first call left the position. Equal plain blocks give equal cipher
  // blocks because the second call does not chain on the first.
  FStream.Encrypt(8);
  TORVBytes separate = Content(FStream);
  EXPECT_EQ(TORVBytes(separate.begin(), separate.begin() + 8), TORVBytes(separate.begin() + 8, separate.end()));

  // The position is at 16 here and Fill writes at the position, so the stream has to be emptied
  // first.
  FStream.Truncate();
  Fill(FStream, twice);
  FStream.Encrypt(16);
  const TORVBytes chained = Content(FStream);
  // Within one call the second block depends on the first, so equal input now differs. The first
  // block still matches the separate run, as both start from the same vector.
  EXPECT_NE(TORVBytes(chained.begin(), chained.begin() + 8), TORVBytes(chained.begin() + 8, chained.end()));
  EXPECT_EQ(TORVBytes(chained.begin(), chained.begin() + 8), TORVBytes(separate.begin(), separate.begin() + 8));

  // The same key in another stream deciphers the section.
  TORVMemoryStream other(Ansi);
  other.InitEncryption(FDigest);
  Fill(other, chained);
  other.Decrypt(0);
  EXPECT_EQ(Content(other), twice);
}

TEST_F(EncryptedStream, RangeBeyondTheBufferRaisesAndTheChainIsReset) {
  Fill(FStream, TORVBytes(16, 0x55));
  FStream.SetPosition(8);
  // From 8 a count of 64 ends far past the 16 bytes held. It must raise before any block is
  // changed.
  EXPECT_THROW(FStream.Encrypt(64), EORVBaseException);
  EXPECT_EQ(Content(FStream), TORVBytes(16, 0x55));
  FStream.SetPosition(0);
  FStream.Encrypt(8);
  FStream.SetPosition(8);
  FStream.Encrypt(8);
  const TORVBytes bytes = Content(FStream);
  // Both halves match, so the failed call left no chaining state behind for the first Encrypt
  // after it.
  EXPECT_EQ(TORVBytes(bytes.begin(), bytes.begin() + 8), TORVBytes(bytes.begin() + 8, bytes.end()));
}

// Streams of a page's size are made and freed by turns, in several sizes,
// after each was filled: every new stream, whatever block it gets, reads as
// zeros, and a stream grown past its first size keeps its bytes.
TEST(MemoryStream, NewStreamsReadZerosAfterFilledOnesOfTheirSizeWereFreed) {
  // The seed is printed on failure, because the sequence of sizes and choices follows from it.
  const uint32_t Seed = test::TestSeed(5113);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  const int32_t Sizes[] = {1024, 1280, 2048, 4096, 8192, 8208, 65536, 70000};
  std::vector<std::unique_ptr<TORVMemoryStream>> Live;
  for (int32_t Step = 0; Step < 400; ++Step) {
    // An empty list forces a new stream, which also keeps the modulo by Live.size() below from
    // dividing by zero.
    if (Live.empty() || Random() % 2 == 0) {
      const int32_t Size = Sizes[Random() % std::size(Sizes)];
      auto Stream = std::make_unique<TORVMemoryStream>(Unicode);
      Stream->SetSize(Size);
      const uint8_t* Memory = Stream->GetMemory();
      ASSERT_TRUE(std::all_of(Memory, Memory + Size, [](uint8_t Byte) { return Byte == 0; }))
          << "step " << Step << " size " << Size;
      // Marks the whole block, so memory handed out again without zeroing would fail the check
      // above in a later step.
      std::memset(Stream->GetMemory(), 0xA5, static_cast<size_t>(Size));
      if (Random() % 4 == 0) {
        // Doubling must keep the 0xA5 bytes and zero the added half, for example 1024 to 2047
        // after growing from 1024.
        Stream->SetSize(Size * 2);
        const uint8_t* Grown = Stream->GetMemory();
        ASSERT_TRUE(std::all_of(Grown, Grown + Size, [](uint8_t Byte) { return Byte == 0xA5; })) << "step " << Step;
        ASSERT_TRUE(std::all_of(Grown + Size, Grown + 2 * Size, [](uint8_t Byte) { return Byte == 0; }))
            << "step " << Step;
        // Marks the grown block as well before it can be freed.
        std::memset(Stream->GetMemory(), 0x5A, static_cast<size_t>(Size) * 2);
      }
      Live.push_back(std::move(Stream));
    } else {
      const size_t Index = Random() % Live.size();
      // About one time in three the stream is emptied but stays in the list; otherwise it is
      // destroyed.
      if (Random() % 3 == 0)
        Live[Index]->SetSize(0);
      else
        Live.erase(Live.begin() + static_cast<std::ptrdiff_t>(Index));
    }
  }
}

}  // namespace
}  // namespace orv
