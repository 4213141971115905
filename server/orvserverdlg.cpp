/*
 * Holds the server options as a set of named controls without drawing them, moves them from and to
 * a TServerConfiguration, and decides whether the dialog may close. LoadConfiguration fills the
 * controls, user changes reach the handlers hooked up in the constructor, and CloseModal runs
 * FormCloseQuery and its checks before it sets the modal result; SaveConfiguration then reads the
 * controls back. The buffer settings are a list of text rows edited through separate editor
 * controls. Flags tell the handlers whether a change comes from the user or from the dialog
 * itself, and the button states follow the selected row.
 */
#include "server/orvserverdlg.h"

#include <limits>

#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "platform/orvplatformfile.h"
#include "server/orvbuffersettings.h"

namespace orv {

namespace {

constexpr char16_t LineBreak[] = u"\r\n";

// Decimal digits with an optional sign, within the 32-bit range.
bool ReadInteger(const TORVString& Text, int32_t& Value) {
  size_t Pos = 0;
  bool Negative = false;
  // The sign is taken once; a text that is empty or only a sign then fails the next test. Blanks
  // are not accepted.
  if (Pos < Text.size() && (Text[Pos] == u'+' || Text[Pos] == u'-')) Negative = Text[Pos++] == u'-';
  if (Pos == Text.size()) return false;
  int64_t Result = 0;
  for (; Pos < Text.size(); ++Pos) {
    if (Text[Pos] < u'0' || Text[Pos] > u'9') return false;
    Result = Result * 10 + (Text[Pos] - u'0');
    // One more than the 32-bit maximum is let through here, as -2147483648 needs it; without the
    // minus sign it is refused after the loop. Testing at each digit keeps Result far from
    // overflowing 64 bits, however long the text is.
    if (Result > int64_t{std::numeric_limits<int32_t>::max()} + 1) return false;
  }
  if (Negative) Result = -Result;
  if (Result > std::numeric_limits<int32_t>::max()) return false;
  // Value is written on success only, so a caller's value survives a failed read.
  Value = static_cast<int32_t>(Result);
  return true;
}

// Splits at LF and drops one CR before it, so both CR LF and LF texts work. A break at the very
// end adds no empty line, while one in the middle does: "a", CR LF, CR LF, "b", CR LF gives "a",
// "" and "b". Empty text gives no lines.
std::vector<TORVString> SplitLines(const TORVString& Text) {
  std::vector<TORVString> Lines;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find(u'\n', Start);
    if (End == TORVString::npos) End = Text.size();
    TORVString Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == u'\r') Line.pop_back();
    Lines.push_back(std::move(Line));
    Start = End + 1;
  }
  return Lines;
}

// A list's text: every line ended by CR LF.
TORVString LinesText(const std::vector<TORVString>& Lines) {
  // The last line gets a break too, unlike in SetLines; SplitLines reads both forms to the same
  // lines. An empty list gives empty text.
  TORVString Text;
  for (const TORVString& Line : Lines) Text += Line + LineBreak;
  return Text;
}

}  // namespace

TORVString BooleanToStr(bool Value) { return Value ? u"Yes" : u"No"; }
// Reads back the last column of a buffer settings row. Whatever does not match Yes counts as
// false, so there is no failure to handle.
bool StrToBoolean(const TORVString& S) { return SameString(S, u"Yes"); }

void TServerDialogControl::SetText(const TORVString& Value) {
  // Setting the same text again does not call FOnChange, so code that relies on the handler's
  // effects must cause them itself in that case. The new text is stored before the call, because
  // handlers such as NameEditChange read it through GetText.
  if (FText == Value) return;
  FText = Value;
  if (FOnChange) FOnChange();
}

std::vector<TORVString> TServerDialogControl::GetLines() const { return SplitLines(FText); }

// Breaks go between the lines only, and the joined text is set in one SetText call, so the change
// handler runs at most once however many lines there are.
void TServerDialogControl::SetLines(const std::vector<TORVString>& Lines) {
  TORVString Text;
  for (size_t I = 0; I < Lines.size(); ++I) {
    if (I > 0) Text += LineBreak;
    Text += Lines[I];
  }
  SetText(Text);
}

TServerDialog::TServerDialog() {
  // Pointers to the dialog's own members; nothing here is owned. The order is the one in which
  // GetControls users such as the console's PrintDialog go through each page, and FindControl
  // searches the same list, so a control left out can be neither shown nor found by name.
  FControls = {&NameEdit,
               &DescriptionMemo,
               &RunJobsCheckBox,
               &JobCategoryEdit,
               &JobRetriesEdit,
               &AnsiRadioButton,
               &UnicodeRadioButton,
               &ThreadCacheSizeEdit,
               &IPAddressEdit,
               &PortEdit,
               &AuthorizedAddressesMemo,
               &BlockedAddressesMemo,
               &ServerEncryptionPasswordEdit,
               &EncryptedOnlyCheckBox,
               &TimeoutEdit,
               &DeadSessionIntervalEdit,
               &DeadSessionExpirationEdit,
               &MaxDeadSessionsEdit,
               &MaxLogFileSizeEdit,
               &LogInformationCheckBox,
               &LogWarningCheckBox,
               &LogErrorCheckBox,
               &OnDiskRadioButton,
               &InMemoryRadioButton,
               &ConfigPathEdit,
               &TempTablesPathEdit,
               &ShowDatabaseCatalogInfoCheckBox,
               &CacheModulesCheckBox,
               &EnableBufferingCheckBox,
               &DirtyBufferFlushIntervalEdit,
               &FilePatternEdit,
               &BlockSizeEdit,
               &MaximumMemoryEdit,
               &DirtyBufferFlushAgeEdit,
               &DirtyBufferFlushDiskCheckBox,
               &AddBufferSettingsButton,
               &AlterBufferSettingsButton,
               &DeleteBufferSettingsButton,
               &MoveBufferSettingsUpButton,
               &MoveBufferSettingsDownButton,
               &TableExtensionsEdit,
               &IndexExtensionsEdit,
               &BlobExtensionsEdit,
               &LockExtensionsEdit,
               &ConfigExtensionEdit,
               &LogExtensionEdit,
               &CatalogExtensionsEdit,
               &BackupExtensionsEdit,
               &UpdateExtensionsEdit,
               &PublishExtensionsEdit,
               &SignatureEdit,
               &CatalogNameEdit,
               &ConfigNameEdit,
               &EncryptionPasswordEdit,
               &OKButton,
               &CancelButton};
  ServerEncryptionPasswordEdit.SetPassword(true);
  EncryptionPasswordEdit.SetPassword(true);
  NameEdit.SetOnChange([this] { NameEditChange(); });
  // Both radio buttons share one handler, which looks at the checked state and not at which of the
  // two was clicked.
  OnDiskRadioButton.SetOnClick([this] { OnDiskRadioButtonClick(); });
  InMemoryRadioButton.SetOnClick([this] { OnDiskRadioButtonClick(); });
  // These editors share one handler, which marks the buffer settings as modified and refreshes the
  // buttons that depend on the pattern.
  for (TServerDialogControl* Editor : {&FilePatternEdit, &BlockSizeEdit, &MaximumMemoryEdit,
                                       &DirtyBufferFlushAgeEdit})
    Editor->SetOnChange([this] { FilePatternEditChange(); });
  AddBufferSettingsButton.SetOnClick([this] { AddBufferSettingsButtonClick(); });
  AlterBufferSettingsButton.SetOnClick([this] { AlterBufferSettingsButtonClick(); });
  DeleteBufferSettingsButton.SetOnClick([this] { DeleteBufferSettingsButtonClick(); });
  MoveBufferSettingsUpButton.SetOnClick([this] { MoveBufferSettingsUpButtonClick(); });
  MoveBufferSettingsDownButton.SetOnClick([this] { MoveBufferSettingsDownButtonClick(); });
  OKButton.SetOnClick([this] { CloseModal(mrOk); });
  CancelButton.SetOnClick([this] { CloseModal(mrCancel); });
  // These start disabled because there is neither a name, a pattern nor a selected row yet.
  // OKButton is enabled by NameEditChange as soon as a name is set, which LoadConfiguration
  // normally does; the others follow UpdateBufferSettingsButtons.
  for (TServerDialogControl* Button : {&AddBufferSettingsButton, &AlterBufferSettingsButton,
                                       &DeleteBufferSettingsButton, &MoveBufferSettingsUpButton,
                                       &MoveBufferSettingsDownButton, &OKButton})
    Button->SetEnabled(false);
  FActivePage = u"Server";
  FFocused = NameEdit.GetName();
}

const std::vector<TORVString>& TServerDialog::GetPages() {
  // The texts are compared with each control's GetPage, and the console looks for "Buffering" by
  // name, so a page renamed here must be renamed there as well. The static vector is built once
  // and returned by reference.
  static const std::vector<TORVString> Pages{u"Server",   u"Connections", u"Sessions",      u"Configuration",
                                             u"Behavior", u"Buffering",   u"Customizations"};
  return Pages;
}

// Returns the first control whose name matches, or nullptr, which callers have to test for.
TServerDialogControl* TServerDialog::FindControl(const TORVString& Name) const {
  for (TServerDialogControl* Control : FControls)
    if (SameString(Control->GetName(), Name)) return Control;
  return nullptr;
}

// Expects a dialog with an empty buffer settings list: entries are appended to what is there, so
// loading twice would list them twice. The first row is not selected here but in FormShow.
void TServerDialog::LoadConfiguration(const TServerConfiguration& Configuration, bool NamedServer) {
  NameEdit.SetText(Configuration.ServerName);
  DescriptionMemo.SetLines(SplitLines(Configuration.ServerDescription));
  RunJobsCheckBox.SetChecked(Configuration.ServerRunJobs);
  JobCategoryEdit.SetText(Configuration.ServerJobCategory);
  JobRetriesEdit.SetText(IntToString(Configuration.ServerJobRetries));
  // Both buttons are set from the one value, so exactly one ends up checked. A character set other
  // than csUnicode shows as ANSI.
  UnicodeRadioButton.SetChecked(Configuration.CharacterSet == csUnicode);
  AnsiRadioButton.SetChecked(Configuration.CharacterSet != csUnicode);
  ThreadCacheSizeEdit.SetText(IntToString(Configuration.ServerThreadCacheSize));
  IPAddressEdit.SetText(Configuration.ServerAddress);
  PortEdit.SetText(IntToString(Configuration.ServerPort));
  AuthorizedAddressesMemo.SetLines(SplitLines(Configuration.ServerAuthorizedAddresses));
  BlockedAddressesMemo.SetLines(SplitLines(Configuration.ServerBlockedAddresses));
  ServerEncryptionPasswordEdit.SetText(Configuration.ServerEncryptionPassword);
  EncryptedOnlyCheckBox.SetChecked(Configuration.ServerEncryptedOnly);
  TimeoutEdit.SetText(IntToString(Configuration.ServerSessionTimeout));
  DeadSessionIntervalEdit.SetText(IntToString(Configuration.ServerDeadSessionInterval));
  DeadSessionExpirationEdit.SetText(IntToString(Configuration.ServerDeadSessionExpiration));
  MaxDeadSessionsEdit.SetText(IntToString(Configuration.ServerMaxDeadSessions));
  MaxLogFileSizeEdit.SetText(IntToString(Configuration.MaxLogFileSize));
  LogInformationCheckBox.SetChecked(Configuration.LogCategories.Contains(lcInformation));
  LogWarningCheckBox.SetChecked(Configuration.LogCategories.Contains(lcWarning));
  LogErrorCheckBox.SetChecked(Configuration.LogCategories.Contains(lcError));
  InMemoryRadioButton.SetChecked(Configuration.ConfigMemory);
  OnDiskRadioButton.SetChecked(!Configuration.ConfigMemory);
  ConfigPathEdit.SetText(Configuration.ConfigPath);
  // Follows the same rule as OnDiskRadioButtonClick, but without clearing the path, so a stored
  // path stays visible though disabled.
  ConfigPathEdit.SetEnabled(!Configuration.ConfigMemory);
  TempTablesPathEdit.SetText(Configuration.TempTablesPath);
  ShowDatabaseCatalogInfoCheckBox.SetChecked(Configuration.ShowDatabaseCatalogInfo);
  CacheModulesCheckBox.SetChecked(Configuration.CacheModules);
  EnableBufferingCheckBox.SetChecked(Configuration.BufferedFileIO);
  DirtyBufferFlushIntervalEdit.SetText(IntToString(Configuration.BufferedFileIOFlushInterval));
  // Each line of the stored text is one entry; its parsed numbers become text again, because the
  // rows hold text only.
  for (const TORVString& Line : SplitLines(Configuration.BufferedFileIOSettings)) {
    const TORVBufferSettingsEntry Setting = ParseBufferedFileIOSetting(Line);
    AddExistingBufferSettings(Setting.FilePattern, Setting.BlockSize, Setting.MaximumMemory, Setting.FlushAge,
                              Setting.FlushToDisk);
  }
  TableExtensionsEdit.SetText(Configuration.TableExtension);
  IndexExtensionsEdit.SetText(Configuration.TableIndexExtension);
  BlobExtensionsEdit.SetText(Configuration.TableBlobExtension);
  LockExtensionsEdit.SetText(Configuration.LockExtension);
  ConfigExtensionEdit.SetText(Configuration.ConfigExtension);
  LogExtensionEdit.SetText(Configuration.LogExtension);
  CatalogExtensionsEdit.SetText(Configuration.CatalogExtension);
  BackupExtensionsEdit.SetText(Configuration.BackupExtension);
  UpdateExtensionsEdit.SetText(Configuration.UpdateExtension);
  PublishExtensionsEdit.SetText(Configuration.TablePublishExtension);
  SignatureEdit.SetText(Configuration.Signature);
  CatalogNameEdit.SetText(Configuration.CatalogName);
  ConfigNameEdit.SetText(Configuration.ConfigName);
  EncryptionPasswordEdit.SetText(Configuration.EncryptionPassword);
  // NamedServer locks the name. SetText does not look at the read-only state; it is the console
  // that refuses to change such a control.
  NameEdit.SetReadOnly(NamedServer);
}

// Does no range checks of its own. Fields such as the port are checked by CheckValues when OK is
// accepted, so call this after CloseModal(mrOk) has returned true.
void TServerDialog::SaveConfiguration(TServerConfiguration& Configuration) const {
  Configuration.ServerName = NameEdit.GetText();
  Configuration.ServerDescription = DescriptionMemo.GetText();
  Configuration.ServerRunJobs = RunJobsCheckBox.GetChecked();
  Configuration.ServerJobCategory = JobCategoryEdit.GetText();
  Configuration.ServerJobRetries = StringToInt(JobRetriesEdit.GetText());
  // With neither button checked the result is Unicode, the same choice CheckCharacterSet makes.
  Configuration.CharacterSet = AnsiRadioButton.GetChecked() ? csAnsi : csUnicode;
  Configuration.ServerThreadCacheSize = StringToInt(ThreadCacheSizeEdit.GetText());
  Configuration.ServerAddress = IPAddressEdit.GetText();
  Configuration.ServerPort = StringToInt(PortEdit.GetText());
  // The address memos are split and joined again so that each stored line ends in CR LF, whether
  // or not the user ended the last one. The description above is stored just as it stands.
  Configuration.ServerAuthorizedAddresses = LinesText(AuthorizedAddressesMemo.GetLines());
  Configuration.ServerBlockedAddresses = LinesText(BlockedAddressesMemo.GetLines());
  Configuration.ServerEncryptionPassword = ServerEncryptionPasswordEdit.GetText();
  Configuration.ServerEncryptedOnly = EncryptedOnlyCheckBox.GetChecked();
  Configuration.ServerSessionTimeout = StringToInt(TimeoutEdit.GetText());
  Configuration.ServerDeadSessionInterval = StringToInt(DeadSessionIntervalEdit.GetText());
  Configuration.ServerDeadSessionExpiration = StringToInt(DeadSessionExpirationEdit.GetText());
  Configuration.ServerMaxDeadSessions = StringToInt(MaxDeadSessionsEdit.GetText());
  Configuration.MaxLogFileSize = StringToInt(MaxLogFileSizeEdit.GetText());
  // Starts from an empty set, since Include only adds: a category switched off in the dialog would
  // otherwise stay on.
  Configuration.LogCategories = TORVLogCategories();
  if (LogInformationCheckBox.GetChecked()) Configuration.LogCategories.Include(lcInformation);
  if (LogWarningCheckBox.GetChecked()) Configuration.LogCategories.Include(lcWarning);
  if (LogErrorCheckBox.GetChecked()) Configuration.LogCategories.Include(lcError);
  Configuration.ConfigMemory = InMemoryRadioButton.GetChecked();
  Configuration.ConfigPath = ConfigPathEdit.GetText();
  Configuration.TempTablesPath = TempTablesPathEdit.GetText();
  Configuration.ShowDatabaseCatalogInfo = ShowDatabaseCatalogInfoCheckBox.GetChecked();
  Configuration.CacheModules = CacheModulesCheckBox.GetChecked();
  Configuration.BufferedFileIO = EnableBufferingCheckBox.GetChecked();
  Configuration.BufferedFileIOFlushInterval = StringToInt(DirtyBufferFlushIntervalEdit.GetText());
  std::vector<TORVString> Lines;
  // Only the rows of the list are saved. Values still in the editors are lost unless Add or Alter
  // has put them in a row, which is what the question in FormCloseQuery is about. The column order
  // is that of EditorsItem: block size, maximum memory, flush age, flush to disk.
  for (const TServerDialogListItem& Item : FBufferSettings) {
    TORVBufferSettingsEntry Setting;
    Setting.FilePattern = Item.Caption;
    Setting.BlockSize = StringToInt(Item.SubItems[0]);
    Setting.MaximumMemory = StringToInt(Item.SubItems[1]);
    Setting.FlushAge = StringToInt(Item.SubItems[2]);
    Setting.FlushToDisk = StrToBoolean(Item.SubItems[3]);
    Lines.push_back(BufferedFileIOSettingLine(Setting));
  }
  Configuration.BufferedFileIOSettings = LinesText(Lines);
  Configuration.TableExtension = TableExtensionsEdit.GetText();
  Configuration.TableIndexExtension = IndexExtensionsEdit.GetText();
  Configuration.TableBlobExtension = BlobExtensionsEdit.GetText();
  Configuration.LockExtension = LockExtensionsEdit.GetText();
  Configuration.ConfigExtension = ConfigExtensionEdit.GetText();
  Configuration.LogExtension = LogExtensionEdit.GetText();
  Configuration.CatalogExtension = CatalogExtensionsEdit.GetText();
  Configuration.BackupExtension = BackupExtensionsEdit.GetText();
  Configuration.UpdateExtension = UpdateExtensionsEdit.GetText();
  Configuration.TablePublishExtension = PublishExtensionsEdit.GetText();
  Configuration.Signature = SignatureEdit.GetText();
  Configuration.CatalogName = CatalogNameEdit.GetText();
  Configuration.ConfigName = ConfigNameEdit.GetText();
  Configuration.EncryptionPassword = EncryptionPasswordEdit.GetText();
}

// The result is set only if FormCloseQuery agrees. On false it keeps its former value, which for
// an open dialog is mrNone, so the loop in the console's ShowDialog continues.
bool TServerDialog::CloseModal(TServerModalResult Result) {
  bool CanClose = true;
  FormCloseQuery(Result, CanClose);
  if (CanClose) FModalResult = Result;
  return CanClose;
}

void TServerDialog::FormShow() {
  // Fills the editors from the first row and enables the buttons that fit it. An empty list leaves
  // no selection, so it is skipped.
  if (!FBufferSettings.empty()) SelectBufferSettings(0);
}

void TServerDialog::ShowError(const TServerDialogControl& Control, const TORVString& Msg) {
  // Page and focus move to the faulty control before the callback runs, and do so even if no
  // callback is set.
  FActivePage = Control.GetPage();
  FFocused = Control.GetName();
  if (FOnError) FOnError(Control.GetPage(), Control.GetName(), Msg);
}

bool TServerDialog::CheckNotEmpty(const TServerDialogControl& Control, const TORVString& Msg) {
  if (!Control.GetText().empty()) return true;
  ShowError(Control, Msg);
  return false;
}

bool TServerDialog::CheckInteger(const TServerDialogControl& Control, int32_t Minimum, int32_t Maximum,
                                 const TORVString& Msg) {
  int32_t Value = 0;
  // A text that is no number and a number out of range give the same message. Both limits are
  // allowed values: for 1 to 4096, "4096" passes, "0" and "4097" fail.
  if (ReadInteger(Control.GetText(), Value) && Value >= Minimum && Value <= Maximum) return true;
  ShowError(Control, Msg);
  return false;
}

bool TServerDialog::CheckFolder(const TServerDialogControl& Control, const TORVString& EmptyMsg,
                                const TORVString& MissingMsg) {
  // The empty case comes first with its own message, so the user sees one error and the platform
  // is not asked about an empty path.
  if (!CheckNotEmpty(Control, EmptyMsg)) return false;
  if (PlatformDirectoryExists(Control.GetText())) return true;
  ShowError(Control, MissingMsg);
  return false;
}

// Records which configuration already exists and with which character set. Until this is called,
// CheckCharacterSet accepts either choice.
void TServerDialog::SetConfigurationCharacterSet(const TORVString& Path, const TORVString& Name,
                                                 TORVCharacterSet CharacterSet) {
  FCharacterSetFixed = true;
  FConfigurationPath = Path;
  FConfigurationName = Name;
  FConfigurationCharacterSet = CharacterSet;
}

// Refuses another character set only while folder and name still point to the recorded
// configuration. If that was created with Unicode, choosing ANSI fails, but choosing ANSI along
// with a new folder passes, as that means a different configuration. A configuration kept in
// memory is not checked.
bool TServerDialog::CheckCharacterSet() {
  if (!FCharacterSetFixed || !OnDiskRadioButton.GetChecked()) return true;
  // The path must match exactly, while the name is compared in upper case.
  if (ConfigPathEdit.GetText() != FConfigurationPath || !SameString(UpperCaseString(ConfigNameEdit.GetText()),
                                                                    UpperCaseString(FConfigurationName)))
    return true;
  const TORVCharacterSet Chosen = AnsiRadioButton.GetChecked() ? csAnsi : csUnicode;
  if (Chosen == FConfigurationCharacterSet) return true;
  const TORVString Kept = FConfigurationCharacterSet == csUnicode ? u"Unicode" : u"ANSI";
  // The error goes to the button the user has chosen, so the focus lands on the choice to be
  // undone.
  ShowError(Chosen == csAnsi ? AnsiRadioButton : UnicodeRadioButton,
            u"The configuration " + FConfigurationName + u" was created with the " + Kept +
                u" character set and opens only with it: keep " + Kept +
                u", or choose another configuration folder or name for a new configuration");
  return false;
}

bool TServerDialog::CheckValues() {
  // The largest value ReadInteger can return, so for these fields only the lower limit matters.
  constexpr int32_t Unbounded = std::numeric_limits<int32_t>::max();
  // The && chain stops at the first failure, so one error is shown per attempt and the focus stays
  // on that field; the order of the checks is the order in which errors appear. The configuration
  // folder is needed only if the configuration is kept on disk. CheckCharacterSet comes last, when
  // folder and name have passed their own checks.
  return CheckNotEmpty(NameEdit, u"You must provide a server name") &&
         CheckNotEmpty(DescriptionMemo, u"You must provide a server description") &&
         CheckInteger(ThreadCacheSizeEdit, 1, 4096,
                      u"You must provide a valid thread cache size value between 1 and 4096") &&
         CheckInteger(PortEdit, 1, 65535, u"You must provide a valid port value between 1 and 65535") &&
         CheckNotEmpty(ServerEncryptionPasswordEdit, u"You must provide an encryption password ") &&
         CheckInteger(TimeoutEdit, 60, Unbounded,
                      u"You must provide a valid session timeout value greater than or equal to 60") &&
         CheckInteger(DeadSessionIntervalEdit, 30, Unbounded,
                      u"You must provide a valid dead session interval value greater than or equal to 30") &&
         CheckInteger(DeadSessionExpirationEdit, 10, Unbounded,
                      u"You must provide a valid dead session expiration value greater than or equal to 10") &&
         CheckInteger(MaxDeadSessionsEdit, 1, Unbounded,
                      u"You must provide a valid maximum dead sessions value greater than or equal to 1") &&
         (!OnDiskRadioButton.GetChecked() ||
          CheckFolder(ConfigPathEdit, u"You must provide a configuration file folder",
                      u"You must enter a valid configuration file folder")) &&
         CheckInteger(MaxLogFileSizeEdit, 262144, Unbounded,
                      u"You must provide a valid maximum log file size greater than or equal to 262144") &&
         CheckFolder(TempTablesPathEdit, u"You must provide a temporary tables folder",
                     u"You must enter a valid temporary tables folder") &&
         CheckNotEmpty(ConfigNameEdit, u"You must provide a configuration name") &&
         CheckNotEmpty(CatalogNameEdit, u"You must provide a catalog name") &&
         CheckNotEmpty(ConfigExtensionEdit, u"You must provide a configuration file extension") &&
         CheckNotEmpty(LockExtensionsEdit, u"You must provide a lock files extension") &&
         CheckNotEmpty(LogExtensionEdit, u"You must provide a log file extension") &&
         CheckNotEmpty(BackupExtensionsEdit, u"You must provide a backup files extension") &&
         CheckNotEmpty(UpdateExtensionsEdit, u"You must provide an update files extension") &&
         CheckNotEmpty(CatalogExtensionsEdit, u"You must provide a catalog files extension") &&
         CheckNotEmpty(TableExtensionsEdit, u"You must provide a tables file extension") &&
         CheckNotEmpty(IndexExtensionsEdit, u"You must provide an indexes file extension") &&
         CheckNotEmpty(BlobExtensionsEdit, u"You must provide a BLOBs file extension") &&
         CheckNotEmpty(PublishExtensionsEdit, u"You must provide a publish file extension") &&
         CheckNotEmpty(SignatureEdit, u"You must provide a signature") &&
         CheckNotEmpty(EncryptionPasswordEdit, u"You must provide an encryption password") && CheckCharacterSet();
}

void TServerDialog::FormCloseQuery(TServerModalResult Result, bool& CanClose) {
  // Asked before the value checks, as it is about editor values that belong to no row yet. No
  // keeps the dialog open with those values untouched, so they can still be added or altered.
  if (Result == mrOk && BufferSettingsPropertiesModified &&
      !Ask(u"The buffer settings have been modified. Are you sure that you want to continue and discard these "
           u"modifications ?")) {
    CanClose = false;
    return;
  }
  // Closing with a result other than mrOk skips the value checks, so a user can cancel with
  // invalid fields. Closing is set only when the dialog really closes; from then on a selection
  // change no longer loads the editors.
  if (!CanClose || Result != mrOk) {
    if (CanClose) Closing = true;
    return;
  }
  CanClose = CheckValues();
  if (CanClose) Closing = true;
}

// Also runs when LoadConfiguration sets the name, as the handler is hooked up in the constructor.
void TServerDialog::NameEditChange() { OKButton.SetEnabled(!NameEdit.GetText().empty()); }

void TServerDialog::OnDiskRadioButtonClick() {
  // Reads the state after the click, so whoever calls Click must have set the checked state first,
  // as the console does.
  const bool OnDisk = OnDiskRadioButton.GetChecked();
  // The path is dropped and not remembered: going to memory and back to disk leaves it empty, and
  // OK then fails until a folder is entered.
  if (!OnDisk) ConfigPathEdit.SetText(TORVString());
  ConfigPathEdit.SetEnabled(OnDisk);
}

// Adds a stored entry without validation or a search for duplicates, and leaves the selection
// alone. With 8, 16, 30 and true the row's columns are "8", "16", "30" and "Yes".
void TServerDialog::AddExistingBufferSettings(const TORVString& FilePattern, int32_t BlockSize,
                                              int32_t MaximumMemory, int32_t FlushAge, bool FlushToDisk) {
  ModifyingBufferSettings = true;
  FBufferSettings.push_back({FilePattern,
                             {IntToString(BlockSize), IntToString(MaximumMemory), IntToString(FlushAge),
                              BooleanToStr(FlushToDisk)}});
  ModifyingBufferSettings = false;
}

// Keeps the numbers as typed, so validation has to come before it: SaveConfiguration later
// converts these texts. LoadBufferSettingsInformation reads the columns by the same positions.
TServerDialogListItem TServerDialog::EditorsItem() const {
  return {FilePatternEdit.GetText(),
          {BlockSizeEdit.GetText(), MaximumMemoryEdit.GetText(), DirtyBufferFlushAgeEdit.GetText(),
           BooleanToStr(DirtyBufferFlushDiskCheckBox.GetChecked())}};
}

// Index -1 means no row, which empties the editors unless loading is held back by a flag.
void TServerDialog::SelectBufferSettings(int32_t Index) {
  FBufferSettingsSelected = Index;
  BufferSettingsListViewSelectItem(Index);
}

void TServerDialog::AddBufferSettingsButtonClick() {
  if (!ValidateBufferSettingsInformation(true)) return;
  // While this is set, selecting the new row does not reload the editors, which already hold its
  // values.
  ModifyingBufferSettings = true;
  FBufferSettings.push_back(EditorsItem());
  BufferSettingsPropertiesModified = false;
  SelectBufferSettings(static_cast<int32_t>(FBufferSettings.size()) - 1);
  ModifyingBufferSettings = false;
  // Needed here because the held-back selection skipped LoadBufferSettings, which would have
  // refreshed the buttons for the longer list.
  UpdateBufferSettingsButtons();
  FFocused = FilePatternEdit.GetName();
}

void TServerDialog::AlterBufferSettingsButtonClick() {
  // The editors are checked before the row is replaced, so a failed check leaves the row as it
  // was. Selection and row count stay the same, so the buttons need no refresh.
  if (FBufferSettingsSelected < 0 || !ValidateBufferSettingsInformation(false)) return;
  FBufferSettings[static_cast<size_t>(FBufferSettingsSelected)] = EditorsItem();
  BufferSettingsPropertiesModified = false;
}

void TServerDialog::DeleteBufferSettingsButtonClick() {
  if (FBufferSettingsSelected >= 0 && Ask(u"Are you sure that you want to delete these buffer settings ?")) {
    FBufferSettings.erase(FBufferSettings.begin() + FBufferSettingsSelected);
    // The index now points to the following row or past the end, so the selection is cleared at
    // once. That also empties the editors and drops their modified mark.
    SelectBufferSettings(-1);
  }
  UpdateBufferSettingsButtons();
}

void TServerDialog::MoveBufferSettingsUpButtonClick() {
  if (FBufferSettingsSelected > 0) MoveBufferSettings(FBufferSettingsSelected, FBufferSettingsSelected - 1);
}

void TServerDialog::MoveBufferSettingsDownButtonClick() {
  const int32_t Count = static_cast<int32_t>(FBufferSettings.size());
  // The last row cannot move down. The target is given as a place to insert before the old row is
  // removed, hence +2: the row must go behind its neighbour, and for the last but one row that is
  // the end of the list.
  if (FBufferSettingsSelected >= 0 && FBufferSettingsSelected < Count - 1)
    MoveBufferSettings(FBufferSettingsSelected, FBufferSettingsSelected + 2);
}

// Inserts a copy at ToIndex, then removes the old row. With A, B, C, moving B down calls (1, 3):
// A, B, C, B, then index 1 goes, giving A, C, B with 2 selected. Moving B up calls (1, 0): B, A,
// B, C, then index 2 goes, giving B, A, C with 0 selected.
void TServerDialog::MoveBufferSettings(int32_t FromIndex, int32_t ToIndex) {
  if (FromIndex == ToIndex) return;
  ModifyingBufferSettings = true;
  // A real copy, not a reference, since the insertion may move the vector's elements.
  const TServerDialogListItem Copy = FBufferSettings[static_cast<size_t>(FromIndex)];
  FBufferSettings.insert(FBufferSettings.begin() + ToIndex, Copy);
  // An insertion in front of the old row has pushed it one place back; one behind it has not.
  FBufferSettings.erase(FBufferSettings.begin() + (ToIndex < FromIndex ? FromIndex + 1 : FromIndex));
  FBufferSettingsSelected = ToIndex < FromIndex ? ToIndex : ToIndex - 1;
  ModifyingBufferSettings = false;
  UpdateBufferSettingsButtons();
}

// Index is -1 or an existing row; callers ensure this. The selection is recorded even when loading
// is held back. Otherwise the editors are overwritten without a question, and changes not yet
// added or altered are gone.
void TServerDialog::BufferSettingsListViewSelectItem(int32_t Index) {
  FBufferSettingsSelected = Index;
  if (Closing || ModifyingBufferSettings) return;
  LoadBufferSettings();
}

void TServerDialog::FilePatternEditChange() {
  // The buttons are refreshed for loaded text as well, but only a change from outside a load
  // counts as a modification.
  UpdateBufferSettingsButtons();
  if (!LoadingBufferSettings) BufferSettingsPropertiesModified = true;
}

// Depends on the pattern, the row count and the selection, so it has to run after a change to one
// of them. With three rows and index 2 selected, up is enabled and down is not, as 2 < 2 fails; a
// single row allows neither.
void TServerDialog::UpdateBufferSettingsButtons() {
  const bool HasPattern = !FilePatternEdit.GetText().empty();
  const int32_t Count = static_cast<int32_t>(FBufferSettings.size());
  const int32_t I = FBufferSettingsSelected;
  AddBufferSettingsButton.SetEnabled(HasPattern);
  AlterBufferSettingsButton.SetEnabled(I >= 0 && HasPattern);
  DeleteBufferSettingsButton.SetEnabled(I >= 0);
  MoveBufferSettingsUpButton.SetEnabled(I >= 1);
  MoveBufferSettingsDownButton.SetEnabled(I >= 0 && I < Count - 1);
}

void TServerDialog::LoadBufferSettingsInformation(const TServerDialogListItem& Item) {
  // Must be set before the first SetText, because each changed text calls FilePatternEditChange,
  // which would otherwise mark the loaded values as modified.
  LoadingBufferSettings = true;
  FilePatternEdit.SetText(Item.Caption);
  BlockSizeEdit.SetText(Item.SubItems[0]);
  MaximumMemoryEdit.SetText(Item.SubItems[1]);
  DirtyBufferFlushAgeEdit.SetText(Item.SubItems[2]);
  DirtyBufferFlushDiskCheckBox.SetChecked(StrToBoolean(Item.SubItems[3]));
  LoadingBufferSettings = false;
  // The editors now equal the row, so earlier unsaved changes no longer count and OK will not ask
  // about them.
  BufferSettingsPropertiesModified = false;
}

void TServerDialog::ClearBufferSettingsInformation() {
  // Guarded in the same way as loading a row: emptying the editors is not a change by the user.
  LoadingBufferSettings = true;
  for (TServerDialogControl* Editor : {&FilePatternEdit, &BlockSizeEdit, &MaximumMemoryEdit,
                                       &DirtyBufferFlushAgeEdit})
    Editor->SetText(TORVString());
  DirtyBufferFlushDiskCheckBox.SetChecked(false);
  LoadingBufferSettings = false;
  BufferSettingsPropertiesModified = false;
}

void TServerDialog::LoadBufferSettings() {
  if (FBufferSettingsSelected >= 0)
    LoadBufferSettingsInformation(FBufferSettings[static_cast<size_t>(FBufferSettingsSelected)]);
  else
    ClearBufferSettingsInformation();
  // SetText makes no callback for equal text, so the editors cannot be relied on to refresh the
  // buttons after a new selection.
  UpdateBufferSettingsButtons();
}

// Checks the editors before they become a row. IsNew compares the pattern with all rows; otherwise
// the selected row is left out, so Alter can keep its own pattern but not take that of another
// row. An empty pattern is not tested here: Add and Alter are disabled without one.
bool TServerDialog::ValidateBufferSettingsInformation(bool IsNew) {
  const TORVString& Pattern = FilePatternEdit.GetText();
  for (size_t I = 0; I < FBufferSettings.size(); ++I) {
    if (!IsNew && static_cast<int32_t>(I) == FBufferSettingsSelected) continue;
    if (SameString(FBufferSettings[I].Caption, Pattern)) {
      ShowError(FilePatternEdit, u"The file pattern " + Pattern + u" already exists");
      return false;
    }
  }
  // The limits are checked one after another, so only the first bad value is reported and focused.
  // Unlike the two sizes, the flush age may be 0.
  if (!CheckInteger(BlockSizeEdit, 1, 4096,
                    u"You must provide a valid block size greater than or equal to 1KB and less than or equal to "
                    u"4096KB"))
    return false;
  if (!CheckInteger(MaximumMemoryEdit, 1, 65536,
                    u"You must provide a valid maximum memory size greater than or equal to 1MB and less than or "
                    u"equal to 65536MB"))
    return false;
  return CheckInteger(DirtyBufferFlushAgeEdit, 0, 3600,
                      u"You must provide a valid flush age greater than or equal to 0 secs and less than or equal to "
                      u"3600 secs");
}

}  // namespace orv
