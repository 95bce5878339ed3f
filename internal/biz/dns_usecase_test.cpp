/*
 * Checks the proxy rule and the internal-address test as free functions, so no database, site or
 * use case object is needed. A helper turns a thrown Error into its name, which lets passes and
 * refusals be compared as strings.
 */
#include "internal/biz/dns_usecase.h"

#include <string>

#include <gtest/gtest.h>

namespace qv::biz {
namespace {

using dns::ProxyStatus;
using dns::Type;

// The table row's name, "" when the rule passes.
std::string Refusal(bool lan, ProxyStatus status, Type type, const std::string& content) {
  try {
    CheckProxiable(lan, status, type, content);
  } catch (const Error& e) {
    return std::string(e.name());
  }
  return "";
}

TEST(DnsProxyRule, TypesAndStatuses) {
  EXPECT_EQ(Refusal(false, ProxyStatus::OPENED, Type::A, "192.0.2.1"), "");
  EXPECT_EQ(Refusal(false, ProxyStatus::OPENED, Type::AAAA, "2001:db8::1"), "");
  for (Type t : {Type::CNAME, Type::MX, Type::NS, Type::TXT, Type::CAA}) {
    // The private-address switch is on here, so the refusal can come only from the record type.
    EXPECT_EQ(Refusal(true, ProxyStatus::OPENED, t, "x.example"), "ErrRecordTypeCannotProxied") << dns::TypeName(t);
    EXPECT_EQ(Refusal(false, ProxyStatus::CLOSED, t, "x.example"), "") << dns::TypeName(t);
  }
  // Switching off is always allowed, whatever the content.
  EXPECT_EQ(Refusal(false, ProxyStatus::CLOSED, Type::A, "10.0.0.1"), "");
}

TEST(DnsProxyRule, InternalAddressesRefusedUnlessAllowed) {
  const char* internal[] = {
      "10.1.2.3",        "172.20.0.1",      "192.168.1.1",  "127.0.0.1",       "169.254.1.1",
      "100.64.0.1",      "100.127.255.254", "0.0.0.0",      "224.0.0.1",       "239.255.255.250",
      "255.255.255.255", "::ffff:10.0.0.1", "::ffff:127.0.0.1", "::ffff:169.254.9.9", "::ffff:100.64.1.1",
      "fd00::1",         "fc00::1",         "::1",          "::",              "fe80::1",
      "febf::1",         "ff02::1",
  };
  for (const char* a : internal) {
    EXPECT_TRUE(IsInternalAddress(a)) << a;
    // Type A is used for the IPv6 texts too, because the rule does not compare the record type
    // with the address family.
    EXPECT_EQ(Refusal(false, ProxyStatus::OPENED, Type::A, a), "ErrLanIPCannotProxied") << a;
    EXPECT_EQ(Refusal(true, ProxyStatus::OPENED, Type::A, a), "") << a;
  }
  const char* public_[] = {"192.0.2.1", "8.8.8.8", "172.32.0.1", "100.128.0.1", "169.255.0.1",
                           "2001:db8::1", "fec0::1", "::ffff:192.0.2.1", "not-an-address", ""};
  for (const char* a : public_) EXPECT_FALSE(IsInternalAddress(a)) << a;
}

}  // namespace
}  // namespace qv::biz
