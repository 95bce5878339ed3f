// Host names that reach the nodes, resolvers or the signing authority through a command: every
// entry point refuses the same look-alike and oversized forms and keeps the forms it allows.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/constant/texts/errors.h"
#include "internal/model/cmd/dns.h"
#include "internal/model/cmd/site_cert.h"
#include "internal/model/cmd/site_rule.h"
#include "internal/model/cmd/site_settings.h"
#include "pkg/errors/refusal.h"

namespace qv::cmd {
namespace {

// One host and whether the entry points must accept it; Table turns the flag into the error name
// that a given entry point uses.
struct HostForm {
  std::string host;
  bool ok;
};

// A name of `bytes` (at least 200) bytes in labels of at most 63, ending in ".com".
std::string LongName(size_t bytes) {
  // Three labels of 63 letters with their dots take 192 bytes and ".com" takes 4, so 253 leaves 57
  // letters here and 254 leaves 58. Both fit in a label, which means the two rows differ only in
  // total length. The subtraction is unsigned and would wrap for a size below 196.
  std::string last(bytes - 3 * 64 - 4, 'd');
  return std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + last + ".com";
}

// The odd character sits in an inner label, where the URL patterns alone let it through.
const std::vector<HostForm>& Forms() {
  // The "ab--cd" row has hyphens in the third and fourth places without the "xn" prefix and must
  // be refused. The rows with 63 and 64 letters mark the limit of one label.
  static const std::vector<HostForm> forms = {
      {"www.example.com", true},
      {"www.xn--fsqu00a.com", true},
      {"www." + std::string(63, 'a') + ".com", true},
      {"www.f\u043Eo.com", false},  // Cyrillic o
      {"www.fo\u200Bo.com", false},
      {"www.\uFF46oo.com", false},  // fullwidth f
      {"www.a,b.com", false},
      {"www." + std::string(64, 'a') + ".com", false},
      {LongName(253), true},
      {LongName(254), false},
      {"www.xn--zz.com", false},
      {"www.ab--cd.com", false},
  };
  return forms;
}

// An accepted input has an empty want, matching the empty text that Refusal is expected to give
// when nothing is thrown.
struct Case {
  std::string input;
  std::string want;
};

// The shared forms as an entry point reads them, then its own forms.
std::vector<Case> Table(const std::function<std::string(const std::string&)>& wrap, const std::string& refusal,
                        std::vector<Case> own) {
  // wrap puts the bare host into the shape the field expects, such as a full URL, so one list of
  // hosts serves every entry point. refusal applies to the shared forms only; the rows in own
  // carry their own expected result.
  std::vector<Case> out;
  for (const auto& f : Forms()) out.push_back({wrap(f.host), f.ok ? "" : refusal});
  out.insert(out.end(), own.begin(), own.end());
  return out;
}

TEST(HostNames, PageRuleUrl) {
  // A page rule pattern may hold wildcards, even beside letters as in "www*", and the host is
  // still judged when a scheme, user name, port, query or fragment surrounds it.
  const auto cases = Table([](const std::string& h) { return h; }, "ErrorPageRuleUrl",
                           {
                               {"*.example.com/*", ""},
                               {"www*.example.com/a", ""},
                               {"https://*.example.com:8443/a*", ""},
                               {"http://user@*.example.com:8080/a*?b=c#d", ""},
                               {"/images/*", ""},  // names no host; the site's own check refuses it
                               {"*.f\u043Eo.com/*", "ErrorPageRuleUrl"},
                               {"https://www.xn--zz.com:8443/a", "ErrorPageRuleUrl"},
                               {"-*.example.com/*", "ErrorPageRuleUrl"},
                           });
  for (const auto& c : cases) {
    // The remaining fields hold acceptable values, so the URL alone decides the result. Create and
    // update run over the same table, which makes a rule added to just one of them fail here.
    CreatePageRuleCmd create{.ID = 7, .Status = 1, .Url = c.input};
    EXPECT_EQ(Refusal([&] { create.Validate(); }), c.want) << c.input;
    UpdatePageRuleCmd update{.ID = 7, .PageRuleID = 9, .Url = c.input};
    EXPECT_EQ(Refusal([&] { update.Validate(); }), c.want) << c.input;
  }
}

TEST(HostNames, PageRuleForwardingDestination) {
  // A destination is a full URL, so the host is wrapped with a scheme, path and query. Upper case
  // and an IPv4 address are accepted, but a wildcard is refused here although the page rule
  // pattern allows it.
  const auto cases = Table([](const std::string& h) { return "https://" + h + "/landing?a=1"; },
                           "ErrorPageRuleForwardingUrl",
                           {
                               {"https://www.example.com:8443/a", ""},
                               {"https://WWW.Example.COM/a", ""},
                               {"http://192.0.2.1/a", ""},
                               {"https://*.example.com/a", "ErrorPageRuleForwardingUrl"},
                               {"https://www.example.com\u200B/a", "ErrorPageRuleForwardingUrl"},
                           });
  for (const auto& c : cases) {
    entity::PageRule item;
    item.forwarding_url = entity::ForwardingUrl{.destination_url = c.input, .status_code = 301};
    // Url is a fixed valid pattern, so a refusal can only come from the forwarding item. The
    // update below leaves Url out and changes the rule list alone.
    CreatePageRuleCmd create{.ID = 7, .Status = 1, .Url = "example.com/*", .Rule = {item}};
    EXPECT_EQ(Refusal([&] { create.Validate(); }), c.want) << c.input;
    UpdatePageRuleCmd update{.ID = 7, .PageRuleID = 9, .Rule = std::vector{item}};
    EXPECT_EQ(Refusal([&] { update.Validate(); }), c.want) << c.input;
  }
}

TEST(HostNames, RefererLists) {
  // List entries are bare hosts: a wildcard or a port is refused, while an underscore inside a
  // label is accepted.
  const auto cases = Table([](const std::string& h) { return h; }, "ErrorAntiStealingLinkWhiteList",
                           {
                               {"img_1.cdn-x.example.org", ""},
                               {"*.example.com", "ErrorAntiStealingLinkWhiteList"},
                               {"example.com:8080", "ErrorAntiStealingLinkWhiteList"},
                           });
  for (const auto& c : cases) {
    // The tested host stands second, after a valid one, so a check that stopped at the first entry
    // would fail these rows.
    UpdateAntiStealingLinkCmd white{.id = 7, .white_list = {"a.com", c.input}};
    EXPECT_EQ(Refusal([&] { white.Validate(); }), c.want) << c.input;
    UpdateAntiStealingLinkCmd black{.id = 7, .black_list = {c.input}};
    // The table holds the white-list error, so a refused row is translated to the black list's own
    // error and an accepted row stays empty.
    std::string want = c.want.empty() ? "" : "ErrorAntiStealingLinkBlackList";
    EXPECT_EQ(Refusal([&] { black.Validate(); }), want) << c.input;
  }
}

TEST(HostNames, ZoneRecordTargets) {
  // Record targets accept a trailing dot, upper case and a leading underscore, but not a label
  // that ends in a hyphen.
  const auto cases = Table([](const std::string& h) { return h; }, "RecordValueNotDomain",
                           {
                               {"Edge.Example.COM.", ""},
                               {"_acme.example.com", ""},
                               {"edge-.example.com", "RecordValueNotDomain"},
                           });
  for (auto type : {dns::Type::CNAME, dns::Type::NS, dns::Type::MX}) {
    for (const auto& c : cases) {
      // Only the target varies; the name, the TTL of 600 and the closed proxy status stay the same
      // for the three types. The update command carries the same fields in Data and must give the
      // same answer.
      DNSRecordOriginFields f{type, "www", c.input, 600, dns::ProxyStatus::CLOSED};
      EXPECT_EQ(Refusal([&] { f.Validate(); }), c.want) << dns::TypeName(type) << " " << c.input;
      DNSRecordOriginUpdateCmd update{.ID = 3, .Data = {type, "www", c.input, 600, dns::ProxyStatus::CLOSED}};
      EXPECT_EQ(Refusal([&] { update.Validate(); }), c.want) << dns::TypeName(type) << " " << c.input;
    }
  }
}

TEST(HostNames, OriginCertificateHosts) {
  // A wildcard is accepted only as the whole first label with a name after it. The prefix "*."
  // counts towards the length: with LongName(251) the host is 253 bytes and passes, with
  // LongName(252) it is 254 and fails.
  const auto cases = Table([](const std::string& h) { return h; }, "ErrInvalidHostIllegal",
                           {
                               {"*.www.example.com", ""},
                               {"www.exa mple.com", ""},  // blanks are stripped before signing
                               {"a.*.example.com", "ErrInvalidHostIllegal"},
                               {"*", "ErrInvalidHostIllegal"},
                               {"*." + LongName(251), ""},
                               {"*." + LongName(252), "ErrInvalidHostIllegal"},
                           });
  for (const auto& c : cases) {
    // The wildcard and apex hosts are present in every command, so the result depends on the third
    // host alone.
    CreateOriginCertificateCmd cmd{.ID = 7, .Algorithm = AlgorithmRSA, .Host = {"*.example.com", "example.com", c.input},
                                   .ExpiresDay = 365};
    EXPECT_EQ(Refusal([&] { cmd.Validate(); }), c.want) << c.input;
  }
  // The check comes with the wildcard and apex check, before the algorithm's.
  CreateOriginCertificateCmd bad{.ID = 7, .Host = {"*.example.com", "example.com", "www.a,b.com"}};
  EXPECT_EQ(Refusal([&] { bad.Validate(); }), "ErrInvalidHostIllegal");
}

}  // namespace
}  // namespace qv::cmd
