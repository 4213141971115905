// The host's service and main window, as models driven by the main queue:
// TServerService installs the host as a systemd service and turns the
// service manager's start and stop into queue messages; TMainForm hooks
// itself to the host, starts it, keeps the task pane, server and session
// details, session list and status bar up to date and guards closing with
// questions. Nothing is drawn: what a window would show goes out as lines
// through OnOutput (unset in service mode, where nothing is shown), and
// questions and the options dialog go through the front-end's hooks.
//
// The window and its console:
// - Everything runs on the main thread; server threads only post a copy of
//   each session event's record (`ServerEvent`), so the window reads the copy
//   of the latest event (`TMainListItem::Info`) and never the record a server
//   thread may be writing.
// - A question or the options dialog is modal: `TServerConsole::ReadModalLine`
//   runs the queue one message at a time (`TServerMainQueue::RunOne`) until a
//   line arrives, so session events and signals are handled while it waits; a
//   quit next in the queue, or the end of input, answers No (the dialog:
//   Cancel) and stays queued for the outer run. Lines that arrive while a
//   command runs are kept in the console's own queue for its questions or for
//   after it, so a nested handling of pending messages never runs a command
//   inside another.
// - A task link runs with the links pane disabled, so a second link command
//   while its question waits does nothing; a link that is not shown prints an
//   "Error: " line. A command's exception prints "Error: " and its message.
// - Not modelled: drawing, themes, fonts, pixel layout, images, the tray
//   icon itself and its menu (its hint is printed; commands replace the
//   menu), hover and pressed states, the up-time timer (computed when shown),
//   focus beyond the dialog's focused control, the help file, sounds, folder
//   selection buttons (a path is typed).
//
// The local-clients gate: each start closes it before the listener opens
// (the engine manager's address gate asks `AdmitClientAddress` after the
// address lists); after the set-up, the host opens it when Administrator's
// password is neither the start-up key nor the default. While closed, a
// client from anywhere but 127.0.0.1 or ::1 makes the host look at the
// configuration again (under `FGateSection`, so one look at a time), which
// opens it once the password was changed; otherwise the client is refused
// and the refusal logged.
//
// Threads of the host: `Start`, `Stop`, the engine's start and stop events and
// the event log run on the main thread, except the gate's look and its
// events, which run on a serving thread. Session events run on the server's
// threads; they touch only the session pool (under `FSessionSection`), the
// record of their own session and the main queue (under its lock). The pool
// owns every record it made, so that a record whose close was never handled
// is freed with it. The host binds the engine's events in `Initialize` and
// unbinds them when freed, so that the engine, which outlives it, never calls
// a freed host.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "server/orvenginetypes.h"
#include "server/orvserverdlg.h"
#include "server/orvserverhost.h"
#include "server/orvservermainqueue.h"
#include "server/orvutilcomps.h"

namespace orv {

class TMainForm;

// The service. Its unit is named by Name: the host's name made a valid
// identifier.
// How long the service manager waits for a stop before it kills the
// server: the server stops within 5 s even with sessions waiting on locks.
inline constexpr int32_t ServiceStopTimeoutSeconds = 15;

class TServerService : public TORVBaseObject {
 public:
  explicit TServerService(TServerMainQueue& Queue) : FQueue(Queue) {}

  void Initialize(TServer* AServer);
  // The window that the service's messages reach.
  void SetMainForm(TMainForm* Value) { FMainForm = Value; }
  TServer* GetServer() const { return FServer; }
  const TORVString& GetName() const { return FName; }
  const TORVString& GetDisplayName() const { return FDisplayName; }
  bool GetAllowStop() const { return FAllowStop; }
  bool GetAllowPause() const { return FAllowPause; }
  bool GetInteractive() const { return FInteractive; }

  // Posts the window's initialize message, which starts the server.
  void ServiceStart();
  // Posts the quit that ends the main queue's run.
  void ServiceStop();
  // Writes the unit; raises "Error installing service <name>: error
  // updating registry" when it cannot. Where systemd runs, then has it
  // read the unit and enabled (a failure raises with systemctl's words);
  // elsewhere says what to run where it does.
  void ServiceAfterInstall();
  // Where systemd runs, stops and disables the unit first; then removes it
  // and has systemd read its units again. Raises "Error uninstalling
  // service <name>: " and the cause when a step fails.
  void ServiceUninstall();
  // Where the install and uninstall say what they did or what is left to
  // do; nowhere unless set.
  void SetOnMessage(std::function<void(const TORVString& Line)> Value) { FOnMessage = std::move(Value); }
  // The unit's text: description, ExecStart of this executable (with the
  // name switch for a named server), the environment that tells the host
  // it runs as this service, and the multi-user target.
  TORVString GetUnitText() const;
  // The folder the unit goes into (the system's unless set).
  void SetUnitFolder(const TORVString& Value) { FUnitFolder = Value; }

 private:
  TServerMainQueue& FQueue;
  TServer* FServer = nullptr;
  TMainForm* FMainForm = nullptr;
  TORVString FName;
  TORVString FDisplayName;
  bool FAllowStop = true;
  bool FAllowPause = false;
  bool FInteractive = false;
  TORVString FUnitFolder;
  std::function<void(const TORVString&)> FOnMessage;

  // Runs systemctl with Args; a failure raises Failure, the command and
  // what it said.
  void Systemctl(const std::vector<TORVString>& Args, const TORVString& Failure) const;
  void Say(const TORVString& Line) const;
};

// The valid-identifier form of a name: every character that is not an
// ASCII letter, digit or "_", and a first character that is not a letter,
// made "_".
TORVString ValidServiceName(const TORVString& Name);

// One entry of the session list: the caption, the address, process and
// creation sub-items, the image (1 encrypted, 0 plain), the record it
// shows and the copy of the record made at its latest event, which is
// what the window reads (the record itself belongs to the server threads
// until its close is handled).
struct TMainListItem {
  TORVString Caption;
  std::vector<TORVString> SubItems;
  int32_t ImageIndex = 0;
  TServerSession* Data = nullptr;
  TORVServerSession Info;
};

class TMainForm : public TORVBaseObject {
 public:
  // FormCreate: caption from the executable's product name; the pane's
  // headers and panes made and hooked.
  explicit TMainForm(TServerMainQueue& Queue);
  // FormDestroy when it has not run yet.
  ~TMainForm() override;

  void SetOnOutput(std::function<void(const TORVString& Line)> Value) { FOnOutput = std::move(Value); }
  // A Yes/No question; True for Yes. Unset: No.
  void SetOnAsk(std::function<bool(const TORVString& Text)> Value) { FOnAsk = std::move(Value); }
  // Shows the options dialog modally; its result.
  void SetOnShowDialog(std::function<TServerModalResult(TServerDialog& Dialog)> Value) {
    FOnShowDialog = std::move(Value);
  }
  // A failure shown to the user (the application's default handling).
  void SetOnError(std::function<void(const TORVString& Msg)> Value) { FOnError = std::move(Value); }
  // An error box: a failure of a command, or one the host reports (the
  // Administrator password set-up's).
  void ShowErrorBox(const TORVString& Msg);
  // While installing or uninstalling the window neither stops the server
  // nor touches the tray.
  void SetInstalling(bool Value) { FInstalling = Value; }

  // Hooks the host's events and starts the server; Interactive is the
  // tray (console) mode.
  void Initialize(TServer* AServer);
  void DSInitialize(TServerService* Service);
  // A session event as posted: Info is the copy made when it was raised.
  // The tray icon's messages: LParam TrayClose closes without questions,
  // TrayDoubleClick restores the window; ignored while it is shown.
  static constexpr int32_t TrayClose = 16;
  static constexpr int32_t TrayDoubleClick = 515;
  void DSTrayIcon(int32_t LParam);
  void DSEvent(TServerSession* Session, TORVServerSessionEventType EventType, const TORVServerSession& Info);
  // The system is going down: the window hides and closes without
  // questions.
  void WMQueryEndSession();
  void WMEndSession();
  // A quit reaching the message loop: hide and close without questions.
  void ApplicationMessage();
  void ApplicationMinimize() { Hide(); }
  // Asks the window to close (FormCloseQuery decides); whether it closed,
  // which ends the main queue's run.
  bool Close();
  void FormDestroy();
  void FormShow();
  void FormHide();
  void FormCloseQuery(bool& CanClose);

  void ServerBeforeStart(TORVBaseObject* Sender);
  void ServerAfterStart(TORVBaseObject* Sender);
  void ServerBeforeStop(TORVBaseObject* Sender);
  void ServerAfterStop(TORVBaseObject* Sender);
  // On a server thread: posts the event to the main queue.
  void ServerEvent(TServer* Sender, TORVServerSessionEventType EventType, TServerSession* Session);

  void StartClick(TORVBaseObject* Sender);
  void StopClick(TORVBaseObject* Sender);
  void EditClick(TORVBaseObject* Sender);
  void DisconnectClick(TORVBaseObject* Sender);
  void RemoveClick(TORVBaseObject* Sender);
  void RestoreItemClick();
  void CloseItemClick();
  // The Delete key in the session list.
  void SessionsListViewKeyDown();
  // The list's selection changed to Item (nullptr: none).
  void SessionsListViewChange(TMainListItem* Item);
  void SessionsListViewClick();

  void ReleaseSessions();
  void ShowStatus(const TORVString& Text);
  void UpdateFixedSystemInfo();
  void UpdateVariableSystemInfo();
  void UpdateSessionInfo();
  void SetupServerTasksPanel();
  TORVString GetStartedHint() const;
  TORVString GetStoppedHint() const;
  void BeginExecution();
  void EndExecution();
  void UpdateListItem(TMainListItem* Item, TServerSession* Session, const TORVServerSession& Info);
  void SetupSessionDetailsPanel(TMainListItem* Item);

  // What `show` prints: the window whole.
  std::vector<TORVString> RenderWindow() const;
  std::vector<TORVString> RenderSessions() const;
  // A header by title, ignoring case; nullptr when there is none.
  TORVTaskHeaderPanel* FindHeader(const TORVString& Title);
  // Clicks the shown link with that caption, ignoring case; false when no
  // such link is shown.
  bool ClickTaskLink(const TORVString& Caption);
  // Selects the entry of the session with that ID; false when none.
  bool SelectSession(int32_t ID);

  TServer* GetServer() const { return Server; }
  const TORVString& GetCaption() const { return FCaption; }
  bool GetVisible() const { return FVisible; }
  bool GetClosed() const { return FClosed; }
  int32_t GetTotalSessions() const { return TotalSessions; }
  int32_t GetTotalConnectedSessions() const { return TotalConnectedSessions; }
  const TORVString& GetIconHint() const { return IconHint; }
  const std::array<TORVString, 4>& GetStatusPanels() const { return FStatusPanels; }
  const std::vector<std::unique_ptr<TMainListItem>>& GetSessionItems() const { return FSessionItems; }
  TMainListItem* GetSelected() const { return FSelected; }
  bool GetProcessQuitting() const { return ProcessQuitting; }
  bool GetWindowsShuttingDown() const { return WindowsShuttingDown; }

  TORVTaskHeaderPanel ServerTaskHeaderPanel;
  TORVTaskLinksTaskPanel ServerTaskPanel;
  TORVTaskHeaderPanel ServerDetailsHeaderPanel;
  TORVDetailsTaskPanel ServerDetailsPanel;
  TORVTaskHeaderPanel SessionDetailsHeaderPanel;
  TORVDetailsTaskPanel SessionDetailsPanel;

 private:
  // After an OK that renamed the server: where the unit of the old name is
  // installed, tells the operator to install it again.
  void TellOfInstalledUnit(const TORVString& OldName);
  void Output(const TORVString& Line) const;
  void OutputLines(const std::vector<TORVString>& Lines) const;
  bool Ask(const TORVString& Text) const { return FOnAsk && FOnAsk(Text); }
  // The hint the tray icon would show, printed when it changes.
  void SetIconHint(const TORVString& Value);
  void SetStatusPanel(size_t Index, const TORVString& Text, bool Print);
  // Runs a link's work between BeginExecution and EndExecution.
  template <typename TWork>
  void RunTask(TWork Work);
  void Hide();
  std::vector<TORVString> RenderLinks() const;
  static std::vector<TORVString> RenderDetails(const TORVDetailsTaskPanel& Panel);
  TORVString RenderListItem(const TMainListItem& Item) const;
  void DeleteListItem(TMainListItem* Item);

  TServerMainQueue& FQueue;
  TServer* Server = nullptr;
  TServerService* FService = nullptr;
  int32_t TotalSessions = 0;
  int32_t TotalConnectedSessions = 0;
  TORVString IconHint;
  bool ProcessQuitting = false;
  bool WindowsShuttingDown = false;
  bool CloseItemClicked = false;
  bool FInteractive = false;
  bool FInstalling = false;
  bool FVisible = false;
  bool FClosed = false;
  bool FDestroyed = false;
  TORVString FCaption;
  std::array<TORVString, 4> FStatusPanels;
  std::vector<std::unique_ptr<TMainListItem>> FSessionItems;
  TMainListItem* FSelected = nullptr;
  TORVString FPrintedLinks;
  std::function<void(const TORVString&)> FOnOutput;
  std::function<bool(const TORVString&)> FOnAsk;
  std::function<TServerModalResult(TServerDialog&)> FOnShowDialog;
  std::function<void(const TORVString&)> FOnError;
};

}  // namespace orv
