/*
 * Runs a database server under a form that prints its state as text lines, and installs or removes
 * that server as a systemd unit. Starting the service posts work to a shared queue, where the form
 * takes the server, hooks its events and starts it. Session events are queued with a copy of the
 * session's details and later change the form's counters, list items, selection and links. Closing
 * the form or stopping the service only posts a quit; the server is stopped when the form is
 * destroyed, which drains the queue, gives the sessions back and unhooks the events.
 */
#include "server/orvservermain.h"

#include <exception>

#include "base/orverror.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "core/orvversion.h"
#include "platform/orvplatformfile.h"
#include "platform/orvplatformservice.h"

namespace orv {

namespace {

bool IsAsciiLetter(char16_t C) { return (C >= u'a' && C <= u'z') || (C >= u'A' && C <= u'Z'); }

// A word of a unit's command line or environment line in double quotes:
// the quote and backslash escaped, "%" doubled (a specifier otherwise)
// and, where variables expand, "$" doubled. The manager expands variables
// in a command's arguments but takes the program's path as it stands.
TORVString UnitQuoted(const TORVString& Text, bool ExpandsVariables) {
  // With expansion on, the text a"b$5% comes out as "a\"b$$5%%", outer quotes included. Line
  // breaks become blanks because a raw one would end the unit's line in the middle of the value.
  TORVString Result = u"\"";
  for (char16_t C : Text) {
    if (C == u'"' || C == u'\\') Result += u'\\';
    if (C == u'%') Result += u'%';
    if (C == u'$' && ExpandsVariables) Result += u'$';
    if (C == u'\r' || C == u'\n') C = u' ';
    Result += C;
  }
  return Result + u"\"";
}

// A unit's single-line value: line breaks become blanks, "%" is doubled.
TORVString UnitLine(const TORVString& Text) {
  TORVString Result;
  for (char16_t C : Text) {
    if (C == u'%') Result += u'%';
    Result += (C == u'\r' || C == u'\n') ? u' ' : C;
  }
  return Result;
}

// Only the engine's own exceptions carry a message in the form used here; the pointer cast gives
// null for any other type, and the fixed text stands in for it.
TORVString MessageText(const std::exception& E) {
  const auto* Engine = dynamic_cast<const EORVBaseException*>(&E);
  return Engine != nullptr ? Engine->Message() : TORVString(u"Unknown error");
}

}  // namespace

// Makes a name fit for a unit file by replacing characters one for one, so the length stays the
// same and an empty name stays empty. The first character must be a letter: "9my srv-1" becomes
// "_my_srv_1", where the leading 9, the blank and the hyphen are each replaced.
// TellOfInstalledUnit relies on the same mapping to find the unit of an old name.
TORVString ValidServiceName(const TORVString& Name) {
  TORVString Result = Name;
  for (size_t I = 0; I < Result.size(); ++I) {
    const char16_t C = Result[I];
    const bool Valid = I == 0 ? IsAsciiLetter(C) : (IsAsciiLetter(C) || (C >= u'0' && C <= u'9') || C == u'_');
    if (!Valid) Result[I] = u'_';
  }
  return Result;
}

// Must run before the other methods that read FServer or FName, which use them without a check.
// The unit and its file go by the converted FName, while messages and the unit's environment carry
// the server's name as it is.
void TServerService::Initialize(TServer* AServer) {
  FServer = AServer;
  FAllowStop = true;
  FAllowPause = false;
  FInteractive = false;
  FDisplayName = FServer->GetDescription();
  FName = ValidServiceName(FServer->GetName());
}

// The form's pointer is read here and copied into the posted work, so setting another form later
// does not affect a start already queued. This object is captured by address and has to live until
// the queue has run the work.
void TServerService::ServiceStart() {
  TMainForm* Form = FMainForm;
  FQueue.Post([Form, this] {
    if (Form != nullptr) Form->DSInitialize(this);
  });
}

// Ends the queue and nothing more. Stopping the server is left to the form's destruction, which
// calls FormDestroy.
void TServerService::ServiceStop() { FQueue.PostQuit(0); }

// Builds the whole unit from the current server and display name. A server named Main gets the
// argument "/name=Main" after the program's path; one without a name of its own gets the path
// alone. The path and the environment words are quoted without doubling "$", the argument with it.
TORVString TServerService::GetUnitText() const {
  TORVString ExecStart = UnitQuoted(FServer->GetModuleFileName(), false);
  if (FServer->GetNamedServer()) ExecStart += u" " + UnitQuoted(u"/name=" + FServer->GetName(), true);
  return u"[Unit]\n"
         u"Description=" +
         UnitLine(FDisplayName) +
         u"\n\n"
         u"[Service]\n"
         u"Type=simple\n"
         u"ExecStart=" +
         ExecStart + u"\nEnvironment=" + UnitQuoted(TORVString(ServiceNameVariable) + u"=" + FServer->GetName(), false) +
         u" " + UnitQuoted(TORVString(ServiceDisplayNameVariable) + u"=" + FDisplayName, false) +
         u"\n"
         // A crash or a failed start is tried again; a stop asked for is not.
         u"Restart=on-failure\n"
         // Covers the server's own bounded stop with room to spare, so that
         // the manager never kills a stop in progress.
         u"TimeoutStopSec=" +
         IntToString(ServiceStopTimeoutSeconds) +
         u"\n\n"
         u"[Install]\n"
         u"WantedBy=multi-user.target\n";
}

// Returns quietly on status 0 and throws otherwise, so that callers can list their steps in order
// and a failure skips the rest. With the arguments enable and Main.service, status 1 and the
// output "denied", the text after the Failure prefix is ": systemctl enable Main.service failed
// with status 1: denied". A negative status is left out of the text, as is empty output.
void TServerService::Systemctl(const std::vector<TORVString>& Args, const TORVString& Failure) const {
  TORVString Output;
  const int32_t Status = PlatformRunProgram(u"systemctl", Args, Output);
  if (Status == 0) return;
  TORVString Command = u"systemctl";
  for (const TORVString& Arg : Args) Command += u" " + Arg;
  throw EORVBaseException(Failure + u": " + Command + u" failed" +
                          (Status > 0 ? u" with status " + IntToString(Status) : TORVString()) +
                          (Output.empty() ? TORVString() : u": " + Output));
}

void TServerService::Say(const TORVString& Line) const {
  if (FOnMessage) FOnMessage(Line);
}

// Writes the unit file first and only then turns to the manager, since both later commands work on
// that file. Without a running systemd the written file still counts as success, and the remaining
// commands are handed to the user as a message.
void TServerService::ServiceAfterInstall() {
  try {
    TORVServiceUnitStore(FUnitFolder.empty() ? TORVServiceUnitStore::DefaultFolder() : FUnitFolder)
        .Write(FName, GetUnitText());
  } catch (const std::exception&) {
    throw EORVBaseException(u"Error installing service " + FServer->GetName() + u": error updating registry");
  }
  const TORVString Unit = FName + u".service";
  // A unit the manager has not read, or that no target wants, never
  // starts at boot.
  if (!PlatformSystemdRunning()) {
    Say(u"The service unit " + Unit + u" is written, but systemd does not run here: where it does, run "
        u"\"systemctl daemon-reload\" and \"systemctl enable " + Unit + u"\" to start the server at boot.");
    return;
  }
  const TORVString Failure = u"Error installing service " + FServer->GetName();
  // The reload comes before enabling, so that the manager knows the unit just written and not an
  // older one of the same name.
  Systemctl({u"daemon-reload"}, Failure);
  Systemctl({u"enable", Unit}, Failure);
  Say(u"The service " + Unit + u" is installed and enabled; \"systemctl start " + Unit + u"\" starts it now.");
}

// A failing step throws and ends the removal there. In particular, a failed stop or disable leaves
// the unit file in place, so the uninstall can be run again.
void TServerService::ServiceUninstall() {
  const TORVString Unit = FName + u".service";
  const TORVString Failure = u"Error uninstalling service " + FServer->GetName();
  const bool Systemd = PlatformSystemdRunning();
  // Stopped and disabled first, so that no running server is left without
  // its unit and no link into a target points at a removed file.
  if (Systemd) {
    Systemctl({u"stop", Unit}, Failure);
    Systemctl({u"disable", Unit}, Failure);
  }
  try {
    TORVServiceUnitStore(FUnitFolder.empty() ? TORVServiceUnitStore::DefaultFolder() : FUnitFolder).Remove(FName);
  } catch (const std::exception& E) {
    throw EORVBaseException(Failure + u": " + MessageText(E));
  }
  // Makes the manager drop its loaded copy of the unit, which it would otherwise keep after the
  // file is gone.
  if (Systemd) Systemctl({u"daemon-reload"}, Failure);
}

TMainForm::TMainForm(TServerMainQueue& Queue) : FQueue(Queue) {
  FCaption = VersionInfo().GetProductName();
  ServerTaskHeaderPanel.SetTitle(u"Tasks");
  ServerTaskHeaderPanel.SetSpecial(true);
  ServerDetailsHeaderPanel.SetTitle(u"Server Details");
  SessionDetailsHeaderPanel.SetTitle(u"Session Details");
  SessionDetailsHeaderPanel.SetVisible(false);
  SessionDetailsPanel.SetVisible(false);
  // Ties a header to its pane, so that collapsing hides the pane and expanding shows it. The
  // callbacks hold the pane by reference, which works because headers and panes are members of the
  // same form.
  const auto Hook = [](TORVTaskHeaderPanel& Header, TORVTaskPanel& Pane) {
    Header.SetOnCollapse([&Pane](TORVBaseObject*) { Pane.SetVisible(false); });
    Header.SetOnExpand([&Pane](TORVBaseObject*) { Pane.SetVisible(true); });
  };
  Hook(ServerTaskHeaderPanel, ServerTaskPanel);
  Hook(ServerDetailsHeaderPanel, ServerDetailsPanel);
  Hook(SessionDetailsHeaderPanel, SessionDetailsPanel);
  // The links are rebuilt on many events, often with the same result. Comparing with the last
  // printed text keeps an unchanged set from being printed again.
  ServerTaskPanel.SetOnRefresh([this](TORVBaseObject*) {
    std::vector<TORVString> Lines = RenderLinks();
    const TORVString Text = Lines.empty() ? TORVString() : Lines.front();
    if (Text == FPrintedLinks) return;
    FPrintedLinks = Text;
    Output(Text);
  });
  ServerDetailsPanel.SetOnRefresh([this](TORVBaseObject*) {
    Output(ServerDetailsHeaderPanel.GetTitle() + u":");
    OutputLines(RenderDetails(ServerDetailsPanel));
  });
  SessionDetailsPanel.SetOnRefresh([this](TORVBaseObject*) {
    Output(SessionDetailsHeaderPanel.GetTitle() + u":");
    OutputLines(RenderDetails(SessionDetailsPanel));
  });
}

TMainForm::~TMainForm() { FormDestroy(); }

void TMainForm::ShowErrorBox(const TORVString& Msg) {
  if (FOnError) FOnError(Msg);
}

void TMainForm::Output(const TORVString& Line) const {
  if (FOnOutput) FOnOutput(Line);
}

void TMainForm::OutputLines(const std::vector<TORVString>& Lines) const {
  for (const TORVString& Line : Lines) Output(Line);
}

// The hooks are set before StartClick, because the start itself raises the events that set the
// hint, the status and the links. They capture this form, so the server must outlive it:
// FormDestroy still calls the server in order to clear them.
void TMainForm::Initialize(TServer* AServer) {
  Server = AServer;
  Server->SetBeforeStart([this](TORVBaseObject* Sender) { ServerBeforeStart(Sender); });
  Server->SetAfterStart([this](TORVBaseObject* Sender) { ServerAfterStart(Sender); });
  Server->SetBeforeStop([this](TORVBaseObject* Sender) { ServerBeforeStop(Sender); });
  Server->SetAfterStop([this](TORVBaseObject* Sender) { ServerAfterStop(Sender); });
  Server->SetOnEvent([this](TServer* Sender, TORVServerSessionEventType EventType, TServerSession* Session) {
    ServerEvent(Sender, EventType, Session);
  });
  FInteractive = Server->GetInteractive();
  if (FInteractive) UpdateFixedSystemInfo();
  StartClick(nullptr);
}

void TMainForm::DSInitialize(TServerService* Service) {
  FService = Service;
  Initialize(Service->GetServer());
}

void TMainForm::ServerBeforeStart(TORVBaseObject*) {
  SetIconHint(u"Starting");
  ShowStatus(u"Starting...");
}

// The links and the up time both follow GetStarted, so they are set up again here, after the
// start, and in ServerAfterStop in the same way.
void TMainForm::ServerAfterStart(TORVBaseObject*) {
  SetIconHint(GetStartedHint());
  ShowStatus(TORVString());
  SetupServerTasksPanel();
  UpdateVariableSystemInfo();
}

void TMainForm::ServerBeforeStop(TORVBaseObject*) {
  SetIconHint(u"Stopping");
  ShowStatus(u"Stopping...");
}

void TMainForm::ServerAfterStop(TORVBaseObject*) {
  SetIconHint(GetStoppedHint());
  ShowStatus(TORVString());
  SetupServerTasksPanel();
  UpdateVariableSystemInfo();
}

// Changes nothing in the form itself. Counters, list items and panels are touched when the queue
// runs DSEvent, so events are applied one at a time and in the order of the queue.
void TMainForm::ServerEvent(TServer*, TORVServerSessionEventType EventType, TServerSession* Session) {
  // The copy travels with the message, so that a later event of the
  // session cannot change what this one reports.
  FQueue.Post([this, Session, EventType, Info = Session->GetInfo()] { DSEvent(Session, EventType, Info); });
}

// Reads the configuration anew on each call, so an edited address or port shows at the next start.
// An empty address means all addresses: with port 5000 the text is "Running on all addresses and
// port 5000".
TORVString TMainForm::GetStartedHint() const {
  TServerConfiguration Configuration;
  Server->GetConfiguration(Configuration);
  const TORVString Port = IntToString(Configuration.ServerPort);
  return Configuration.ServerAddress.empty()
             ? u"Running on all addresses and port " + Port
             : u"Running on address " + Configuration.ServerAddress + u" and port " + Port;
}

TORVString TMainForm::GetStoppedHint() const {
  TServerConfiguration Configuration;
  Server->GetConfiguration(Configuration);
  const TORVString Port = IntToString(Configuration.ServerPort);
  return Configuration.ServerAddress.empty()
             ? u"Stopped on all addresses and port " + Port
             : u"Stopped on address " + Configuration.ServerAddress + u" and port " + Port;
}

void TMainForm::SetIconHint(const TORVString& Value) {
  if (IconHint == Value) return;
  IconHint = Value;
  Output(u"Hint: " + IconHint);
}

// The panels are, by index, 0 the status, 1 the up time, 2 the count of sessions and 3 the count
// of connected ones. Text equal to the stored one is dropped before the print, so repeated calls
// stay silent.
void TMainForm::SetStatusPanel(size_t Index, const TORVString& Text, bool Print) {
  if (FStatusPanels[Index] == Text) return;
  FStatusPanels[Index] = Text;
  if (Print) Output(TrimString(Text).empty() ? TORVString(u"Status:") : u"Status: " + TrimString(Text));
}

// The leading blank is stored with the text and trimmed for printing. Empty text is thus kept as a
// single blank, which prints as a bare "Status:" when it replaces an earlier status.
void TMainForm::ShowStatus(const TORVString& Text) { SetStatusPanel(0, u" " + Text, true); }

void TMainForm::UpdateFixedSystemInfo() {
  TServerConfiguration Configuration;
  Server->GetConfiguration(Configuration);
  ServerDetailsPanel.BeginUpdate();
  // Pairs EndUpdate with the BeginUpdate above on every way out, including an exception while the
  // lines are filled in.
  const TORVScopeExit End([this] { ServerDetailsPanel.EndUpdate(); });
  ServerDetailsPanel.SetTitle(Server->GetName() + (Server->GetNamedServer() ? u" (Named)" : u""));
  ServerDetailsPanel.SetDescription(Server->GetDescription());
  TORVStringsList& Lines = ServerDetailsPanel.GetInformation();
  Lines.Clear();
  Lines.Add(Configuration.CharacterSet == csUnicode ? u"Character Set: Unicode" : u"Character Set: ANSI");
  Lines.Add(TORVString());
  Lines.Add(u"IP Address: " +
            (Configuration.ServerAddress.empty() ? TORVString(u"All Addresses") : Configuration.ServerAddress));
  Lines.Add(u"Port: " + IntToString(Configuration.ServerPort));
  Lines.Add(TORVString());
  Lines.Add(u"Version: " + Server->GetEngineVersion());
  Lines.Add(u"Buffered I/O: " + BooleanToStr(Configuration.BufferedFileIO));
  Lines.Add(TORVString());
  Lines.Add(Configuration.ConfigMemory ? TORVString(u"Config In-Memory: Yes")
                                       : u"Config Folder: " + Configuration.ConfigPath);
  Lines.Add(TORVString());
  Lines.Add(u"Max Log File Size: " + IntToString(Configuration.MaxLogFileSize));
  Lines.Add(u"Temp Tables Folder: " + Configuration.TempTablesPath);
  Lines.Add(TORVString());
  Lines.Add(u"Show Catalog Information: " + BooleanToStr(Configuration.ShowDatabaseCatalogInfo));
  Lines.Add(u"Cache Modules: " + BooleanToStr(Configuration.CacheModules));
}

void TMainForm::UpdateVariableSystemInfo() {
  if (!FInteractive) return;
  // The up time is computed whenever the status bar is shown, so it is not
  // printed as it changes.
  SetStatusPanel(1, Server->GetStarted() ? u"Up Time: " + TextTimeInterval(Server->GetUpTime()) : u"Stopped",
                 false);
}

void TMainForm::UpdateSessionInfo() {
  const TORVString Sessions = u"Sessions: " + IntToString(TotalSessions);
  const TORVString Connected = u"Connected: " + IntToString(TotalConnectedSessions);
  if (FStatusPanels[2] != Sessions) {
    FStatusPanels[2] = Sessions;
    Output(Sessions);
  }
  if (FStatusPanels[3] != Connected) {
    FStatusPanels[3] = Connected;
    Output(Connected);
  }
}

// Rebuilds the links from the current state instead of patching them, so it can be called after
// any change. A stopped server offers starting and editing, a running one stopping, and a selected
// session adds its own links. Options can therefore be edited through a link only while the server
// is stopped.
void TMainForm::SetupServerTasksPanel() {
  TORVTaskLinkItems& Items = ServerTaskPanel.GetItems();
  Items.BeginUpdate();
  {
    const TORVScopeExit End([&Items] { Items.EndUpdate(); });
    ClearTaskLinks(ServerTaskPanel);
    if (Server->GetStarted()) {
      AddTaskLink(ServerTaskPanel, u"Stop Server", 0, [this](TORVBaseObject* Sender) { StopClick(Sender); }, 1);
      if (TotalSessions > 0 && FSelected != nullptr) {
        CheckForTaskSeparator(ServerTaskPanel);
        // Read from the copy in the list item, so the item has to be updated before this method
        // runs. DSEvent keeps to that order on a connect and a disconnect.
        if (FSelected->Info.Connected)
          AddTaskLink(ServerTaskPanel, u"Disconnect Session", 0,
                      [this](TORVBaseObject* Sender) { DisconnectClick(Sender); }, 3);
        AddTaskLink(ServerTaskPanel, u"Remove Session", 0, [this](TORVBaseObject* Sender) { RemoveClick(Sender); }, 4);
      }
    } else {
      AddTaskLink(ServerTaskPanel, u"Start Server", 0, [this](TORVBaseObject* Sender) { StartClick(Sender); }, 0);
      CheckForTaskSeparator(ServerTaskPanel);
      AddTaskLink(ServerTaskPanel, u"Edit Server Options", 0, [this](TORVBaseObject* Sender) { EditClick(Sender); },
                  2);
    }
  }
  ServerTaskHeaderPanel.SetVisible(true);
  // Follows the header's state, so a rebuild does not open a pane that the user has collapsed.
  ServerTaskPanel.SetVisible(!ServerTaskHeaderPanel.GetCollapsed());
}

void TMainForm::BeginExecution() { ServerTaskPanel.SetEnabled(false); }
void TMainForm::EndExecution() { ServerTaskPanel.SetEnabled(true); }

// Runs the work of a link with the task panel disabled, so that no second task is begun from it
// while the first waits for an answer or for the server. The scope guard enables the panel again
// on an early return or an exception as well.
template <typename TWork>
void TMainForm::RunTask(TWork Work) {
  BeginExecution();
  const TORVScopeExit End([this] { EndExecution(); });
  Work();
}

void TMainForm::StartClick(TORVBaseObject*) {
  RunTask([this] {
    Server->Start();
    // On success ServerAfterStart has the hint, links and status in hand, so nothing is left to do
    // here.
    if (Server->GetStarted()) return;
    // A start that failed before the engine began runs no stop events, so
    // the stopped state is set here too; the host never raises, so the
    // cause is shown here and, as an event, on standard error.
    SetIconHint(GetStoppedHint());
    SetupServerTasksPanel();
    UpdateVariableSystemInfo();
    if (!Server->GetStartError().empty()) ShowStatus(u"Error starting server: " + Server->GetStartError());
  });
}

// Asks only when sessions are connected; otherwise the server stops at once. A refusal leaves
// everything as it was, and the panels are updated by the stop events rather than here.
void TMainForm::StopClick(TORVBaseObject*) {
  RunTask([this] {
    if (TotalConnectedSessions > 0 &&
        !Ask(u"There are active sessions currently connected and stopping the " + FCaption +
             u" will disconnect and remove these active sessions.  Are you sure you want to stop the " + FCaption +
             u" ?"))
      return;
    Server->Stop();
  });
}

// Shows the dialog on a copy of the configuration, and nothing reaches the server unless the
// result is mrOk. Without a handler to show the dialog the result counts as cancelled.
void TMainForm::EditClick(TORVBaseObject*) {
  RunTask([this] {
    TServerDialog Dialog;
    Dialog.SetCaption(u"Edit Server Options");
    TServerConfiguration Configuration;
    Server->GetConfiguration(Configuration);
    Dialog.LoadConfiguration(Configuration, Server->GetNamedServer());
    TORVString StartedPath;
    TORVString StartedName;
    TORVCharacterSet StartedCharacterSet = csUnicode;
    if (Server->GetStartedConfiguration(StartedPath, StartedName, StartedCharacterSet))
      Dialog.SetConfigurationCharacterSet(StartedPath, StartedName, StartedCharacterSet);
    Dialog.FormShow();
    const TServerModalResult Result = FOnShowDialog ? FOnShowDialog(Dialog) : mrCancel;
    if (Result != mrOk) return;
    // The server is stopped before it gets the new configuration, so the settings do not change
    // under a running one.
    Server->Stop();
    // The old name has to be read before UpdateConfiguration, since TellOfInstalledUnit compares
    // it with the name the server has afterwards.
    const TORVString OldName = Server->GetName();
    Dialog.SaveConfiguration(Configuration);
    Server->UpdateConfiguration(Configuration);
    UpdateFixedSystemInfo();
    TellOfInstalledUnit(OldName);
  });
}

// Only prints advice and leaves the unit alone. It is silent when the name is unchanged or when no
// unit file exists for the old name.
void TMainForm::TellOfInstalledUnit(const TORVString& OldName) {
  const TORVString NewName = Server->GetName();
  if (NewName == OldName) return;
  const TORVString Unit = ValidServiceName(OldName);
  if (!PlatformGetFileInfo(TORVServiceUnitStore().GetFileName(Unit)).Exists) return;
  // The unit still names the old server: under it the host would take no
  // service mode and run as a console.
  Output(u"The server " + OldName + u" is installed as the service " + Unit + u".service, which still names it: "
         u"reinstall the unit: run this host with /UNINSTALL /name=" + OldName + u", then with /INSTALL.");
}

// Takes the ID from the selected item's copy and leaves the list alone, as RemoveClick does too.
// Items change only when the session's events reach DSEvent.
void TMainForm::DisconnectClick(TORVBaseObject*) {
  RunTask([this] {
    if (FSelected == nullptr ||
        !Ask(u"Disconnecting an active session can cause errors in the application that is using the session.  Are "
             u"you sure you want to continue ?"))
      return;
    Server->DisconnectSession(FSelected->Info.ID);
  });
}

void TMainForm::RemoveClick(TORVBaseObject*) {
  RunTask([this] {
    if (FSelected == nullptr ||
        !Ask(u"Removing a session can cause errors in the application that is using the session.  Are you sure you "
             u"want to continue ?"))
      return;
    Server->RemoveSession(FSelected->Info.ID);
  });
}

void TMainForm::SessionsListViewKeyDown() { RemoveClick(nullptr); }

// Tray messages count only while the window is hidden. Closing from here sets ProcessQuitting
// first, so it goes through without a question, unlike CloseItemClick, which asks when the server
// is running.
void TMainForm::DSTrayIcon(int32_t LParam) {
  if (FVisible) return;
  if (LParam == TrayClose) {
    ProcessQuitting = true;
    Close();
  } else if (LParam == TrayDoubleClick) {
    RestoreItemClick();
  }
}

// Shows and prints the window. FormShow goes first, because it brings the status panels up to date
// for the text that RenderWindow builds.
void TMainForm::RestoreItemClick() {
  FVisible = true;
  FormShow();
  OutputLines(RenderWindow());
}

void TMainForm::CloseItemClick() {
  CloseItemClicked = true;
  Close();
}

void TMainForm::Hide() {
  if (!FVisible) return;
  FVisible = false;
  FormHide();
}

void TMainForm::FormShow() {
  UpdateVariableSystemInfo();
  UpdateSessionInfo();
}

void TMainForm::FormHide() {}

void TMainForm::WMQueryEndSession() { Hide(); }
void TMainForm::WMEndSession() { WindowsShuttingDown = true; }

// Quits without a question: the flag makes FormCloseQuery agree at once.
void TMainForm::ApplicationMessage() {
  ProcessQuitting = true;
  Hide();
  Close();
}

// Returns true once the form is closed and may be called again without posting a second quit.
// False means that the close was refused or that the window was merely hidden.
bool TMainForm::Close() {
  if (FClosed) return true;
  bool CanClose = true;
  FormCloseQuery(CanClose);
  if (!CanClose) return false;
  FClosed = true;
  Hide();
  FQueue.PostQuit(0);
  return true;
}

// Decides by how the close was asked for. A quitting process or a system shutdown closes at once,
// the menu's close item may ask first, and a plain close of the window only hides it while the
// server runs on.
void TMainForm::FormCloseQuery(bool& CanClose) {
  if (ProcessQuitting || WindowsShuttingDown) {
    CanClose = true;
  } else if (CloseItemClicked) {
    CanClose = true;
    // Session events already posted count before the question.
    int32_t ExitCode = 0;
    // Draining the queue here can take out a quit meant for the main loop. It is posted again with
    // its exit code, so that the loop still ends.
    if (FQueue.ProcessPending(ExitCode)) FQueue.PostQuit(ExitCode);
    if (Server != nullptr && Server->GetStarted()) {
      const TORVString Question =
          TotalConnectedSessions > 0
              ? u"There are active sessions currently connected and closing the " + FCaption +
                    u" will disconnect and remove these active sessions.  Are you sure you want to close the " +
                    FCaption + u" ?"
              : u"The " + FCaption + u" is currently running.  Are you sure that you want to close the " + FCaption +
                    u" ?";
      CanClose = Ask(Question);
    }
  } else {
    CanClose = false;
    Hide();
  }
  // Cleared after every query, so that after a refusal the next plain close hides the window again
  // instead of asking.
  CloseItemClicked = false;
}

// Runs once, whether called directly or by the destructor. The order matters: events already
// posted are handled first, then the server stops, then the events of that stop are handled while
// the list items still exist, and only then are the sessions released and the hooks cleared.
void TMainForm::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  int32_t ExitCode = 0;
  FQueue.ProcessPending(ExitCode);
  if (Server == nullptr) return;
  // When installing, the server is not stopped, so no further events are waited for either.
  if (!FInstalling) {
    Server->Stop();
    // The closes of the sessions that the stop ended.
    FQueue.ProcessPending(ExitCode);
  }
  ReleaseSessions();
  // The hooks capture this form, so none may remain once it is gone. They are cleared last,
  // because the stop above still reports through them.
  Server->SetBeforeStart(nullptr);
  Server->SetAfterStart(nullptr);
  Server->SetBeforeStop(nullptr);
  Server->SetAfterStop(nullptr);
  Server->SetOnEvent(nullptr);
}

// Gives back the sessions whose close was never handled; DSEvent does the same for those that were
// closed. The selection is cleared first, as it points into the items freed here.
void TMainForm::ReleaseSessions() {
  FSelected = nullptr;
  for (const auto& Item : FSessionItems)
    if (Item->Data != nullptr) Server->PutSession(Item->Data);
  FSessionItems.clear();
}

// Applies one queued event. The item is found through the session's data pointer, which
// UpdateListItem sets on opening. For a session that opens, connects, disconnects and closes, the
// pair of total and connected counts goes 1 and 0, 1 and 1, 1 and 0, then 0 and 0.
void TMainForm::DSEvent(TServerSession* Session, TORVServerSessionEventType EventType,
                        const TORVServerSession& Info) {
  if (Session == nullptr) return;
  auto* Item = static_cast<TMainListItem*>(Session->GetData());
  switch (EventType) {
    case TORVServerSessionEventType::seOpen:
      ++TotalSessions;
      FSessionItems.push_back(std::make_unique<TMainListItem>());
      UpdateListItem(FSessionItems.back().get(), Session, Info);
      UpdateSessionInfo();
      break;
    case TORVServerSessionEventType::seConnect:
      ++TotalConnectedSessions;
      // Updated before the links are rebuilt, because the "Disconnect Session" link depends on the
      // item's new Connected value.
      UpdateListItem(Item, Session, Info);
      UpdateSessionInfo();
      SetupServerTasksPanel();
      break;
    case TORVServerSessionEventType::seLogin:
    case TORVServerSessionEventType::seLogout:
      UpdateListItem(Item, Session, Info);
      break;
    case TORVServerSessionEventType::seDisconnect:
      --TotalConnectedSessions;
      UpdateListItem(Item, Session, Info);
      UpdateSessionInfo();
      SetupServerTasksPanel();
      break;
    case TORVServerSessionEventType::seClose:
      UpdateListItem(Item, Session, Info);
      --TotalSessions;
      if (Item != nullptr) {
        // The details are hidden and the selection dropped while the item still exists. Otherwise
        // FSelected would point at freed memory when the links are rebuilt below.
        if (Item == FSelected) {
          SetupSessionDetailsPanel(nullptr);
          FSelected = nullptr;
        }
        DeleteListItem(Item);
        SetupServerTasksPanel();
        UpdateSessionInfo();
      }
      // The pointer to the deleted item is cleared before the session is given back, and the
      // session is not used after that.
      Session->SetData(nullptr);
      Server->PutSession(Session);
      break;
  }
}

void TMainForm::DeleteListItem(TMainListItem* Item) {
  // The caption is read before the erase, which frees the item because the list owns it.
  Output(u"Session closed: " + Item->Caption);
  for (auto It = FSessionItems.begin(); It != FSessionItems.end(); ++It) {
    if (It->get() == Item) {
      FSessionItems.erase(It);
      return;
    }
  }
}

// Links item and session to each other and copies the details, so that the list can be drawn
// without asking the session. A null item, from a session without one, is ignored. A session with
// ID 7 and no user gets the caption "None:7", and a disconnected one has " (Disconnected)" after
// its address.
void TMainForm::UpdateListItem(TMainListItem* Item, TServerSession* Session, const TORVServerSession& Info) {
  if (Item == nullptr) return;
  Session->SetData(Item);
  Item->Data = Session;
  Item->Info = Info;
  Item->ImageIndex = Info.Encrypted ? 1 : 0;
  Item->Caption = (Info.UserName.empty() ? TORVString(u"None") : Info.UserName) + u":" + IntToString(Info.ID);
  Item->SubItems = {Info.Connected ? Info.Address : Info.Address + u" (Disconnected)", Info.ProcessName,
                    DateTimeToSQLStrOrEmpty(Info.Created)};
  Output(u"Session: " + RenderListItem(*Item));
  // The details panel shows the selected session, so only a change to that item has to be carried
  // over.
  if (Item == FSelected) SetupSessionDetailsPanel(Item);
}

// A null item hides both header and pane. For others the details are refilled, then the header is
// shown and the pane only if it is not collapsed.
void TMainForm::SetupSessionDetailsPanel(TMainListItem* Item) {
  if (Item == nullptr) {
    SessionDetailsHeaderPanel.SetVisible(false);
    SessionDetailsPanel.SetVisible(false);
    return;
  }
  {
    SessionDetailsPanel.BeginUpdate();
    const TORVScopeExit End([this] { SessionDetailsPanel.EndUpdate(); });
    SessionDetailsPanel.SetTitle(Item->Caption);
    SessionDetailsPanel.SetDescription(Item->Info.Description);
    TORVStringsList& Lines = SessionDetailsPanel.GetInformation();
    Lines.Clear();
    // A zero time stands for a session that has no connection to report, and its details then hold
    // no address or time lines.
    if (Item->Info.LastConnected != 0) {
      const TORVString Connected = DateTimeToSQLStrOrEmpty(Item->Info.LastConnected);
      if (Item->Info.Connected) {
        Lines.Add(u"IP Address: " + Item->Info.Address);
        Lines.Add(u"Connected: " + Connected);
      } else {
        Lines.Add(u"Last IP Address: " + Item->Info.Address);
        Lines.Add(u"Last Connected: " + Connected);
      }
    }
  }
  SessionDetailsHeaderPanel.SetVisible(true);
  SessionDetailsPanel.SetVisible(!SessionDetailsHeaderPanel.GetCollapsed());
}

// Accepts null for no selection: the links for a session then go away and its details are hidden.
void TMainForm::SessionsListViewChange(TMainListItem* Item) {
  FSelected = Item;
  SetupServerTasksPanel();
  SetupSessionDetailsPanel(FSelected);
}

void TMainForm::SessionsListViewClick() {
  SetupServerTasksPanel();
  SetupSessionDetailsPanel(FSelected);
}

// Selects by ID among the listed sessions. When none matches, the result is false and the earlier
// selection stays.
bool TMainForm::SelectSession(int32_t ID) {
  for (const auto& Item : FSessionItems) {
    if (Item->Info.ID == ID) {
      SessionsListViewChange(Item.get());
      return true;
    }
  }
  return false;
}

TORVTaskHeaderPanel* TMainForm::FindHeader(const TORVString& Title) {
  for (TORVTaskHeaderPanel* Header : {&ServerTaskHeaderPanel, &ServerDetailsHeaderPanel, &SessionDetailsHeaderPanel})
    if (SameString(Header->GetTitle(), Title)) return Header;
  return nullptr;
}

// Clicks by caption, and only what a user could see: a hidden pane, hidden items and separator
// lines do not count. True means that a link was found and clicked, not that its task succeeded.
bool TMainForm::ClickTaskLink(const TORVString& Caption) {
  if (!ServerTaskPanel.GetVisible()) return false;
  const TORVTaskLinkItems& Items = ServerTaskPanel.GetItems();
  for (int32_t I = 0; I < Items.GetCount(); ++I) {
    const TORVTaskLinkItem& Item = Items.GetItems(I);
    if (Item.GetVisible() && !Item.IsLine() && SameString(Item.GetCaption(), Caption)) {
      // The click can rebuild the items, for example through a stop, so neither the item nor the
      // loop is used after it.
      ServerTaskPanel.ClickLink(I);
      return true;
    }
  }
  return false;
}

// Puts the links on a single line. With a running server and no selected session that is "Links:
// Stop Server".
std::vector<TORVString> TMainForm::RenderLinks() const {
  TORVString Text = u"Links:";
  const TORVTaskLinkItems& Items = ServerTaskPanel.GetItems();
  for (int32_t I = 0; I < Items.GetCount(); ++I) {
    if (!Items.GetItems(I).GetVisible()) continue;
    Text += (I == 0 ? u" " : u" | ") + Items.GetItems(I).GetCaption();
  }
  return {Text};
}

// Indents the text by two blanks but keeps empty lines empty, so the groups in the details stay
// apart.
std::vector<TORVString> TMainForm::RenderDetails(const TORVDetailsTaskPanel& Panel) {
  std::vector<TORVString> Lines{u"  " + Panel.GetTitle()};
  if (!Panel.GetDescription().empty()) Lines.push_back(u"  " + Panel.GetDescription());
  const TORVStringsList& Information = Panel.GetInformation();
  for (int32_t I = 0; I < Information.GetCount(); ++I)
    Lines.push_back(Information.GetStrings(I).empty() ? TORVString() : u"  " + Information.GetStrings(I));
  return Lines;
}

TORVString TMainForm::RenderListItem(const TMainListItem& Item) const {
  TORVString Text = Item.Caption;
  for (const TORVString& SubItem : Item.SubItems) Text += u" | " + SubItem;
  return Text;
}

// Marks the selected session with "* ", and the others get two blanks so that the columns keep the
// same start.
std::vector<TORVString> TMainForm::RenderSessions() const {
  std::vector<TORVString> Lines{u"Session | Address | Process | Created On"};
  for (const auto& Item : FSessionItems)
    Lines.push_back((Item.get() == FSelected ? u"* " : u"  ") + RenderListItem(*Item));
  return Lines;
}

// Builds the whole window as text without changing the form: caption, status line, headers with
// their open panes, then the sessions. A collapsed header is still listed, marked as such, with
// nothing below it.
std::vector<TORVString> TMainForm::RenderWindow() const {
  std::vector<TORVString> Lines{FCaption};
  // The up time is the one panel computed as it is shown.
  std::array<TORVString, 4> Panels = FStatusPanels;
  if (Server != nullptr && FInteractive)
    Panels[1] = Server->GetStarted() ? u"Up Time: " + TextTimeInterval(Server->GetUpTime()) : u"Stopped";
  TORVString Status = u"Status:";
  for (const TORVString& Panel : Panels)
    if (!TrimString(Panel).empty()) Status += u" [" + TrimString(Panel) + u"]";
  Lines.push_back(Status);
  const auto Header = [&Lines](const TORVTaskHeaderPanel& Panel) {
    Lines.push_back(Panel.GetTitle() + (Panel.GetCollapsed() ? u" (collapsed)" : u""));
  };
  if (ServerTaskHeaderPanel.GetVisible()) {
    Header(ServerTaskHeaderPanel);
    if (ServerTaskPanel.GetVisible()) {
      const TORVTaskLinkItems& Items = ServerTaskPanel.GetItems();
      for (int32_t I = 0; I < Items.GetCount(); ++I)
        if (Items.GetItems(I).GetVisible()) Lines.push_back(u"  " + Items.GetItems(I).GetCaption());
    }
  }
  for (const auto& [HeaderPanel, Pane] :
       {std::pair<const TORVTaskHeaderPanel*, const TORVDetailsTaskPanel*>{&ServerDetailsHeaderPanel,
                                                                           &ServerDetailsPanel},
        {&SessionDetailsHeaderPanel, &SessionDetailsPanel}}) {
    if (!HeaderPanel->GetVisible()) continue;
    Header(*HeaderPanel);
    if (Pane->GetVisible())
      for (TORVString& Line : RenderDetails(*Pane)) Lines.push_back(std::move(Line));
  }
  for (TORVString& Line : RenderSessions()) Lines.push_back(std::move(Line));
  return Lines;
}

}  // namespace orv
