/*
 * Implements the owning parameter list: creation, deep copying and lookup by index or name. Each
 * parameter is a separate heap object, so references handed out survive later additions and end
 * only when the list is cleared, reassigned or destroyed.
 */
#include "server/orvparams.h"

#include <stdexcept>

#include "base/orverror.h"
#include "core/orvstrings.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"

namespace orv {

TParam& TParams::GetItems(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw std::out_of_range("TParams::GetItems");
  return *FItems[static_cast<std::size_t>(Index)];
}

TParam& TParams::CreateParam(TFieldType FldType, const TORVString& ParamName, TParamType ParamType) {
  auto Param = std::make_unique<TParam>(this, ParamType);
  Param->SetName(ParamName);
  Param->SetDataType(FldType);
  FItems.push_back(std::move(Param));
  return *FItems.back();
}

void TParams::Assign(const TParams& Source) {
  // Without this test, clearing the list would destroy the very source being copied.
  if (&Source == this) return;
  FItems.clear();
  for (const auto& Item : Source.FItems) {
    TParam& Param = CreateParam(Item->GetDataType(), Item->GetName(), Item->GetParamType());
    Param.SetSize(Item->GetSize());
    Param.SetValue(Item->GetValue());
    // Must follow SetValue, which sets the bound mark to true whatever the source had.
    Param.SetBound(Item->GetBound());
  }
}

TParam* TParams::FindParam(const TORVString& Value) const {
  // A linear search, so among duplicate names the earliest added wins.
  for (const auto& Item : FItems)
    if (SameString(Item->GetName(), Value)) return Item.get();
  return nullptr;
}

TParam& TParams::ParamByName(const TORVString& Value) const {
  TParam* Result = FindParam(Value);
  if (Result == nullptr) DatabaseError(FormatString(ORV_PARAM_NOT_FOUND_MSG, {Value}));
  return *Result;
}

}  // namespace orv
