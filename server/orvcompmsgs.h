// The texts that the component layer raises without an engine error code:
// framework errors (EDatabaseError) and conversion failures (EConvertError).
// Each text is named once here and every raise uses the name.
#pragma once

namespace orv {

// The marker is filled before the raise, as with FormatString in the blob stream: the name Id
// gives "Parameter 'Id' not found".
inline constexpr char16_t ORV_PARAM_NOT_FOUND_MSG[] = u"Parameter '%s' not found";

// Opposite of the next text: this one is worded for calls that need the engine stopped, the next
// for calls that need it running.
inline constexpr char16_t ORV_ENGINE_STARTED_MSG[] = u"Cannot perform this operation when the engine has been started";
inline constexpr char16_t ORV_ENGINE_NOT_STARTED_MSG[] =
    u"Cannot perform this operation when the engine has not been started";
// ParseBufferedFileIOSetting raises this for a wrong item count and for an item that does not
// convert. It ends every item with a line break, so the closing quote lands on a line of its own:
// the line a,b shows a, then b, then the quote.
inline constexpr char16_t ORV_BUFFERED_SETTINGS_MSG[] = u"Invalid engine file IO buffer settings found: \"%s\"";
inline constexpr char16_t ORV_SESSION_NAME_MSG[] = u"Session name '%s' is not valid";

// The texts from here to the binary one have no marker, so they can be raised as they stand, and
// the message does not show the string that failed.
inline constexpr char16_t ORV_INVALID_SQL_DATE_MSG[] = u"Invalid SQL-formatted date string";
inline constexpr char16_t ORV_INVALID_SQL_TIME_MSG[] = u"Invalid SQL-formatted time string";
inline constexpr char16_t ORV_INVALID_SQL_DATETIME_MSG[] = u"Invalid SQL date/time values";
inline constexpr char16_t ORV_INVALID_SQL_YEARMONTH_MSG[] = u"Invalid SQL-formatted year-month interval string";
inline constexpr char16_t ORV_INVALID_SQL_DAYTIME_MSG[] = u"Invalid SQL-formatted day-time interval string";
inline constexpr char16_t ORV_INVALID_SQL_BOOLEAN_MSG[] = u"Invalid SQL-formatted boolean string";
inline constexpr char16_t ORV_INVALID_SQL_FLOAT_MSG[] = u"Invalid SQL-formatted float string";
inline constexpr char16_t ORV_INVALID_SQL_CURRENCY_MSG[] = u"Invalid SQL-formatted currency string";
inline constexpr char16_t ORV_INVALID_SQL_BINARY_MSG[] = u"Invalid SQL-formatted binary string";

// Session component.
inline constexpr char16_t ORV_SESSION_CLOSED_MSG[] = u"Cannot perform this operation on a closed session";
inline constexpr char16_t ORV_SESSION_OPEN_MSG[] = u"Cannot perform this operation on an open session";
inline constexpr char16_t ORV_AUTO_SESSION_OPEN_MSG[] = u"Cannot perform this operation on the open auto-session";
inline constexpr char16_t ORV_SESSION_NAME_MISSING_MSG[] = u"Session name is missing";
// The single quotes belong to the text, so an empty name still shows as a pair of quotes.
inline constexpr char16_t ORV_SESSION_NAME_EXISTS_MSG[] = u"Session name '%s' already exists";
inline constexpr char16_t ORV_REMOTE_WITH_SERVER_MSG[] = u"Cannot connect a remote session with the server engine";
inline constexpr char16_t ORV_REMOTE_REQUIRED_MSG[] = u"This method requires a remote session";
inline constexpr char16_t ORV_AUTO_SESSION_EXISTS_MSG[] = u"This auto-session already exists";
inline constexpr char16_t ORV_AUTO_SESSION_ONLY_MSG[] = u"The open auto-session can be the only open session";

// Database component.
inline constexpr char16_t ORV_DATABASE_CLOSED_MSG[] = u"Cannot perform this operation on a closed database";
inline constexpr char16_t ORV_DATABASE_OPEN_MSG[] = u"Cannot perform this operation on an open database";
inline constexpr char16_t ORV_DATABASE_NAME_MISSING_MSG[] = u"Database name is missing";
inline constexpr char16_t ORV_DATABASE_NAME_EXISTS_MSG[] = u"Database name '%s' already exists";
inline constexpr char16_t ORV_NO_TRANSACTION_MSG[] = u"Database '%s' has no active transaction";
inline constexpr char16_t ORV_ACTIVE_TRANSACTION_MSG[] = u"Database '%s' already has an active transaction";
// The marker takes the position of the table name, not the name itself, and so stands without
// quotes.
inline constexpr char16_t ORV_TRANSACTION_TABLE_MSG[] = u"Invalid table name passed to StartTransaction in position %s";

// Task-pane controls.
inline constexpr char16_t ORV_DUPLICATE_TASK_LINK_MSG[] = u"Duplicate task link item";

// Framework streams.
inline constexpr char16_t ORV_STREAM_POSITION_MSG[] = u"Invalid stream position";
// TMemoryStream::SetSize raises this for a size below 0 or above 2147483647, before it touches the
// buffer.
inline constexpr char16_t ORV_STREAM_SIZE_MSG[] = u"Invalid stream size";
// Raised by TMemoryStream::Write before anything is resized or copied, so buffer and position stay
// as they were. At position 2147483640 a Count of 7 still passes this check and 8 raises.
inline constexpr char16_t ORV_MEMORY_STREAM_TOO_LARGE_MSG[] = u"Memory stream too large";

// Dataset framework.
inline constexpr char16_t ORV_DATASET_CLOSED_MSG[] = u"Cannot perform this operation on a closed dataset";
inline constexpr char16_t ORV_DATASET_OPEN_MSG[] = u"Cannot perform this operation on an open dataset";
// Both CreateBlobStream and the TORVBlobStream constructor raise this for a writing mode. The text
// names two states, but those checks accept dsSetKey as well.
inline constexpr char16_t ORV_NOT_EDITING_MSG[] = u"Dataset not in edit or insert mode";
// Serves two refusals in the blob stream: opening a read-only field for writing, and changing a
// stream opened with bmRead, whose field may itself be writable.
inline constexpr char16_t ORV_FIELD_READ_ONLY_MSG[] = u"Field '%s' cannot be modified";
inline constexpr char16_t ORV_FIELD_NOT_FOUND_MSG[] = u"Field '%s' not found";
inline constexpr char16_t ORV_FIELD_REQUIRED_MSG[] = u"Field '%s' must have a value";
// Speaks of the dataset as a whole and so has no marker, unlike ORV_FIELD_READ_ONLY_MSG, which
// needs the field's name.
inline constexpr char16_t ORV_DATASET_READ_ONLY_MSG[] = u"Cannot modify a read-only dataset";
inline constexpr char16_t ORV_DATASET_EMPTY_MSG[] = u"Cannot perform this operation on an empty dataset";
inline constexpr char16_t ORV_RECORD_NOT_FOUND_MSG[] = u"Record not found";
inline constexpr char16_t ORV_NO_FIELD_DATASET_MSG[] = u"Field '%s' has no dataset";
inline constexpr char16_t ORV_CIRCULAR_DATALINK_MSG[] = u"Circular datalinks are not allowed";

// Dataset component.
inline constexpr char16_t ORV_TABLE_HANDLE_MSG[] = u"Error creating table handle";
inline constexpr char16_t ORV_SEQUENCE_FIELD_TYPE_MSG[] = u"A sequence field must have an Integer field type";
inline constexpr char16_t ORV_NO_LOCATE_FIELDS_MSG[] = u"No fields specified for locate";
// The first marker is the count needed and the second the count given, so the order of the two
// values matters: two fields with three values read "Locate needs 2 values, one for each field,
// and was given 3".
inline constexpr char16_t ORV_LOCATE_VALUES_MSG[] = u"Locate needs %s values, one for each field, and was given %s";

// Query and script components.
inline constexpr char16_t ORV_NO_SQL_STATEMENT_MSG[] = u"No SQL statement specified";
inline constexpr char16_t ORV_NO_SQL_SCRIPT_MSG[] = u"No SQL script specified";
inline constexpr char16_t ORV_SCRIPT_NOT_PREPARED_MSG[] = u"Script has not been prepared";
// Like the other query and script texts, this has no marker and needs no formatting before the
// raise.
inline constexpr char16_t ORV_SCRIPT_NOT_DEBUGGING_MSG[] = u"Script is not currently being debugged";

}  // namespace orv
