/*
 * Keeps the state of the task pane's parts and reports changes to it. A link's setter calls
 * Changed, which goes through the collection's Update to the owning pane's Refresh and from there
 * to the OnRefresh handler; the details pane takes the same path from its own Changed. BeginUpdate
 * and EndUpdate must be paired: while the count is above 0 a change is just remembered in
 * FChanged.
 */
#include "server/orvutilcomps.h"

#include <stdexcept>

#include "base/orverror.h"
#include "server/orvcompmsgs.h"

namespace orv {

void TORVTaskHeaderPanel::SetCollapsed(bool Value) {
  if (FCollapsed == Value) return;
  // Stored before the handler is called, so that the handler reads the new state.
  FCollapsed = Value;
  if (FCollapsed) {
    if (FOnCollapse) FOnCollapse(this);
  } else if (FOnExpand) {
    FOnExpand(this);
  }
}

void TORVTaskPanel::Refresh(bool Invalidate) {
  if (Invalidate && FOnRefresh) FOnRefresh(this);
}

void TORVTaskLinkItem::SetName(const TORVString& Value) {
  // A link may take its own name again in other letter case: "open" can become "Open" although
  // IndexOf finds the link itself.
  if (!SameString(Value, FName) && FCollection->IndexOf(Value) >= 0)
    throw EORVBaseException(ORV_DUPLICATE_TASK_LINK_MSG);
  FName = Value;
}

void TORVTaskLinkItem::SetCaption(const TORVString& Value) {
  if (FCaption == Value) return;
  FCaption = Value;
  Changed();
}

void TORVTaskLinkItem::SetVisible(bool Value) {
  if (FVisible == Value) return;
  FVisible = Value;
  Changed();
}

void TORVTaskLinkItem::SetImageIndex(int32_t Value) {
  if (FImageIndex == Value) return;
  FImageIndex = Value;
  Changed();
}

void TORVTaskLinkItem::Click() {
  // The handler may clear the links, this one with them.
  const TORVNotifyEvent Handler = FOnClick;
  if (Handler) Handler(this);
}

void TORVTaskLinkItem::Changed() { FCollection->Update(); }

TORVTaskLinkItem& TORVTaskLinkItems::Add() { return Insert(GetCount()); }

TORVTaskLinkItem& TORVTaskLinkItems::Insert(int32_t Index) {
  if (Index < 0 || Index > GetCount()) throw std::out_of_range("task link index");
  auto Item = std::make_unique<TORVTaskLinkItem>(this);
  TORVTaskLinkItem& Added = *Item;
  // The vector holds pointers, so the reference returned stays good when later inserts move the
  // vector's storage. It ends when Delete or Clear removes the link.
  FItems.insert(FItems.begin() + Index, std::move(Item));
  Update();
  return Added;
}

void TORVTaskLinkItems::Delete(int32_t Index) {
  if (Index < 0 || Index >= GetCount()) throw std::out_of_range("task link index");
  FItems.erase(FItems.begin() + Index);
  Update();
}

void TORVTaskLinkItems::Clear() {
  if (FItems.empty()) return;
  FItems.clear();
  Update();
}

TORVTaskLinkItem& TORVTaskLinkItems::GetItems(int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw std::out_of_range("task link index");
  return *FItems[static_cast<size_t>(Index)];
}

int32_t TORVTaskLinkItems::IndexOf(const TORVString& Name) const {
  for (int32_t I = 0; I < GetCount(); ++I)
    if (SameString(FItems[static_cast<size_t>(I)]->GetName(), Name)) return I;
  return -1;
}

TORVTaskLinkItem* TORVTaskLinkItems::Find(const TORVString& Name) const {
  const int32_t Index = IndexOf(Name);
  return Index < 0 ? nullptr : FItems[static_cast<size_t>(Index)].get();
}

void TORVTaskLinkItems::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && FChanged) Update();
}

void TORVTaskLinkItems::Update() {
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  // Cleared before the refresh, so that an empty update bracket inside the handler does not
  // refresh a second time.
  FChanged = false;
  FOwner->Refresh(true);
}

bool TORVTaskLinksTaskPanel::ClickLink(int32_t Index) {
  if (!FEnabled || Index < 0 || Index >= FItems.GetCount()) return false;
  TORVTaskLinkItem& Item = FItems.GetItems(Index);
  if (Item.IsLine()) return false;
  FEnabled = false;
  const TORVScopeExit Enable([this] { FEnabled = true; });
  // Item is not touched after this call, since its handler may have removed it.
  Item.Click();
  return true;
}

void TORVDetailsInformation::StringsModified() { FOwner->Changed(); }

void TORVDetailsTaskPanel::SetTitle(const TORVString& Value) {
  FTitle = Value;
  Changed();
}

void TORVDetailsTaskPanel::SetDescription(const TORVString& Value) {
  FDescription = Value;
  Changed();
}

void TORVDetailsTaskPanel::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && FChanged) {
    // Reset first for the same reason as in TORVTaskLinkItems::Update.
    FChanged = false;
    Refresh(true);
  }
}

void TORVDetailsTaskPanel::Changed() {
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  Refresh(true);
}

void ClearTaskLinks(TORVTaskLinksTaskPanel& Panel) {
  Panel.SetLinksAdded(0);
  Panel.GetItems().Clear();
}

void AddTaskLink(TORVTaskLinksTaskPanel& Panel, const TORVString& Caption, int32_t Tag, TORVNotifyEvent OnClick,
                 int32_t ImageIndex) {
  TORVTaskLinkItems& Items = Panel.GetItems();
  Items.BeginUpdate();
  // Add, SetCaption and SetImageIndex would each refresh the pane; the bracket makes that one
  // refresh, when this scope ends. By then the link is complete and LinksAdded counts it.
  const TORVScopeExit End([&Items] { Items.EndUpdate(); });
  TORVTaskLinkItem& Item = Items.Add();
  Item.SetCaption(Caption);
  Item.SetTag(Tag);
  Item.SetOnClick(std::move(OnClick));
  Item.SetImageIndex(ImageIndex);
  Panel.SetLinksAdded(Panel.GetLinksAdded() + 1);
}

void CheckForTaskSeparator(TORVTaskLinksTaskPanel& Panel) {
  // The caption "-" is what makes IsLine true. The separator goes through AddTaskLink and so
  // raises LinksAdded as well.
  if (Panel.GetLinksAdded() > 0) AddTaskLink(Panel, u"-", 0, nullptr, -1);
}

}  // namespace orv
