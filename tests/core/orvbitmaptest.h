// Helpers the bitmap tests share: reading the members of dense and sparse
// bitmaps, the corrupt-stream check that every refused load is held to, an
// object that counts its live instances to see which ones a sparse bitmap
// frees, and a sparse bitmap's round trip through a stream.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "base/orverror.h"
#include "core/orvbitmap.h"
#include "core/orvstream.h"

namespace orv::test {

inline constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

inline std::vector<int32_t> Members(const TORVBitmap& Bitmap) {
  std::vector<int32_t> Result;
  for (int32_t Bit = 1; Bit <= Bitmap.GetBitCount(); ++Bit) {
    if (Bitmap.BitSet(Bit)) Result.push_back(Bit);
  }
  return Result;
}

inline std::vector<int32_t> Members(const TORVSparseBitmap& Bitmap) {
  std::vector<int32_t> Result;
  for (int64_t Number = Bitmap.GetRootNode().FirstSet(1); Number != 0 && Number <= Bitmap.MaxNumber();
       Number = Number < Bitmap.MaxNumber() ? Bitmap.GetRootNode().FirstSet(Number + 1) : 0) {
    Result.push_back(static_cast<int32_t>(Number));
  }
  return Result;
}

inline void ExpectCorrupt(const std::function<void()>& Action, const char* What) {
  try {
    Action();
    ADD_FAILURE() << "no error for " << What;
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), 601) << What;
    EXPECT_EQ(E.ErrorMsg().rfind(u"The bitmap stream is corrupt (", 0), 0u) << What;
  }
}

// An object that counts how many of its kind are alive, to see which ones a
// bitmap frees.
class TrackedObject : public TORVBaseObject {
 public:
  explicit TrackedObject(int* Alive) : FAlive(Alive) { ++*FAlive; }
  ~TrackedObject() override { --*FAlive; }

 private:
  int* FAlive;
};

inline std::unique_ptr<TORVSparseBitmap> SavedAndLoaded(const TORVSparseBitmap& Source, TORVSparseBitmap* Target = nullptr) {
  TORVMemoryStream Stream(1);
  Source.Save(Stream);
  Stream.SetPosition(0);
  auto Result = std::make_unique<TORVSparseBitmap>(true, false, 0);
  (Target != nullptr ? *Target : *Result).Load(Stream);
  EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
  return Result;
}

}  // namespace orv::test
