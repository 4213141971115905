/*
 * Turns typed lines into actions on the main window and the options dialog, and writes the results
 * back as text. PostLine and PostEnd hand input to the queue; HandleLine then stores each line in
 * FLines and runs the stored lines one at a time through Command. A command may open a question or
 * the dialog, which take their lines from the same FLines through ReadModalLine and keep the queue
 * running meanwhile. FInCommand stops such a nested HandleLine call from starting a second
 * command.
 */
#include "server/orvserverconsole.h"

#include <exception>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvcommon.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"

namespace orv {

namespace {

// The first word of Text, removed from it with the blanks after it.
TORVString NextWord(TORVString& Text) {
  // Leading blanks are skipped, but just one blank after the word is removed: "NameEdit  A" gives
  // NameEdit and leaves " A", so a value keeps its own blanks. Text of blanks alone gives an empty
  // word and becomes empty.
  size_t Start = 0;
  while (Start < Text.size() && Text[Start] == u' ') ++Start;
  size_t End = Text.find(u' ', Start);
  if (End == TORVString::npos) End = Text.size();
  TORVString Word = Text.substr(Start, End - Start);
  Text.erase(0, End < Text.size() ? End + 1 : End);
  return Word;
}

TORVString ErrorText(const std::exception& E) { return Utf8ToString(E.what()); }

bool ReadNumber(const TORVString& Text, int32_t& Value) {
  // Nine digits at most, so the largest result, 999999999, fits in int32_t. Signs and blanks are
  // refused. After a failure Value may hold part of the number (12 for "12x"), so use it only on
  // true.
  if (Text.empty() || Text.size() > 9) return false;
  Value = 0;
  for (char16_t C : Text) {
    if (C < u'0' || C > u'9') return false;
    Value = Value * 10 + (C - u'0');
  }
  return true;
}

// The link each task command clicks.
struct TTaskCommand {
  const char16_t* Command;
  const char16_t* Caption;
};
constexpr TTaskCommand TaskCommands[] = {{u"start", u"Start Server"},
                                         {u"stop", u"Stop Server"},
                                         {u"options", u"Edit Server Options"},
                                         {u"disconnect", u"Disconnect Session"},
                                         {u"remove", u"Remove Session"}};

}  // namespace

TServerConsole::TServerConsole(TServerMainQueue& Queue, TMainForm& Form,
                               std::function<void(const TORVString& Line)> Write)
    : FQueue(Queue), FForm(Form), FWrite(std::move(Write)) {
  // The callbacks hold this, so the console must stay alive as long as Form can call them.
  FForm.SetOnAsk([this](const TORVString& Text) { return Ask(Text); });
  FForm.SetOnShowDialog([this](TServerDialog& Dialog) { return ShowDialog(Dialog); });
  FForm.SetOnError([this](const TORVString& Msg) { ShowError(Msg); });
}

void TServerConsole::PostLine(const TORVString& Line) {
  // The lambda keeps its own copy of Line, as it may run after PostLine has returned; FLines
  // itself is touched only when the queue runs it.
  FQueue.Post([this, Line] { HandleLine(Line); });
}

void TServerConsole::PostEnd() {
  FQueue.Post([this] { FEnded = true; });
}

void TServerConsole::HandleLine(const TORVString& Line) {
  if (FDetached) return;
  FLines.push_back(Line);
  // A line that arrives while a command runs (its question or dialog takes
  // lines itself) waits for the command to end.
  if (FInCommand) return;
  while (!FLines.empty() && !FDetached) {
    const TORVString Next = FLines.front();
    FLines.pop_front();
    FInCommand = true;
    // Scoped to one pass of the loop, so the flag is cleared after each command, even if an
    // exception leaves Command. Left set, it would keep all later lines waiting.
    const TORVScopeExit Done([this] { FInCommand = false; });
    Command(Next);
  }
}

// Stored lines are taken before FEnded is looked at, so lines handled before the end of input
// still serve as answers. A message run by RunOne need not bring a line, hence the loop.
bool TServerConsole::ReadModalLine(TORVString& Line) {
  for (;;) {
    if (FDetached) return false;
    if (!FLines.empty()) {
      Line = FLines.front();
      FLines.pop_front();
      return true;
    }
    if (FEnded || !FQueue.RunOne()) return false;
  }
}

bool TServerConsole::Ask(const TORVString& Text) {
  FWrite(Text + u" (y/n)");
  TORVString Answer;
  // The line is used up whatever it says: "stop" typed here counts as No and is not run as a
  // command later.
  if (!ReadModalLine(Answer)) return false;
  Answer = TrimString(Answer);
  return SameString(Answer, u"y") || SameString(Answer, u"yes");
}

void TServerConsole::Command(const TORVString& Line) {
  TORVString Rest = Line;
  const TORVString Word = NextWord(Rest);
  const TORVString Argument = TrimString(Rest);
  if (Word.empty()) return;
  // An exception becomes an error line and goes no further, so HandleLine can continue with the
  // next line.
  try {
    for (const TTaskCommand& Task : TaskCommands) {
      if (!SameString(Word, Task.Command)) continue;
      if (!FForm.ClickTaskLink(Task.Caption))
        ShowError(TORVString(u"The task link \"") + Task.Caption + u"\" is not shown");
      return;
    }
    if (SameString(Word, u"show")) {
      FForm.RestoreItemClick();
    } else if (SameString(Word, u"hide")) {
      FForm.Close();
    } else if (SameString(Word, u"close")) {
      FForm.CloseItemClick();
    } else if (SameString(Word, u"sessions")) {
      for (const TORVString& Text : FForm.RenderSessions()) FWrite(Text);
    } else if (SameString(Word, u"select")) {
      int32_t ID = 0;
      if (!ReadNumber(Argument, ID) || !FForm.SelectSession(ID)) ShowError(u"There is no session " + Argument);
    } else if (SameString(Word, u"collapse") || SameString(Word, u"expand")) {
      TORVTaskHeaderPanel* Header = FForm.FindHeader(Argument);
      if (Header == nullptr)
        ShowError(u"There is no header \"" + Argument + u"\"");
      else
        Header->SetCollapsed(SameString(Word, u"collapse"));
    } else {
      ShowError(u"Unknown command \"" + Word + u"\"");
    }
  } catch (const std::exception& E) {
    ShowError(ErrorText(E));
  }
}

TServerModalResult TServerConsole::ShowDialog(TServerDialog& Dialog) {
  Dialog.SetOnAsk([this](const TORVString& Text) { return Ask(Text); });
  Dialog.SetOnError([this](const TORVString& Page, const TORVString& Control, const TORVString& Msg) {
    ShowError(Page + u": " + Control + u": " + Msg);
  });
  PrintDialog(Dialog);
  // A refused OK leaves mrNone and the loop asks for another line; a command that throws is
  // reported with the dialog still open.
  while (Dialog.GetModalResult() == mrNone) {
    TORVString Line;
    if (!ReadModalLine(Line)) {
      // No further line can come, so the dialog is cancelled, and the break ends the wait whatever
      // CloseModal answers.
      Dialog.CloseModal(mrCancel);
      break;
    }
    try {
      DialogCommand(Dialog, Line);
    } catch (const std::exception& E) {
      ShowError(ErrorText(E));
    }
  }
  return Dialog.GetModalResult();
}

void TServerConsole::DialogCommand(TServerDialog& Dialog, const TORVString& Line) {
  TORVString Rest = Line;
  const TORVString Word = NextWord(Rest);
  if (Word.empty()) return;
  if (SameString(Word, u"ok")) {
    Dialog.OKButton.GetEnabled() ? (void)Dialog.CloseModal(mrOk) : ShowError(u"The OK button is disabled");
    return;
  }
  if (SameString(Word, u"cancel")) {
    Dialog.CloseModal(mrCancel);
    return;
  }
  if (SameString(Word, u"show")) {
    PrintDialog(Dialog);
    return;
  }
  if (SameString(Word, u"buffer")) {
    const TORVString Action = NextWord(Rest);
    if (SameString(Action, u"select")) {
      int32_t Number = 0;
      const TORVString Argument = TrimString(Rest);
      // The user counts entries from 1, the dialog from 0: with two entries, 2 selects index 1,
      // while 0 and 3 are refused. BufferSettingsListViewSelectItem checks no range, so it is done
      // here.
      if (!ReadNumber(Argument, Number) || Number < 1 ||
          Number > static_cast<int32_t>(Dialog.GetBufferSettings().size())) {
        ShowError(u"There is no buffer settings entry " + Argument);
        return;
      }
      Dialog.BufferSettingsListViewSelectItem(Number - 1);
    } else {
      TServerDialogControl* Button = nullptr;
      if (SameString(Action, u"add")) Button = &Dialog.AddBufferSettingsButton;
      if (SameString(Action, u"alter")) Button = &Dialog.AlterBufferSettingsButton;
      if (SameString(Action, u"delete")) Button = &Dialog.DeleteBufferSettingsButton;
      if (SameString(Action, u"up")) Button = &Dialog.MoveBufferSettingsUpButton;
      if (SameString(Action, u"down")) Button = &Dialog.MoveBufferSettingsDownButton;
      if (Button == nullptr) {
        ShowError(u"Unknown buffer command \"" + Action + u"\"");
        return;
      }
      // The enabled state carries conditions such as a selected row or a filled pattern, so it is
      // tested before the click.
      if (!Button->GetEnabled()) {
        ShowError(u"The button " + Button->GetName() + u" is disabled");
        return;
      }
      Button->Click();
    }
    PrintBufferSettings(Dialog);
    return;
  }
  const bool Set = SameString(Word, u"set");
  const bool Check = SameString(Word, u"check");
  const bool Uncheck = SameString(Word, u"uncheck");
  const bool Choose = SameString(Word, u"choose");
  if (!Set && !Check && !Uncheck && !Choose) {
    ShowError(u"Unknown command \"" + Word + u"\"");
    return;
  }
  const TORVString Name = NextWord(Rest);
  TServerDialogControl* Control = Dialog.FindControl(Name);
  // Each verb fits one kind of control, except that set also takes a memo. An unknown name gets
  // the same error as a wrong kind.
  const TServerDialogControlKind Wanted = Set ? dckEdit : (Choose ? dckRadioButton : dckCheckBox);
  const bool KindFits = Control != nullptr && (Control->GetKind() == Wanted || (Set && Control->GetKind() == dckMemo));
  if (!KindFits) {
    ShowError(u"There is no control \"" + Name + u"\" to " + Word);
    return;
  }
  if (!Control->GetEnabled() || Control->GetReadOnly()) {
    ShowError(u"The control " + Control->GetName() + u" cannot be changed");
    return;
  }
  if (Set) {
    // Rest is not trimmed, so blanks belong to the value and an empty Rest clears the text. In a
    // memo the two typed characters \n become a line break.
    Control->SetText(Control->GetKind() == dckMemo ? ReplaceString(Rest, u"\\n", u"\r\n", false) : Rest);
  } else if (Choose) {
    // The whole group is cleared before the chosen button is checked, leaving one checked. Click
    // comes last because a handler such as OnDiskRadioButtonClick reads the checked state.
    for (TServerDialogControl* Other : Dialog.GetControls())
      if (Other->GetKind() == dckRadioButton && Other->GetGroup() == Control->GetGroup()) Other->SetChecked(false);
    Control->SetChecked(true);
    Control->Click();
  } else {
    Control->SetChecked(Check);
  }
}

void TServerConsole::PrintDialog(const TServerDialog& Dialog) {
  FWrite(Dialog.GetCaption());
  for (const TORVString& Page : TServerDialog::GetPages()) {
    FWrite(u"[" + Page + u"]");
    for (const TServerDialogControl* Control : Dialog.GetControls()) {
      if (Control->GetPage() != Page) continue;
      TORVString Value;
      switch (Control->GetKind()) {
        case dckEdit:
          Value = Control->GetPassword() ? TORVString(Control->GetText().size(), u'*') : Control->GetText();
          break;
        case dckMemo:
          // Reverses what set does for a memo, so that the text stays on one output line.
          Value = ReplaceString(Control->GetText(), u"\r\n", u"\\n", false);
          break;
        case dckCheckBox:
          Value = Control->GetChecked() ? u"[x]" : u"[ ]";
          break;
        case dckRadioButton:
          Value = Control->GetChecked() ? u"(*)" : u"( )";
          break;
        case dckButton:
          Value = Control->GetEnabled() ? u"enabled" : u"disabled";
          break;
      }
      TORVString Text = u"  " + Control->GetName() + u" (" + Control->GetCaption() + u"): " + Value;
      // Disabled and read-only controls get the same mark because DialogCommand refuses to change
      // either; buttons already show their state as the value.
      if (Control->GetKind() != dckButton && (!Control->GetEnabled() || Control->GetReadOnly())) Text += u" (read-only)";
      FWrite(Text);
    }
    if (Page == u"Buffering") PrintBufferSettings(Dialog);
  }
}

void TServerConsole::PrintBufferSettings(const TServerDialog& Dialog) {
  FWrite(u"  BufferSettingsListView (File Pattern | Block Size | Max Memory | Flush Age | To Disk):");
  const auto& Items = Dialog.GetBufferSettings();
  for (size_t I = 0; I < Items.size(); ++I) {
    // Both prefixes are four characters wide to keep rows aligned, and the number is the one
    // "buffer select" expects.
    TORVString Text = (static_cast<int32_t>(I) == Dialog.GetBufferSettingsSelected() ? u"  * " : u"    ") +
                      IntToString(static_cast<int32_t>(I + 1)) + u". " + Items[I].Caption;
    for (const TORVString& SubItem : Items[I].SubItems) Text += u" | " + SubItem;
    FWrite(Text);
  }
}

}  // namespace orv
