#include "core/orvguid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/orvcollation.h"

namespace orv {
namespace {

TEST(Guid, TextIsBracedUpperCaseAndNewEachTime) {
  const TORVString Guid = GUIDAsString();
  ASSERT_EQ(Guid.size(), 38u);
  EXPECT_EQ(Guid[0], u'{');
  EXPECT_EQ(Guid[37], u'}');
  for (int I : {9, 14, 19, 24}) EXPECT_EQ(Guid[static_cast<std::size_t>(I)], u'-');
  EXPECT_EQ(Guid, UpperStringOrdinal(Guid));
  // Version 4, variant 1.
  EXPECT_EQ(Guid[15], u'4');
  EXPECT_NE(TORVString(u"89AB").find(Guid[20]), TORVString::npos);
  EXPECT_NE(Guid, GUIDAsString());
}

TEST(Guid, IdsMadeOnManyThreadsAtOnceAreAllDistinct) {
  constexpr int Threads = 8;
  constexpr int PerThread = 10000;
  std::vector<std::vector<TORVString>> Made(Threads);
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T)
    Workers.emplace_back([&Made, T] {
      Made[static_cast<size_t>(T)].reserve(PerThread);
      for (int K = 0; K < PerThread; ++K) Made[static_cast<size_t>(T)].push_back(GUIDAsString());
    });
  for (std::thread& Worker : Workers) Worker.join();
  std::unordered_set<TORVString> All;
  for (const std::vector<TORVString>& List : Made)
    for (const TORVString& Id : List) ASSERT_TRUE(All.insert(Id).second) << "repeated id";
}

// --- A detector for ids drawn from a 64-bit Mersenne twister ---------------
// Its tempered outputs z satisfy, after untempering x = T^-1(z),
//   x[i+312] = x[i+156] ^ (y >> 1) ^ (y & 1 ? A : 0), y = hi33(x[i]) | lo31(x[i+1]).
// An id hides 4 bits of its first word (the version nibble) and 2 of its
// second (the variant); trying every value of the hidden bits still leaves
// a chance of about 2^-46 that unrelated words fit by accident.

uint64_t UndoRightXor(uint64_t Y, int Shift, uint64_t Mask) {
  uint64_t X = Y;
  for (int K = 0; K < 64 / Shift + 1; ++K) X = Y ^ ((X >> Shift) & Mask);
  return X;
}

uint64_t UndoLeftXor(uint64_t Y, int Shift, uint64_t Mask) {
  uint64_t X = Y;
  for (int K = 0; K < 64 / Shift + 1; ++K) X = Y ^ ((X << Shift) & Mask);
  return X;
}

uint64_t Untemper(uint64_t Z) {
  Z = UndoRightXor(Z, 43, ~uint64_t{0});
  Z = UndoLeftXor(Z, 37, 0xFFF7EEE000000000ULL);
  Z = UndoLeftXor(Z, 17, 0x71D67FFFEDA60000ULL);
  return UndoRightXor(Z, 29, 0x5555555555555555ULL);
}

// The words an id's 16 bytes come from, as a generator filling bytes from
// little-endian 64-bit outputs would give them; hidden bits are zero.
constexpr uint64_t FirstHidden = uint64_t{0xF} << 52;
constexpr uint64_t SecondHidden = uint64_t{0x3} << 6;

std::vector<uint64_t> Candidates(uint64_t Word, bool First) {
  const uint64_t Hidden = First ? FirstHidden : SecondHidden;
  const int Shift = First ? 52 : 6;
  const uint64_t Count = First ? 16 : 4;
  std::vector<uint64_t> Result;
  for (uint64_t V = 0; V < Count; ++V) Result.push_back(Untemper((Word & ~Hidden) | (V << Shift)));
  return Result;
}

// True when Words (alternately first and second words of consecutive ids,
// from index 0) fit the twister's recurrence at index I for some hidden bits.
bool FitsTwister(const std::vector<uint64_t>& Words, size_t I) {
  constexpr uint64_t A = 0xB5026F5AA96619E9ULL;
  constexpr uint64_t Upper = ~uint64_t{0} << 31;
  const auto Of = [&Words](size_t J) { return Candidates(Words[J], J % 2 == 0); };
  const std::vector<uint64_t> Xi = Of(I), Xi1 = Of(I + 1), Xm = Of(I + 156), Xn = Of(I + 312);
  const std::unordered_set<uint64_t> Next(Xn.begin(), Xn.end());
  for (uint64_t X0 : Xi)
    for (uint64_t X1 : Xi1) {
      const uint64_t Y = (X0 & Upper) | (X1 & ~Upper);
      const uint64_t Twisted = (Y >> 1) ^ ((Y & 1) != 0 ? A : 0);
      for (uint64_t M : Xm)
        if (Next.count(M ^ Twisted) != 0) return true;
    }
  return false;
}

uint64_t WordOfId(const TORVString& Id, int FirstByte) {
  std::string Hex;
  for (char16_t C : Id)
    if (C != u'{' && C != u'}' && C != u'-') Hex.push_back(static_cast<char>(C));
  uint64_t Word = 0;
  for (int B = 0; B < 8; ++B)
    Word |= std::stoull(Hex.substr(static_cast<size_t>(2 * (FirstByte + B)), 2), nullptr, 16) << (8 * B);
  return Word;
}

TEST(Guid, IdsDoNotFollowASeededTwister) {
  constexpr size_t Words = 320;
  // The detector must recognise a twister stream under the id's masking.
  std::mt19937_64 Twister(20261212);
  std::vector<uint64_t> Control;
  for (size_t K = 0; K < Words; ++K) {
    const uint64_t Z = Twister();
    Control.push_back(K % 2 == 0 ? (Z & ~FirstHidden) | (uint64_t{4} << 52) : (Z & ~SecondHidden) | (uint64_t{2} << 6));
  }
  for (size_t I : {size_t{0}, size_t{1}, size_t{6}}) ASSERT_TRUE(FitsTwister(Control, I)) << "control at " << I;

  // Ids made one after another on a fresh thread, so that nothing else draws
  // from a per-thread generator in between.
  std::vector<uint64_t> FromIds;
  std::thread Maker([&FromIds] {
    while (FromIds.size() < Words) {
      const TORVString Id = GUIDAsString();
      FromIds.push_back(WordOfId(Id, 0));
      FromIds.push_back(WordOfId(Id, 8));
    }
  });
  Maker.join();
  for (size_t I : {size_t{0}, size_t{1}, size_t{6}}) EXPECT_FALSE(FitsTwister(FromIds, I)) << "ids fit at " << I;
}

}  // namespace
}  // namespace orv
