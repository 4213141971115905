#include "net/orvserveraddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvstrings.h"

namespace orv {
namespace {

struct TAddressCase {
  std::vector<TORVString> Authorized;
  std::vector<TORVString> Blocked;
  TORVString Address;
  bool Admitted;
};

TEST(ServerAddress, AuthorizedAndBlockedPatternsDecideWhoIsAdmitted) {
  const std::vector<TAddressCase> Cases = {
      {{u"192.168.*"}, {u"192.168.1.5"}, u"192.168.1.4", true},
      {{u"192.168.*"}, {u"192.168.1.5"}, u"192.168.1.5", false},
      {{u"192.168.*"}, {u"192.168.1.5"}, u"10.0.0.1", false},
      // Nobody is admitted until someone is authorized.
      {{}, {}, u"127.0.0.1", false},
      {{}, {}, u"", false},
      {{u"*"}, {}, u"127.0.0.1", true},
      {{u"*"}, {u"*"}, u"127.0.0.1", false},
      // Any of several patterns admits; a pattern is whole, not a prefix.
      {{u"10.*", u"127.0.0.1"}, {}, u"127.0.0.1", true},
      {{u"10.*", u"127.0.0.1"}, {}, u"127.0.0.10", false},
      {{u"127.0.0.1"}, {}, u"127.0.0.1 ", false},
      {{u"*.0.0.*"}, {u"10.*"}, u"127.0.0.2", true},
      {{u"*.0.0.*"}, {u"10.*"}, u"10.0.0.2", false},
      // '?' and '_' are no wildcards here, and '\' escapes nothing.
      {{u"127.0.0.?"}, {}, u"127.0.0.1", false},
      {{u"127.0.0._"}, {}, u"127.0.0.1", false},
      {{u"127.0.0.\\*"}, {}, u"127.0.0.\\1", true},
      // Case is ignored on both lists.
      {{u"HOST-*"}, {}, u"host-a", true},
      {{u"host-*"}, {u"HOST-B"}, u"host-b", false},
      // An empty pattern matches nothing; it neither admits nor blocks.
      {{u""}, {}, u"", false},
      {{u"*"}, {u""}, u"1.2.3.4", true},
  };
  for (const TAddressCase& Case : Cases) {
    TORVStringsList Authorized, Blocked;
    Authorized.Assign(Case.Authorized);
    Blocked.Assign(Case.Blocked);
    EXPECT_EQ(CheckAddressPatterns(Case.Address, Authorized, Blocked), Case.Admitted)
        << "address \"" << StringToUtf8(Case.Address) << "\", authorized " << Case.Authorized.size()
        << " pattern(s) starting \"" << (Case.Authorized.empty() ? "" : StringToUtf8(Case.Authorized[0]))
        << "\", blocked starting \"" << (Case.Blocked.empty() ? "" : StringToUtf8(Case.Blocked[0])) << "\"";
  }
}

}  // namespace
}  // namespace orv
