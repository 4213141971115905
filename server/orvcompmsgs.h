// The texts that the component layer raises without an engine error code:
// framework errors (EDatabaseError) and conversion failures (EConvertError).
// Each text is named once here and every raise uses the name.
#pragma once

namespace orv {

inline constexpr char16_t ORV_PARAM_NOT_FOUND_MSG[] = u"Parameter '%s' not found";

inline constexpr char16_t ORV_ENGINE_STARTED_MSG[] = u"Cannot perform this operation when the engine has been started";
inline constexpr char16_t ORV_ENGINE_NOT_STARTED_MSG[] =
    u"Cannot perform this operation when the engine has not been started";
inline constexpr char16_t ORV_BUFFERED_SETTINGS_MSG[] = u"Invalid engine file IO buffer settings found: \"%s\"";
inline constexpr char16_t ORV_SESSION_NAME_MSG[] = u"Session name '%s' is not valid";
inline constexpr char16_t ORV_NO_SESSION_FACTORY_MSG[] = u"No session component can be created";

inline constexpr char16_t ORV_INVALID_SQL_DATE_MSG[] = u"Invalid SQL-formatted date string";
inline constexpr char16_t ORV_INVALID_SQL_TIME_MSG[] = u"Invalid SQL-formatted time string";
inline constexpr char16_t ORV_INVALID_SQL_DATETIME_MSG[] = u"Invalid SQL date/time values";
inline constexpr char16_t ORV_INVALID_SQL_YEARMONTH_MSG[] = u"Invalid SQL-formatted year-month interval string";
inline constexpr char16_t ORV_INVALID_SQL_DAYTIME_MSG[] = u"Invalid SQL-formatted day-time interval string";
inline constexpr char16_t ORV_INVALID_SQL_BOOLEAN_MSG[] = u"Invalid SQL-formatted boolean string";
inline constexpr char16_t ORV_INVALID_SQL_FLOAT_MSG[] = u"Invalid SQL-formatted float string";
inline constexpr char16_t ORV_INVALID_SQL_CURRENCY_MSG[] = u"Invalid SQL-formatted currency string";
inline constexpr char16_t ORV_INVALID_SQL_BINARY_MSG[] = u"Invalid SQL-formatted binary string";

}  // namespace orv
