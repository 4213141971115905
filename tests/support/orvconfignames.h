// The names of a list of configuration objects in list order: one helper for
// every test file, so that the files that use it declare no helper of that
// name of their own and may share a unity batch.
#pragma once

#include <vector>

#include "base/orvtype.h"
#include "catalog/orvconfigobject.h"

namespace orv::test {

inline std::vector<TORVString> ObjectNames(const TORVConfigObjects& List) {
  std::vector<TORVString> Result;
  for (int32_t Index = 0; Index < List.GetCount(); ++Index) Result.push_back(List.GetObjects(Index)->GetName());
  return Result;
}

}  // namespace orv::test
