// The task pane's models: links with their separator rule and unique
// names, details that refresh once per outermost update bracket, headers
// that hide their pane.
#include "server/orvutilcomps.h"

#include <gtest/gtest.h>

#include "base/orverror.h"

namespace orv {
namespace {

// Lists the captions in item order; a separator shows up as "-".
std::vector<TORVString> Captions(const TORVTaskLinksTaskPanel& Panel) {
  std::vector<TORVString> Result;
  for (int32_t I = 0; I < Panel.GetItems().GetCount(); ++I) Result.push_back(Panel.GetItems().GetItems(I).GetCaption());
  return Result;
}

TEST(TaskPane, SeparatorOnlyAfterALinkAndOneRefreshPerBracket) {
  TORVTaskLinksTaskPanel Panel;
  int32_t Refreshes = 0;
  Panel.SetOnRefresh([&Refreshes](TORVBaseObject*) { ++Refreshes; });
  AddTaskLink(Panel, u"Old", 0, nullptr, 0);
  ClearTaskLinks(Panel);
  // The list is empty again after the clear, so there is no link to set apart and no separator may
  // appear.
  CheckForTaskSeparator(Panel);
  EXPECT_TRUE(Captions(Panel).empty());
  // The calls above ran outside a bracket and may have refreshed already, so counting starts anew
  // here.
  Refreshes = 0;
  Panel.GetItems().BeginUpdate();
  AddTaskLink(Panel, u"Stop Server", 0, nullptr, 1);
  CheckForTaskSeparator(Panel);
  AddTaskLink(Panel, u"Remove Session", 0, nullptr, 4);
  // Changes inside the bracket are held back; the EndUpdate that follows reports all three
  // additions as one refresh.
  EXPECT_EQ(0, Refreshes);
  Panel.GetItems().EndUpdate();
  EXPECT_EQ(1, Refreshes);
  EXPECT_EQ((std::vector<TORVString>{u"Stop Server", u"-", u"Remove Session"}), Captions(Panel));
  EXPECT_TRUE(Panel.GetItems().GetItems(1).IsLine());
  EXPECT_EQ(-1, Panel.GetItems().GetItems(1).GetImageIndex());
}

TEST(TaskPane, ASecondLinkWithAUsedNameInAnotherCaseIsRefused) {
  TORVTaskLinksTaskPanel Panel;
  TORVTaskLinkItem& First = Panel.GetItems().Add();
  First.SetName(u"Stop");
  // The check for duplicates must skip the item being renamed, or this would collide with itself.
  First.SetName(u"STOP");  // its own name in another case
  TORVTaskLinkItem& Second = Panel.GetItems().Add();
  try {
    Second.SetName(u"stop");
    FAIL() << "no error";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(u"Duplicate task link item", E.Message());
  }
  // A refused name leaves the item as it was, here unnamed. Lookups ignore case as well, so "sToP"
  // finds the first link at index 0.
  EXPECT_EQ(u"", Second.GetName());
  EXPECT_EQ(0, Panel.GetItems().IndexOf(u"sToP"));
  EXPECT_EQ(nullptr, Panel.GetItems().Find(u"Start"));
}

TEST(TaskPane, ALinkClickDisablesThePaneAndTheHandlerMayClearTheLinks) {
  TORVTaskLinksTaskPanel Panel;
  int32_t Clicks = 0;
  // Starts as true so that false afterwards can only come from the handler having seen a disabled
  // pane.
  bool EnabledInside = true;
  AddTaskLink(Panel, u"Stop Server", 0, [&](TORVBaseObject*) {
    ++Clicks;
    EnabledInside = Panel.GetEnabled();
    // A second click while the handler runs does nothing.
    EXPECT_FALSE(Panel.ClickLink(0));
    // This removes the very link whose click is running. ClickLink must still return true and
    // enable the pane again.
    ClearTaskLinks(Panel);
  }, 1);
  EXPECT_TRUE(Panel.ClickLink(0));
  EXPECT_EQ(1, Clicks);
  EXPECT_FALSE(EnabledInside);
  EXPECT_TRUE(Panel.GetEnabled());
  EXPECT_EQ(0, Panel.GetItems().GetCount());
}

TEST(TaskPane, DetailsRefreshOncePerOutermostBracketAndHeadersHideTheirPane) {
  TORVDetailsTaskPanel Details;
  int32_t Refreshes = 0;
  Details.SetOnRefresh([&Refreshes](TORVBaseObject*) { ++Refreshes; });
  Details.BeginUpdate();
  Details.SetTitle(u"ORVSRVR");
  Details.BeginUpdate();
  Details.SetDescription(u"Orvenmark Server");
  Details.GetInformation().Add(u"Port: 12010");
  // Closes only the inner bracket; the outer one is still open, so no refresh may come yet.
  Details.EndUpdate();
  EXPECT_EQ(0, Refreshes);
  Details.EndUpdate();
  EXPECT_EQ(1, Refreshes);
  // With no bracket open, a single added line refreshes at once.
  Details.GetInformation().Add(u"Buffered I/O: No");
  EXPECT_EQ(2, Refreshes);

  TORVTaskHeaderPanel Header;
  TORVTaskLinksTaskPanel Links;
  Header.SetTitle(u"Tasks");
  // The header knows nothing of the links pane; hiding and showing it is left to these two
  // handlers.
  Header.SetOnCollapse([&Links](TORVBaseObject*) { Links.SetVisible(false); });
  Header.SetOnExpand([&Links](TORVBaseObject*) { Links.SetVisible(true); });
  Header.SetCollapsed(true);
  EXPECT_FALSE(Links.GetVisible());
  Header.SetCollapsed(false);
  EXPECT_TRUE(Links.GetVisible());
}

}  // namespace
}  // namespace orv
