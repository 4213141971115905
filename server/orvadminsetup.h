// The Administrator password that the host sets after every start: the
// password stored, encrypted, in the machine's store of values, or the
// start-up key when nothing is stored. The set-up itself is the host's
// SetupDatabase (server/orvserverhost.h), defined beside these.
#pragma once

#include "base/orvtype.h"

namespace orv {

class TORVRegistryStore;

// Where the stored password lives in the store of values.
inline constexpr char16_t AdminPasswordKey[] = u"\\SOFTWARE\\PELK\\PelkHost";
inline constexpr char16_t AdminPasswordValue[] = u"Password";
// The key text the stored password is decrypted with; also the password
// set when nothing is stored, and the first fall-back login.
inline constexpr char16_t AdminStartupKey[] = u"5$TgWe$5";
// The local session through which the host logs in to set the password.
inline constexpr char16_t AdminSetupSessionName[] = u"PELKServerSession";

// The decrypted stored value, or the start-up key when the value is
// missing or empty. Raises what reading the store or PELKDecryptRijndael
// raises.
TORVString GetORVPasswordAdministrator(const TORVRegistryStore& Store);

}  // namespace orv
