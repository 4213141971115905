#include "core/orvreferencevalue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/orvcontainedvalue.h"
#include "core/orvtypefunc.h"

namespace orv {
namespace {

class TPointingValue : public TORVReferenceValue {
 public:
  explicit TPointingValue(TORVValue* Target) : TORVReferenceValue(CharacterSetUnicode), FTarget(Target) {}
  TORVValue* GetValue() override { return FTarget; }

 private:
  TORVValue* FTarget;
};

TEST(ReferenceValue, StorageIsTheReferencedValuesWhileTheTypeIsItsOwn) {
  TORVContainedValue target(CharacterSetUnicode);
  target.SetDataType(dtCharacter);
  TPointingValue reference(&target);
  reference.SetDataType(dtCharacter);
  EXPECT_TRUE(reference.GetNull());

  reference.SetAsString(u"12");
  EXPECT_FALSE(target.GetNull());
  EXPECT_EQ(target.GetAsString(), u"12");
  EXPECT_EQ(reference.GetLength(), 2);
  // The reference's own type drives the conversions of the stored text.
  EXPECT_EQ(reference.GetAsInteger(), 12);

  target.SetAsString(u"abc");
  EXPECT_EQ(reference.GetAsString(), u"abc");
  reference.SetAsNull(true);
  EXPECT_TRUE(target.GetNull());
}

// A reference that lets Assign reach its value directly.
class TForwardingValue : public TPointingValue {
 public:
  using TPointingValue::TPointingValue;
  TORVValue* GetForwardTarget() override { return &Target(); }
};

// A value of Type (Scale for decimals) holding Text, or NULL without it.
void Fill(TORVValue& Value, int32_t Type, int32_t Scale, const char16_t* Text) {
  Value.SetDataType(Type);
  if (Type == dtDecimal) Value.SetScale(Scale);
  if (Text == nullptr)
    Value.SetAsNull(true);
  else
    Value.SetAsString(Text);
}

// Decimals by their scaled number, which the targets' own scales would
// print differently.
std::u16string Shown(TORVValue& Value) {
  if (Value.GetNull()) return u"NULL";
  if (Value.GetDataType() != dtDecimal) return Value.GetAsString();
  const std::string Scaled = std::to_string(Value.GetAsCurrency().Scaled());
  return std::u16string(Scaled.begin(), Scaled.end());
}

// Assigning between references (a chain of two on the reading side) stores
// in the referenced value exactly what assigning between the values
// themselves stores, typed as the references are: NULL both ways, a
// value over NULL, each type's plain copy, a conversion, and a decimal
// rounded to the writing reference's own scale rather than its target's.
TEST(ReferenceValue, AssignBetweenReferencesStoresWhatTheValuesThemselvesWould) {
  struct TCase {
    int32_t FromType;
    const char16_t* From;
    int32_t ToType;
    const char16_t* To;
    int32_t ToScale;
  };
  const std::vector<TCase> Cases = {
      {dtInteger, u"7", dtInteger, nullptr, 0},    {dtInteger, nullptr, dtInteger, u"3", 0},
      {dtCharacter, u"abc", dtCharacter, u"xy", 0}, {dtCharacter, u"", dtCharacter, nullptr, 0},
      {dtBigInt, u"-1099511627776", dtBigInt, u"1", 0}, {dtSmallInt, u"-12", dtSmallInt, nullptr, 0},
      {dtFloat, u"2.5", dtFloat, u"1", 0},          {dtBoolean, u"True", dtBoolean, nullptr, 0},
      {dtCharacter, u"42", dtInteger, nullptr, 0},  {dtInteger, u"42", dtCharacter, u"old", 0},
      {dtDecimal, u"1.2356", dtDecimal, nullptr, 2}, {dtDecimal, u"1.2356", dtDecimal, u"9", 4},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string("types ") + std::to_string(Case.FromType) + " -> " + std::to_string(Case.ToType));
    TORVContainedValue PlainFrom(CharacterSetUnicode);
    TORVContainedValue PlainTo(CharacterSetUnicode);
    Fill(PlainFrom, Case.FromType, 4, Case.From);
    Fill(PlainTo, Case.ToType, Case.ToScale, Case.To);
    PlainTo.Assign(PlainFrom);

    TORVContainedValue FromTarget(CharacterSetUnicode);
    TORVContainedValue ToTarget(CharacterSetUnicode);
    Fill(FromTarget, Case.FromType, 4, Case.From);
    // The written target keeps a wider scale than its reference.
    Fill(ToTarget, Case.ToType, 4, Case.To);
    TForwardingValue Inner(&FromTarget);
    Inner.SetDataType(Case.FromType);
    TForwardingValue Outer(&Inner);
    Outer.SetDataType(Case.FromType);
    TForwardingValue To(&ToTarget);
    To.SetDataType(Case.ToType);
    if (Case.ToType == dtDecimal) To.SetScale(Case.ToScale);
    To.Assign(Outer);
    EXPECT_EQ(Shown(ToTarget), Shown(PlainTo));
    EXPECT_EQ(ToTarget.GetNull(), PlainTo.GetNull());
    EXPECT_EQ(Shown(FromTarget), Shown(PlainFrom));
  }
}

TEST(ReferenceValue, ReferringToNothingIsRefused) {
  TPointingValue reference(nullptr);
  EXPECT_THROW(reference.GetNull(), std::logic_error);
}

}  // namespace
}  // namespace orv
