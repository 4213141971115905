// The console front-end of the host's window: each line read from
// standard input reaches the controlling thread as a posted message and
// runs there as a command on the window (or the options dialog while it is
// open); questions and the dialog are modal, so that while they wait for
// their answer line the controlling thread goes on handling the queue's
// other messages (session events, signals).
#pragma once

#include <cstdint>
#include <functional>
#include <deque>

#include "base/orvtype.h"
#include "server/orvserverdlg.h"
#include "server/orvservermain.h"
#include "server/orvservermainqueue.h"

namespace orv {

class TServerConsole {
 public:
  // Hooks itself to Form's questions, dialog and error boxes; Write shows
  // one line.
  TServerConsole(TServerMainQueue& Queue, TMainForm& Form, std::function<void(const TORVString& Line)> Write);

  // From the reader's thread: a line read, and the end of input (after
  // which commands are no longer read and every question answers No).
  void PostLine(const TORVString& Line);
  void PostEnd();
  // Lines still queued are dropped from now on (the window is going).
  void Detach() { FDetached = true; }

  // On the controlling thread.
  void HandleLine(const TORVString& Line);
  void Command(const TORVString& Line);
  // "y" or "yes" (any case) is Yes; any other line, the end of input or a
  // quit is No.
  bool Ask(const TORVString& Text);
  TServerModalResult ShowDialog(TServerDialog& Dialog);
  void ShowError(const TORVString& Msg) { FWrite(u"Error: " + Msg); }

 private:
  // The next line for the waiting question or dialog, running the queue
  // until one arrives; false at the end of input or when a quit is next.
  bool ReadModalLine(TORVString& Line);
  void DialogCommand(TServerDialog& Dialog, const TORVString& Line);
  void PrintDialog(const TServerDialog& Dialog);
  void PrintBufferSettings(const TServerDialog& Dialog);

  TServerMainQueue& FQueue;
  TMainForm& FForm;
  std::function<void(const TORVString&)> FWrite;
  bool FDetached = false;
  bool FEnded = false;
  // Lines read and not yet taken, oldest first; FInCommand while a command
  // runs, so that lines reaching it meanwhile are kept for its questions
  // or for after it.
  std::deque<TORVString> FLines;
  bool FInCommand = false;
};

}  // namespace orv
