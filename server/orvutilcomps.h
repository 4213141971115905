// The task pane of the host's window as models of state and commands: a
// collapsible group header, a pane of task links and a pane of details
// text. Nothing is drawn: a pane that would repaint calls its OnRefresh
// instead, which the front-end shows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvstrings.h"

namespace orv {

// Fired where a pane would repaint.
using TORVRefreshEvent = std::function<void(TORVBaseObject* Sender)>;

class TORVTaskHeaderPanel : public TORVBaseObject {
 public:
  const TORVString& GetTitle() const { return FTitle; }
  void SetTitle(const TORVString& Value) { FTitle = Value; }
  bool GetShowButton() const { return FShowButton; }
  void SetShowButton(bool Value) { FShowButton = Value; }
  bool GetSpecial() const { return FSpecial; }
  void SetSpecial(bool Value) { FSpecial = Value; }
  bool GetCollapsed() const { return FCollapsed; }
  // A change fires OnCollapse or OnExpand.
  void SetCollapsed(bool Value);
  void SetOnCollapse(TORVNotifyEvent Value) { FOnCollapse = std::move(Value); }
  void SetOnExpand(TORVNotifyEvent Value) { FOnExpand = std::move(Value); }
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }

 private:
  bool FShowButton = true;
  bool FSpecial = false;
  TORVString FTitle;
  bool FCollapsed = false;
  TORVNotifyEvent FOnCollapse;
  TORVNotifyEvent FOnExpand;
  bool FVisible = true;
};

class TORVTaskPanel : public TORVBaseObject {
 public:
  bool GetSpecial() const { return FSpecial; }
  void SetSpecial(bool Value) { FSpecial = Value; }
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool Value) { FVisible = Value; }
  void SetOnRefresh(TORVRefreshEvent Value) { FOnRefresh = std::move(Value); }
  virtual void Refresh(bool Invalidate);

 private:
  bool FSpecial = false;
  bool FVisible = true;
  TORVRefreshEvent FOnRefresh;
};

class TORVTaskLinkItems;

class TORVTaskLinkItem : public TORVBaseObject {
 public:
  explicit TORVTaskLinkItem(TORVTaskLinkItems* Collection) : FCollection(Collection) {}

  const TORVString& GetName() const { return FName; }
  // A name that differs, ignoring case, from the current one and that
  // another link has raises "Duplicate task link item".
  void SetName(const TORVString& Value);
  const TORVString& GetCaption() const { return FCaption; }
  void SetCaption(const TORVString& Value);
  bool GetVisible() const { return FVisible; }
  void SetVisible(bool Value);
  int32_t GetImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  const TORVString& GetHint() const { return FHint; }
  void SetHint(const TORVString& Value) { FHint = Value; }
  int32_t GetTag() const { return FTag; }
  void SetTag(int32_t Value) { FTag = Value; }
  void SetOnClick(TORVNotifyEvent Value) { FOnClick = std::move(Value); }
  bool HasOnClick() const { return static_cast<bool>(FOnClick); }
  void Click();
  // A separator row.
  bool IsLine() const { return FCaption == u"-"; }

 private:
  void Changed();

  TORVTaskLinkItems* FCollection;
  TORVString FName;
  TORVString FCaption;
  bool FVisible = true;
  int32_t FImageIndex = -1;
  TORVString FHint;
  TORVNotifyEvent FOnClick;
  int32_t FTag = 0;
};

class TORVTaskLinksTaskPanel;

// The links of one pane, owned, in order. A change refreshes the owning
// pane once, or once at the end of the outermost update bracket.
class TORVTaskLinkItems : public TORVBaseObject {
 public:
  explicit TORVTaskLinkItems(TORVTaskLinksTaskPanel* Owner) : FOwner(Owner) {}

  TORVTaskLinkItem& Add();
  TORVTaskLinkItem& Insert(int32_t Index);
  void Delete(int32_t Index);
  void Clear();
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  // Index must lie in 0 .. Count - 1 (std::out_of_range otherwise).
  TORVTaskLinkItem& GetItems(int32_t Index) const;
  // Ignoring case; -1 when absent.
  int32_t IndexOf(const TORVString& Name) const;
  TORVTaskLinkItem* Find(const TORVString& Name) const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  void Update();

 private:
  TORVTaskLinksTaskPanel* FOwner;
  std::vector<std::unique_ptr<TORVTaskLinkItem>> FItems;
  int32_t FUpdateCount = 0;
  bool FChanged = false;
};

class TORVTaskLinksTaskPanel : public TORVTaskPanel {
 public:
  TORVTaskLinksTaskPanel() : FItems(this) {}

  TORVTaskLinkItems& GetItems() { return FItems; }
  const TORVTaskLinkItems& GetItems() const { return FItems; }
  // False while a link's handler runs: clicks do nothing meanwhile.
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  // A click on the link at Index (a separator does nothing): the pane is
  // disabled while its handler runs, and enabled again after it, also
  // when it raises. Whether the handler ran.
  bool ClickLink(int32_t Index);
  // Links added since the last ClearTaskLinks (kept per pane: the host has
  // one links pane).
  int32_t GetLinksAdded() const { return FLinksAdded; }
  void SetLinksAdded(int32_t Value) { FLinksAdded = Value; }

 private:
  TORVTaskLinkItems FItems;
  bool FEnabled = true;
  int32_t FLinksAdded = 0;
};

class TORVDetailsTaskPanel;

// Information lines that tell their pane of every change.
class TORVDetailsInformation : public TORVStringsList {
 public:
  explicit TORVDetailsInformation(TORVDetailsTaskPanel* Owner) : FOwner(Owner) {}

 protected:
  void StringsModified() override;

 private:
  TORVDetailsTaskPanel* FOwner;
};

class TORVDetailsTaskPanel : public TORVTaskPanel {
 public:
  TORVDetailsTaskPanel() : FInformation(this) {}

  const TORVString& GetTitle() const { return FTitle; }
  void SetTitle(const TORVString& Value);
  const TORVString& GetDescription() const { return FDescription; }
  void SetDescription(const TORVString& Value);
  TORVStringsList& GetInformation() { return FInformation; }
  const TORVStringsList& GetInformation() const { return FInformation; }
  void BeginUpdate() { ++FUpdateCount; }
  // Refreshes once when the outermost bracket ends after a change.
  void EndUpdate();
  // Inside a bracket only noted; otherwise Refresh(True).
  virtual void Changed();

 private:
  int32_t FUpdateCount = 0;
  bool FChanged = false;
  TORVString FTitle;
  TORVString FDescription;
  TORVDetailsInformation FInformation;
};

// The unit's operations on a links pane.
void ClearTaskLinks(TORVTaskLinksTaskPanel& Panel);
void AddTaskLink(TORVTaskLinksTaskPanel& Panel, const TORVString& Caption, int32_t Tag, TORVNotifyEvent OnClick,
                 int32_t ImageIndex);
// Adds a separator when a link was added since the last clearing.
void CheckForTaskSeparator(TORVTaskLinksTaskPanel& Panel);

}  // namespace orv
