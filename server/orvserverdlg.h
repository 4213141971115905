// The options dialog as a model: its pages' controls under their names,
// the buffered file I/O entry list with its commands, and the checks made
// when it is closed with OK. The front-end shows it and types into it;
// questions and error boxes go through its two hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "server/orvserverhost.h"

namespace orv {

enum TServerDialogControlKind : uint8_t { dckEdit, dckMemo, dckCheckBox, dckRadioButton, dckButton };
enum TServerModalResult : uint8_t { mrNone, mrOk, mrCancel };

// One control: an edit or memo holds Text (a memo's lines separated by
// CR LF), a box or radio button Checked. A radio button's group is the
// Group text; choosing one clears the others of its group.
class TServerDialogControl {
 public:
  TServerDialogControl(TORVString Name, TServerDialogControlKind Kind, TORVString Page, TORVString Group,
                       TORVString Caption)
      : FName(std::move(Name)), FKind(Kind), FPage(std::move(Page)), FGroup(std::move(Group)),
        FCaption(std::move(Caption)) {}
  TServerDialogControl(const TServerDialogControl&) = delete;
  TServerDialogControl& operator=(const TServerDialogControl&) = delete;

  const TORVString& GetName() const { return FName; }
  TServerDialogControlKind GetKind() const { return FKind; }
  const TORVString& GetPage() const { return FPage; }
  const TORVString& GetGroup() const { return FGroup; }
  const TORVString& GetCaption() const { return FCaption; }
  const TORVString& GetText() const { return FText; }
  // Fires OnChange when the text differs.
  void SetText(const TORVString& Value);
  bool GetChecked() const { return FChecked; }
  void SetChecked(bool Value) { FChecked = Value; }
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value) { FEnabled = Value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // Shown as "*" in place of each character.
  bool GetPassword() const { return FPassword; }
  void SetPassword(bool Value) { FPassword = Value; }
  void SetOnChange(std::function<void()> Value) { FOnChange = std::move(Value); }
  void SetOnClick(std::function<void()> Value) { FOnClick = std::move(Value); }
  void Click() {
    if (FOnClick) FOnClick();
  }
  // Memo lines, and a memo set from lines.
  std::vector<TORVString> GetLines() const;
  void SetLines(const std::vector<TORVString>& Lines);

 private:
  TORVString FName;
  TServerDialogControlKind FKind;
  TORVString FPage;
  TORVString FGroup;
  TORVString FCaption;
  TORVString FText;
  bool FChecked = false;
  bool FEnabled = true;
  bool FReadOnly = false;
  bool FPassword = false;
  std::function<void()> FOnChange;
  std::function<void()> FOnClick;
};

// An entry of the buffered file I/O list: the file pattern, then
// block size, maximum memory, flush age and "Yes"/"No".
struct TServerDialogListItem {
  TORVString Caption;
  std::vector<TORVString> SubItems;
};

class TServerDialog : public TORVBaseObject {
 public:
  // FormCreate: every control made, "Server" the active page.
  TServerDialog();

  // A Yes/No question; True for Yes. Unset: No.
  void SetOnAsk(std::function<bool(const TORVString& Text)> Value) { FOnAsk = std::move(Value); }
  // An error box naming the page and control it activated and focused.
  void SetOnError(std::function<void(const TORVString& Page, const TORVString& Control, const TORVString& Msg)> Value) {
    FOnError = std::move(Value);
  }

  const TORVString& GetCaption() const { return FCaption; }
  void SetCaption(const TORVString& Value) { FCaption = Value; }
  const TORVString& GetActivePage() const { return FActivePage; }
  const TORVString& GetFocused() const { return FFocused; }
  TServerModalResult GetModalResult() const { return FModalResult; }
  // The pages in tab order, and the controls in their order.
  static const std::vector<TORVString>& GetPages();
  const std::vector<TServerDialogControl*>& GetControls() const { return FControls; }
  // By name, ignoring case; nullptr when there is none.
  TServerDialogControl* FindControl(const TORVString& Name) const;

  // Opening: fills every control from the configuration and the entries
  // from its buffered lines; a malformed line raises before anything is
  // shown. A named server's name cannot be edited.
  void LoadConfiguration(const TServerConfiguration& Configuration, bool NamedServer);
  // The configuration on disk at Path with Name was made under
  // CharacterSet: its encryption opens under that character set alone, so
  // OK refuses another one while the dialog still names that
  // configuration (another folder or name, or one in memory, is a new
  // configuration and may take either).
  void SetConfigurationCharacterSet(const TORVString& Path, const TORVString& Name, TORVCharacterSet CharacterSet);
  // OK accepted: every control read back into Configuration; text that is
  // not an integer raises the conversion error.
  void SaveConfiguration(TServerConfiguration& Configuration) const;
  // A close asked for with Result; whether the dialog closed.
  bool CloseModal(TServerModalResult Result);

  void FormShow();
  void FormCloseQuery(TServerModalResult Result, bool& CanClose);
  void NameEditChange();
  void OnDiskRadioButtonClick();
  void AddExistingBufferSettings(const TORVString& FilePattern, int32_t BlockSize, int32_t MaximumMemory,
                                 int32_t FlushAge, bool FlushToDisk);
  void AddBufferSettingsButtonClick();
  void AlterBufferSettingsButtonClick();
  void DeleteBufferSettingsButtonClick();
  void MoveBufferSettingsUpButtonClick();
  void MoveBufferSettingsDownButtonClick();
  void MoveBufferSettings(int32_t FromIndex, int32_t ToIndex);
  // The list's selection changed to Index (-1: none).
  void BufferSettingsListViewSelectItem(int32_t Index);
  void FilePatternEditChange();
  void UpdateBufferSettingsButtons();
  void LoadBufferSettingsInformation(const TServerDialogListItem& Item);
  void ClearBufferSettingsInformation();
  void LoadBufferSettings();
  // Whether the entry editors hold an entry that may be added (IsNew) or
  // replace the selected one.
  bool ValidateBufferSettingsInformation(bool IsNew);

  const std::vector<TServerDialogListItem>& GetBufferSettings() const { return FBufferSettings; }
  int32_t GetBufferSettingsSelected() const { return FBufferSettingsSelected; }
  bool GetBufferSettingsPropertiesModified() const { return BufferSettingsPropertiesModified; }
  bool GetClosing() const { return Closing; }

  // Published controls, in the pages' order.
  TServerDialogControl NameEdit{u"NameEdit", dckEdit, u"Server", u"Server Name", u"Name"};
  TServerDialogControl DescriptionMemo{u"DescriptionMemo", dckMemo, u"Server", u"Server Name", u"Description"};
  TServerDialogControl RunJobsCheckBox{u"RunJobsCheckBox", dckCheckBox, u"Server", u"Jobs", u"Run Jobs"};
  TServerDialogControl JobCategoryEdit{u"JobCategoryEdit", dckEdit, u"Server", u"Jobs", u"Category"};
  TServerDialogControl JobRetriesEdit{u"JobRetriesEdit", dckEdit, u"Server", u"Jobs", u"Number of Retries"};
  TServerDialogControl AnsiRadioButton{u"AnsiRadioButton", dckRadioButton, u"Server", u"Character Set", u"ANSI"};
  TServerDialogControl UnicodeRadioButton{u"UnicodeRadioButton", dckRadioButton, u"Server", u"Character Set",
                                          u"Unicode"};
  TServerDialogControl ThreadCacheSizeEdit{u"ThreadCacheSizeEdit", dckEdit, u"Connections", u"Connections",
                                           u"Thread Cache Size"};
  TServerDialogControl IPAddressEdit{u"IPAddressEdit", dckEdit, u"Connections", u"Connections",
                                     u"Listen on IP Address"};
  TServerDialogControl PortEdit{u"PortEdit", dckEdit, u"Connections", u"Connections", u"Port"};
  TServerDialogControl AuthorizedAddressesMemo{u"AuthorizedAddressesMemo", dckMemo, u"Connections", u"Connections",
                                               u"Authorized IP Addresses"};
  TServerDialogControl BlockedAddressesMemo{u"BlockedAddressesMemo", dckMemo, u"Connections", u"Connections",
                                            u"Blocked IP Addresses"};
  TServerDialogControl ServerEncryptionPasswordEdit{u"ServerEncryptionPasswordEdit", dckEdit, u"Connections",
                                                    u"Connections", u"Encryption Password"};
  TServerDialogControl EncryptedOnlyCheckBox{u"EncryptedOnlyCheckBox", dckCheckBox, u"Connections", u"Connections",
                                             u"Allow Only Encrypted Connections"};
  TServerDialogControl TimeoutEdit{u"TimeoutEdit", dckEdit, u"Sessions", u"Session Timeout", u"Session Timeout"};
  TServerDialogControl DeadSessionIntervalEdit{u"DeadSessionIntervalEdit", dckEdit, u"Sessions",
                                               u"Dead Session Handling", u"Dead Session Interval"};
  TServerDialogControl DeadSessionExpirationEdit{u"DeadSessionExpirationEdit", dckEdit, u"Sessions",
                                                 u"Dead Session Handling", u"Dead Session Expiration Time"};
  TServerDialogControl MaxDeadSessionsEdit{u"MaxDeadSessionsEdit", dckEdit, u"Sessions", u"Dead Session Handling",
                                           u"Maximum Dead Sessions"};
  TServerDialogControl MaxLogFileSizeEdit{u"MaxLogFileSizeEdit", dckEdit, u"Configuration", u"Logging",
                                          u"Maximum Log File Size"};
  TServerDialogControl LogInformationCheckBox{u"LogInformationCheckBox", dckCheckBox, u"Configuration", u"Logging",
                                              u"Information"};
  TServerDialogControl LogWarningCheckBox{u"LogWarningCheckBox", dckCheckBox, u"Configuration", u"Logging",
                                          u"Warning"};
  TServerDialogControl LogErrorCheckBox{u"LogErrorCheckBox", dckCheckBox, u"Configuration", u"Logging", u"Error"};
  TServerDialogControl OnDiskRadioButton{u"OnDiskRadioButton", dckRadioButton, u"Configuration",
                                         u"Configuration File", u"On Disk"};
  TServerDialogControl InMemoryRadioButton{u"InMemoryRadioButton", dckRadioButton, u"Configuration",
                                           u"Configuration File", u"In Memory"};
  TServerDialogControl ConfigPathEdit{u"ConfigPathEdit", dckEdit, u"Configuration", u"Configuration File",
                                      u"File Folder"};
  TServerDialogControl TempTablesPathEdit{u"TempTablesPathEdit", dckEdit, u"Configuration", u"Temporary Tables",
                                          u"Temporary Folder"};
  TServerDialogControl ShowDatabaseCatalogInfoCheckBox{u"ShowDatabaseCatalogInfoCheckBox", dckCheckBox, u"Behavior",
                                                       u"Database Catalog Information",
                                                       u"Show Database Catalog Information"};
  TServerDialogControl CacheModulesCheckBox{u"CacheModulesCheckBox", dckCheckBox, u"Behavior", u"Modules",
                                            u"Cache Modules in Memory"};
  TServerDialogControl EnableBufferingCheckBox{u"EnableBufferingCheckBox", dckCheckBox, u"Buffering",
                                               u"File IO Buffering", u"Enable File I/O Buffering"};
  TServerDialogControl DirtyBufferFlushIntervalEdit{u"DirtyBufferFlushIntervalEdit", dckEdit, u"Buffering",
                                                    u"File IO Buffering", u"Dirty Buffer Flush Check Interval"};
  TServerDialogControl FilePatternEdit{u"FilePatternEdit", dckEdit, u"Buffering", u"File IO Buffering",
                                       u"File Pattern"};
  TServerDialogControl BlockSizeEdit{u"BlockSizeEdit", dckEdit, u"Buffering", u"File IO Buffering", u"Block Size"};
  TServerDialogControl MaximumMemoryEdit{u"MaximumMemoryEdit", dckEdit, u"Buffering", u"File IO Buffering",
                                         u"Max Memory"};
  TServerDialogControl DirtyBufferFlushAgeEdit{u"DirtyBufferFlushAgeEdit", dckEdit, u"Buffering",
                                               u"File IO Buffering", u"Flush Age"};
  TServerDialogControl DirtyBufferFlushDiskCheckBox{u"DirtyBufferFlushDiskCheckBox", dckCheckBox, u"Buffering",
                                                    u"File IO Buffering", u"To Disk"};
  TServerDialogControl AddBufferSettingsButton{u"AddBufferSettingsButton", dckButton, u"Buffering",
                                               u"File IO Buffering", u"&Add Settings"};
  TServerDialogControl AlterBufferSettingsButton{u"AlterBufferSettingsButton", dckButton, u"Buffering",
                                                 u"File IO Buffering", u"A&lter Settings"};
  TServerDialogControl DeleteBufferSettingsButton{u"DeleteBufferSettingsButton", dckButton, u"Buffering",
                                                  u"File IO Buffering", u"&Delete Settings"};
  TServerDialogControl MoveBufferSettingsUpButton{u"MoveBufferSettingsUpButton", dckButton, u"Buffering",
                                                  u"File IO Buffering", u"Move Up"};
  TServerDialogControl MoveBufferSettingsDownButton{u"MoveBufferSettingsDownButton", dckButton, u"Buffering",
                                                    u"File IO Buffering", u"Move Down"};
  TServerDialogControl TableExtensionsEdit{u"TableExtensionsEdit", dckEdit, u"Customizations", u"File Extensions",
                                           u"Table Files"};
  TServerDialogControl IndexExtensionsEdit{u"IndexExtensionsEdit", dckEdit, u"Customizations", u"File Extensions",
                                           u"Index Files"};
  TServerDialogControl BlobExtensionsEdit{u"BlobExtensionsEdit", dckEdit, u"Customizations", u"File Extensions",
                                          u"BLOB Files"};
  TServerDialogControl LockExtensionsEdit{u"LockExtensionsEdit", dckEdit, u"Customizations", u"File Extensions",
                                          u"Lock Files"};
  TServerDialogControl ConfigExtensionEdit{u"ConfigExtensionEdit", dckEdit, u"Customizations", u"File Extensions",
                                           u"Configuration File"};
  TServerDialogControl LogExtensionEdit{u"LogExtensionEdit", dckEdit, u"Customizations", u"File Extensions",
                                        u"Log File"};
  TServerDialogControl CatalogExtensionsEdit{u"CatalogExtensionsEdit", dckEdit, u"Customizations",
                                             u"File Extensions", u"Catalog Files"};
  TServerDialogControl BackupExtensionsEdit{u"BackupExtensionsEdit", dckEdit, u"Customizations", u"File Extensions",
                                            u"Backup Files"};
  TServerDialogControl UpdateExtensionsEdit{u"UpdateExtensionsEdit", dckEdit, u"Customizations", u"File Extensions",
                                            u"Update Files"};
  TServerDialogControl PublishExtensionsEdit{u"PublishExtensionsEdit", dckEdit, u"Customizations",
                                             u"File Extensions", u"Publish Files"};
  TServerDialogControl SignatureEdit{u"SignatureEdit", dckEdit, u"Customizations", u"Signature", u"Signature"};
  TServerDialogControl CatalogNameEdit{u"CatalogNameEdit", dckEdit, u"Customizations",
                                       u"Configuration and Catalog Files", u"Catalog Name"};
  TServerDialogControl ConfigNameEdit{u"ConfigNameEdit", dckEdit, u"Customizations",
                                      u"Configuration and Catalog Files", u"Configuration Name"};
  TServerDialogControl EncryptionPasswordEdit{u"EncryptionPasswordEdit", dckEdit, u"Customizations",
                                              u"Encryption Password", u"Encryption Password"};
  TServerDialogControl OKButton{u"OKButton", dckButton, TORVString(), TORVString(), u"&OK"};
  TServerDialogControl CancelButton{u"CancelButton", dckButton, TORVString(), TORVString(), u"&Cancel"};

 private:
  bool Ask(const TORVString& Text) const { return FOnAsk && FOnAsk(Text); }
  // Activates the control's page, focuses it and shows Msg.
  void ShowError(const TServerDialogControl& Control, const TORVString& Msg);
  // The check of one control on OK; false after showing its error.
  bool CheckNotEmpty(const TServerDialogControl& Control, const TORVString& Msg);
  bool CheckInteger(const TServerDialogControl& Control, int32_t Minimum, int32_t Maximum, const TORVString& Msg);
  bool CheckFolder(const TServerDialogControl& Control, const TORVString& EmptyMsg, const TORVString& MissingMsg);
  bool CheckValues();
  bool CheckCharacterSet();
  TServerDialogListItem EditorsItem() const;
  void SelectBufferSettings(int32_t Index);

  TORVString FCaption;
  TORVString FActivePage;
  TORVString FFocused;
  TServerModalResult FModalResult = mrNone;
  std::vector<TServerDialogControl*> FControls;
  std::vector<TServerDialogListItem> FBufferSettings;
  int32_t FBufferSettingsSelected = -1;
  std::function<bool(const TORVString&)> FOnAsk;
  std::function<void(const TORVString&, const TORVString&, const TORVString&)> FOnError;
  bool ModifyingBufferSettings = false;
  bool LoadingBufferSettings = false;
  bool BufferSettingsPropertiesModified = false;
  bool Closing = false;
  bool FCharacterSetFixed = false;
  TORVString FConfigurationPath;
  TORVString FConfigurationName;
  TORVCharacterSet FConfigurationCharacterSet = csUnicode;
};

// "Yes" or "No"; and whether S is "Yes" ignoring case.
TORVString BooleanToStr(bool Value);
bool StrToBoolean(const TORVString& S);

}  // namespace orv
