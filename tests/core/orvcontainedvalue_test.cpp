/*
 * Exercises the contained value through its setters, its stored byte image, its stream form and
 * its copy path. Most tests build a value with MakeValue, assign through a typed setter and then
 * read the text, size, NULL state or raw image back. Two kinds are contrasted: a plain
 * TORVContainedValue, which keeps varying text of any length, and TDefinedLengthValue, which
 * applies the length it was given. The last two tests run over tables of data types: one saves,
 * loads and saves again, the other sets assignment beside the typed setter as the reference.
 */
#include "core/orvcontainedvalue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "core/orvdatetime.h"
#include "core/orvparam.h"
#include "base/orverror.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "base/orvutf8.h"

namespace orv {
namespace {

// The contained value as parameters use it: the defined length limits text
// and bytes.
class TDefinedLengthValue : public TORVContainedValue {
 public:
  // The second base argument is the whole difference between the two kinds of value. With it a
  // length of 5 makes seven characters of text fail or be cut; without it GetDefinedLength()
  // reports 0 and the text stays as given.
  explicit TDefinedLengthValue(int32_t CharacterSet) : TORVContainedValue(CharacterSet, true) {}
};

// The default character set 1 stores two bytes per character, while 0 stores one. T picks between
// the plain and the length-limited value.
template <typename T = TORVContainedValue>
std::unique_ptr<T> MakeValue(int32_t DataType, int32_t SubType, int32_t Length, int32_t CharacterSet = 1) {
  auto value = std::make_unique<T>(CharacterSet);
  // The type has to come first, because changing the data type resets the description, the subtype
  // included. The length goes last, when type and subtype are known.
  value->SetDataType(DataType);
  value->SetSubType(SubType);
  value->SetLength(Length);
  return value;
}

// Copies the stored bytes from the start to the full size, wherever the stream's position stands.
// The stream is obtained from the value and is not freed here.
TORVBytes Image(TORVContainedValue& Value) {
  TORVMemoryStream* stream = Value.GetBlob();
  return TORVBytes(stream->GetMemory(), stream->GetMemory() + stream->GetSize());
}

TEST(ContainedValue, DefinedLengthLimitsVarChar) {
  for (int32_t characterSet : {0, 1}) {
    SCOPED_TRACE(characterSet);
    auto value = MakeValue<TDefinedLengthValue>(dtCharacter, stVarChar, 5, characterSet);
    value->SetAsString(u"abc");
    // The text has seven characters and the one past the blanks is a letter, so cutting it to five
    // would lose content. FAIL() returns from the test if the setter accepts the text, so the
    // handler sees just the real error.
    try {
      value->SetAsString(u"abc   d");
      FAIL() << "no error";
    } catch (const EORVException& e) {
      EXPECT_EQ(e.ErrorCode(), 1011);
      EXPECT_EQ(StringToUtf8(e.ErrorMsg()),
                "An error occurred with the value abc (The value abc   d would result in truncation)");
    }
    // The refused assignment must leave the earlier text in place, so the check has to come before
    // the value is changed.
    EXPECT_EQ(value->GetAsString(), u"abc");
    // Trailing blanks beyond the defined length are dropped without error.
    value->SetAsString(u"abc    ");
    // Seven characters, "abc" and four blanks, come down to five: the two blanks that fit are
    // kept, not trimmed.
    EXPECT_EQ(value->GetAsString(), u"abc  ");
    EXPECT_EQ(value->GetLength(), 5);
    // With the errors switched off the same overflow is cut silently to the first five characters.
    value->SetRaiseTruncationErrors(false);
    value->SetAsString(u"abcdefg");
    EXPECT_EQ(value->GetAsString(), u"abcde");
  }
}

// Nothing was assigned before, so the value is still NULL. A setter that cleared the NULL state
// before checking the length would leave a non-NULL value without content after the error.
TEST(ContainedValue, TruncationKeepsNullState) {
  auto value = MakeValue<TDefinedLengthValue>(dtCharacter, stVarChar, 2);
  EXPECT_THROW(value->SetAsString(u"abc"), EORVException);
  EXPECT_TRUE(value->GetNull());
}

// A fixed-length text has exactly its defined length: shorter input is filled with blanks and
// longer input loses its tail, even letters, while truncation errors are still switched on.
TEST(ContainedValue, CharPadsAndCutsWithoutError) {
  for (int32_t characterSet : {0, 1}) {
    auto value = MakeValue<TDefinedLengthValue>(dtCharacter, stChar, 5, characterSet);
    value->SetAsString(u"ab");
    EXPECT_EQ(value->GetAsString(), u"ab   ");
    value->SetAsString(u"abcdefg");
    EXPECT_EQ(value->GetAsString(), u"abcde");
    // GetSize() counts bytes and not characters, so five characters take 10 bytes in character set
    // 1 and 5 bytes in character set 0.
    EXPECT_EQ(value->GetSize(), 5 * (characterSet == 1 ? 2 : 1));
  }
}

TEST(ContainedValue, PlainValueKeepsTextOfAnyLength) {
  auto value = MakeValue(dtCharacter, stVarChar, 3);
  // Fifteen characters go into a value whose length was set to 3; both the overflow and the two
  // trailing blanks survive.
  value->SetAsString(u"a longer text  ");
  EXPECT_EQ(value->GetAsString(), u"a longer text  ");
  EXPECT_EQ(value->GetDefinedLength(), 0);
}

TEST(ContainedValue, Images) {
  auto text = MakeValue(dtCharacter, stVarChar, 0, 1);
  text->SetAsString(u"ab");
  // Varying text is stored as a four-byte count, low byte first, followed by the characters. The
  // count is in characters, so it is 2 in both character sets although the text takes four bytes
  // here and two below.
  EXPECT_EQ(Image(*text), (TORVBytes{2, 0, 0, 0, 'a', 0, 'b', 0}));
  auto ansi = MakeValue(dtCharacter, stVarChar, 0, 0);
  ansi->SetAsString(u"ab");
  EXPECT_EQ(Image(*ansi), (TORVBytes{2, 0, 0, 0, 'a', 'b'}));
  // Fixed bytes carry no count. Their image is exactly the defined length, filled with zero bytes
  // when the input is short and cut when it is long.
  auto fixed = MakeValue(dtBytes, stByte, 4);
  fixed->SetAsBytes({1, 2});
  EXPECT_EQ(Image(*fixed), (TORVBytes{1, 2, 0, 0}));
  fixed->SetAsBytes({1, 2, 3, 4, 5});
  EXPECT_EQ(Image(*fixed), (TORVBytes{1, 2, 3, 4}));
  // Built by hand and not with MakeValue, which would call SetLength: the subtype alone must give
  // the length of 16, and a single byte is then filled up to it.
  TORVContainedValue guid(1);
  guid.SetDataType(dtBytes);
  guid.SetSubType(stGUID);
  EXPECT_EQ(guid.GetLength(), 16);
  guid.SetAsBytes({1});
  EXPECT_EQ(Image(guid).size(), 16u);
  auto number = MakeValue(dtInteger, 0, 0);
  number->SetAsInteger(-2);
  // The integer is stored low byte first in two's complement, so -2, which is 0xFFFFFFFE, begins
  // with 0xFE.
  EXPECT_EQ(Image(*number), (TORVBytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(ContainedValue, LargeObjectLengthAndPosition) {
  auto clob = MakeValue(dtLargeObject, stClob, 0, 1);
  clob->SetAsString(u"abc");
  // The size is in bytes and the length in characters: three characters of two bytes each.
  EXPECT_EQ(clob->GetSize(), 6);
  EXPECT_EQ(clob->GetLength(), 3);

  // Writing through the primitives keeps the position a reader of the
  // contents stream relies on.
  auto blob = MakeValue(dtLargeObject, stBlob, 0);
  blob->SetAsBytes({1, 2, 3, 4});
  // Position 2 lies within the five new bytes and is kept. The one-byte content that follows is
  // shorter than the position, which is then pulled back to the new end, 1.
  blob->GetAsBlob()->SetPosition(2);
  blob->SetAsBytes({9, 9, 9, 9, 9});
  EXPECT_EQ(blob->GetAsBlob()->GetPosition(), 2);
  blob->SetAsBytes({7});
  EXPECT_EQ(blob->GetAsBlob()->GetPosition(), 1);

  TORVMemoryStream source(1);
  const uint8_t data[3] = {5, 6, 7};
  // The source is not rewound after the write, yet the blob must receive all three bytes and none
  // of its own old content.
  source.Write(data, 3);
  blob->SetAsBlob(&source);
  EXPECT_EQ(blob->GetAsBytes(), (TORVBytes{5, 6, 7}));
}

TEST(ContainedValue, BytesIntoVaryingValues) {
  auto bytes = MakeValue<TDefinedLengthValue>(dtBytes, stVarByte, 2);
  try {
    bytes->SetAsBytes({1, 2, 3});
    FAIL() << "no error";
  } catch (const EORVException& e) {
    // The message shows the refused bytes as hexadecimal digits, two per byte, so 1, 2, 3 reads
    // 010203.
    EXPECT_NE(e.ErrorMsg().find(u"The value 010203 would result in truncation"), TORVString::npos);
  }
  bytes->SetRaiseTruncationErrors(false);
  bytes->SetAsBytes({1, 2, 3});
  EXPECT_EQ(bytes->GetAsBytes(), (TORVBytes{1, 2}));

  // Bytes become UTF-16 characters only in whole units.
  auto text = MakeValue(dtCharacter, stVarChar, 0, 1);
  text->SetAsBytes({'a', 0, 'b', 0});
  EXPECT_EQ(text->GetAsString(), u"ab");
  // Three bytes make one and a half UTF-16 units. The input is refused as a whole and the earlier
  // text stays, rather than being replaced by the part that would fit.
  EXPECT_THROW(text->SetAsBytes({'a', 0, 'b'}), EORVException);
  EXPECT_EQ(text->GetAsString(), u"ab");
}

TEST(ContainedValue, ChangingTheTypeResetsTheDescription) {
  auto value = MakeValue(dtCharacter, stVarChar, 30);
  value->SetCollation(1033 | (1 << 20));
  EXPECT_EQ(value->GetCollation(), 1033 | (1 << 20));
  // Subtype and collation belong to the old type and must not leak into the new one. The size
  // shows that the storage was changed as well, to the single byte of a Boolean.
  value->SetDataType(dtBoolean);
  EXPECT_EQ(value->GetSubType(), 0);
  EXPECT_EQ(value->GetCollation(), 0);
  EXPECT_EQ(value->GetSize(), 1);
  value->SetAsBoolean(true);
  EXPECT_TRUE(value->GetAsBoolean());

  auto decimal = MakeValue(dtDecimal, 0, 0);
  decimal->SetScale(2);
  // The scale can be set once: the first call fixes it at 2 and the later 5 is ignored without an
  // error.
  decimal->SetScale(5);
  EXPECT_EQ(decimal->GetScale(), 2);
  auto number = MakeValue(dtInteger, 0, 0);
  // A collation has no meaning for a number, so setting one is ignored and reads back as 0.
  number->SetCollation(1033);
  EXPECT_EQ(number->GetCollation(), 0);
}

TEST(ContainedValue, MemorySizeCountsTheStorage) {
  auto value = MakeValue(dtLargeObject, stBlob, 0);
  const int32_t before = value->GetMemorySize();
  value->SetAsBytes(TORVBytes(1000, 7));
  // A lower bound is enough, since the storage may reserve more than the 1000 bytes it was given.
  EXPECT_GE(value->GetMemorySize(), before + 1000);
}

// Save then Load of random values of every type, NULL or not, under both
// character sets, gives back an equal value.
TEST(ContainedValue, SaveThenLoadOfRandomValues) {
  // The fixed seed lets a failing type and round be repeated with the same standard library.
  std::mt19937_64 random(20240505);
  auto pick = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
  auto randomText = [&](int32_t characterSet, int32_t maxLength) {
    TORVString text;
    const int64_t length = pick(0, maxLength);
    // For character set 1 the range stops at 0xD7FF, just below the surrogates, so each unit is a
    // character of its own. For character set 0 it is printable ASCII without the blank. Zero is
    // left out of both.
    for (int64_t i = 0; i < length; ++i)
      text.push_back(characterSet == 1 ? static_cast<char16_t>(pick(1, 0xD7FF)) : static_cast<char16_t>(pick(33, 126)));
    return text;
  };
  auto randomBytes = [&](int32_t maxLength) {
    TORVBytes bytes(static_cast<std::size_t>(pick(0, maxLength)));
    for (auto& b : bytes) b = static_cast<uint8_t>(pick(0, 255));
    return bytes;
  };
  struct TKind {
    int32_t DataType, SubType, Length, Scale;
  };
  // The stChar and stByte kinds have lengths of 7 and 5 but receive up to 40 characters or bytes,
  // so their sources are filled or cut before they are saved. The two decimals differ just in
  // scale.
  const TKind kinds[] = {
      {dtCharacter, stVarChar, 0, 0},
      {dtCharacter, stChar, 7, 0},
      {dtCharacter, stGUID, 0, 0},
      {dtBytes, stVarByte, 0, 0},
      {dtBytes, stByte, 5, 0},
      {dtBytes, stGUID, 0, 0},
      {dtLargeObject, stBlob, 0, 0},
      {dtLargeObject, stClob, 0, 0},
      {dtBoolean, 0, 0, 0},
      {dtSmallInt, 0, 0, 0},
      {dtInteger, 0, 0, 0},
      {dtBigInt, 0, 0, 0},
      {dtFloat, 0, 0, 0},
      {dtDecimal, 0, 0, 4},
      {dtDecimal, 0, 0, 1},
      {dtDate, 0, 0, 0},
      {dtTime, 0, 0, 0},
      {dtTimeStamp, 0, 0, 0},
      {dtYearMonthInterval, stYearToMonth, 0, 0},
      {dtDayTimeInterval, stDayToMSecond, 0, 0},
  };
  for (int32_t characterSet : {0, 1}) {
    for (const TKind& kind : kinds) {
      for (int round = 0; round < 25; ++round) {
        // Source and target get the same description, so a difference found later lies in the
        // content or the NULL state.
        auto make = [&] {
          auto v = MakeValue(kind.DataType, kind.SubType, kind.Length, characterSet);
          v->SetScale(kind.Scale);
          return v;
        };
        auto source = make();
        // Rounds 0, 5, 10, 15 and 20 skip the setter, which leaves the fresh source NULL.
        if (round % 5 != 0) {
          switch (kind.DataType) {
            case dtCharacter:
              source->SetAsString(randomText(characterSet, 40));
              break;
            case dtBytes:
              source->SetAsBytes(randomBytes(40));
              break;
            case dtLargeObject:
              if (kind.SubType == stClob)
                source->SetAsString(randomText(characterSet, 200));
              else
                source->SetAsBytes(randomBytes(200));
              break;
            case dtBoolean:
              source->SetAsBoolean(pick(0, 1) == 1);
              break;
            case dtSmallInt:
              source->SetAsSmallInt(static_cast<int16_t>(pick(-32768, 32767)));
              break;
            case dtInteger:
              source->SetAsInteger(static_cast<int32_t>(pick(INT32_MIN, INT32_MAX)));
              break;
            case dtBigInt:
              source->SetAsLargeInt(pick(INT64_MIN, INT64_MAX));
              break;
            case dtFloat: {
              // Any 64-bit pattern can come up, NaNs and infinities among them. The bits are
              // copied and not converted, because a conversion would yield whole numbers.
              const uint64_t bits = static_cast<uint64_t>(pick(INT64_MIN, INT64_MAX));
              double d;
              std::memcpy(&d, &bits, sizeof d);
              source->SetAsDouble(d);
              break;
            }
            case dtDecimal:
              source->SetAsCurrency(TORVCurrency::FromScaled(pick(INT64_MIN / 2, INT64_MAX / 2)));
              break;
            case dtDate:
              source->SetAsDate(static_cast<int32_t>(pick(1, MaxDate)));
              break;
            case dtTime:
              source->SetAsTime(static_cast<int32_t>(pick(0, MSecsPerDay - 1)));
              break;
            case dtTimeStamp:
              // The smallest stamp is midnight of day 1, the first valid date. MaxDate is widened
              // first because the product does not fit in 32 bits.
              source->SetAsTimeStamp(pick(MSecsPerDay, int64_t{MaxDate} * MSecsPerDay));
              break;
            case dtYearMonthInterval:
              source->SetAsYearMonthInterval(static_cast<int32_t>(pick(INT32_MIN, INT32_MAX)));
              break;
            case dtDayTimeInterval:
              source->SetAsDayTimeInterval(pick(INT64_MIN, INT64_MAX));
              break;
          }
        }
        TORVMemoryStream stream(characterSet);
        source->Save(stream);
        const int64_t written = stream.GetSize();
        stream.SetPosition(0);
        auto target = make();
        target->SetAsNull(false);  // a NULL record must make it NULL again
        target->Load(stream);
        SCOPED_TRACE(::testing::Message() << "type " << kind.DataType << " round " << round);
        // Load must consume exactly what Save wrote; reading more or less would misplace whatever
        // follows in the same stream.
        EXPECT_EQ(stream.GetPosition(), written);
        EXPECT_EQ(target->GetNull(), source->GetNull());
        EXPECT_EQ(target->Compare(*source, 0, false, 0), 0);
        // Saving the loaded value again compares the exact bytes and so catches differences that
        // Compare treats as equal. The size is asserted first because memcmp reads that many bytes
        // from both streams.
        TORVMemoryStream again(characterSet);
        target->Save(again);
        ASSERT_EQ(again.GetSize(), written);
        EXPECT_EQ(std::memcmp(again.GetMemory(), stream.GetMemory(), static_cast<std::size_t>(written)), 0);
      }
    }
  }
}

// A number, date or Boolean copied between two values of its type, as a
// statement copies a parameter or a constant: the target ends with the
// image and the NULL state the typed setter and SetNull(False) leave,
// whether it was fresh, NULL after a value, or held another value, and
// for a parameter as for a plain value.
TEST(ContainedValue, PlainCopyEndsAsTheSetterThenTheFlag) {
  // Set is a plain function pointer, which works because the lambdas in the table capture nothing.
  // The seed lets one case supply both the copied value (3) and the value held before (5).
  struct TCase {
    const char* Name;
    int32_t DataType;
    void (*Set)(TORVValue&, int32_t Seed);
  };
  // The setters follow the storage and not the type name: dates and times go through SetInteger,
  // timestamps through SetLargeInt. For the time case seed 3 gives 10800000 milliseconds, which is
  // 03:00.
  const TCase Cases[] = {
      {"boolean", dtBoolean, [](TORVValue& V, int32_t Seed) { V.SetBoolean(Seed % 2 == 1); }},
      {"smallint", dtSmallInt, [](TORVValue& V, int32_t Seed) { V.SetSmallInt(static_cast<int16_t>(-1234 * Seed)); }},
      {"integer", dtInteger, [](TORVValue& V, int32_t Seed) { V.SetInteger(-123456789 + Seed); }},
      {"date", dtDate, [](TORVValue& V, int32_t Seed) { V.SetInteger(739000 + Seed); }},
      {"time", dtTime, [](TORVValue& V, int32_t Seed) { V.SetInteger(3600000 * Seed); }},
      {"bigint", dtBigInt, [](TORVValue& V, int32_t Seed) { V.SetLargeInt(-(int64_t{1} << 40) - Seed); }},
      {"timestamp", dtTimeStamp, [](TORVValue& V, int32_t Seed) { V.SetLargeInt(int64_t{63000000000000} + Seed); }},
      {"float", dtFloat, [](TORVValue& V, int32_t Seed) { V.SetDouble(-2.75 * Seed); }},
  };
  for (const TCase& Case : Cases) {
    for (bool Param : {false, true}) {
      // Before: fresh; a value made NULL again; another value.
      for (int32_t Before = 0; Before < 3; ++Before) {
        SCOPED_TRACE(testing::Message() << Case.Name << (Param ? " parameter" : "") << " before " << Before);
        // Called twice per case, so that the setter road and the copy start from targets in the
        // same earlier state.
        auto Make = [&]() -> std::unique_ptr<TORVContainedValue> {
          std::unique_ptr<TORVContainedValue> Value;
          if (Param)
            Value = std::make_unique<TORVParamValue>(CharacterSetAnsi);
          else
            Value = std::make_unique<TORVContainedValue>(CharacterSetAnsi);
          Value->SetDataType(Case.DataType);
          if (Before > 0) {
            Case.Set(*Value, 5);
            Value->SetNull(false);
          }
          if (Before == 1) Value->SetAsNull(true);
          return Value;
        };
        TORVContainedValue Source(CharacterSetAnsi);
        Source.SetDataType(Case.DataType);
        Case.Set(Source, 3);
        Source.SetNull(false);
        auto Road = Make();
        Case.Set(*Road, 3);
        Road->SetNull(false);
        auto Copied = Make();
        // The qualified name calls the base class's Assign directly, even if the object's own
        // class overrides it, so a parameter and a plain value take the same copy path.
        Copied->TORVValue::Assign(Source);
        EXPECT_FALSE(Copied->GetNull());
        EXPECT_EQ(Image(*Copied), Image(*Road));
        EXPECT_EQ(Copied->GetAsString(), Road->GetAsString());
        EXPECT_EQ(Copied->Compare(Source, 0, false, 0), 0);
      }
    }
  }
}

}  // namespace
}  // namespace orv
