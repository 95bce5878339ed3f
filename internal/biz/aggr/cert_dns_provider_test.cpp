// The DNS-01 provider over the real link records (SQLite), with the notices recorded.
#include "internal/biz/aggr/cert_dns_provider.h"

#include <mutex>

#include <gtest/gtest.h>

#include "internal/seed/testing.h"
#include "pkg/log/log.h"

namespace qv::aggr {
namespace {

// Turns every notice into one line, "command type name domain", e.g. "Set TXT _acme-challenge
// example.com", so tests can compare whole lists in sending order.
class RecordingNotifier : public repo::DNSNotifier {
 public:
  void Del(const Context&, const repo::DNSNoticeInfo& i) override { Note("Del", i); }
  void Set(const Context&, const repo::DNSNoticeInfo& i) override { Note("Set", i); }
  std::vector<std::string> Take() {
    std::lock_guard lk(mu_);
    // Hands over the list and leaves an empty one under the same lock, so each check sees only the
    // notices sent since the previous Take.
    return std::exchange(notes_, {});
  }

 private:
  void Note(const std::string& cmd, const repo::DNSNoticeInfo& i) {
    std::lock_guard lk(mu_);
    notes_.push_back(cmd + " " + i.Type + " " + i.Name + " " + i.Domain);
  }
  std::mutex mu_;
  std::vector<std::string> notes_;
};

class CertDnsProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<data::testing::TempDatabase>("sqlite");
    data_ = tmp_->OpenMigrated();
    links_ = repo::NewDNSRecordLinkRepo(*data_);
    provider_ = NewDnsProvider(DNSLinkBaseCmd(*links_, notifier_), *data_);
  }
  // A test's sink writes into a vector on that test's stack, so it must be gone before the next
  // test logs.
  void TearDown() override { log::SetSink(nullptr); }

  std::vector<std::string> Records(const std::string& domain) {
    std::vector<std::string> out;
    for (auto& r : links_->List(Context::Background(), {.Domain = domain}))
      out.push_back(r.Type + " " + r.Name + " " + r.Content + " " + std::to_string(r.TTL));
    // Sorted so that comparisons do not depend on the order List returns.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order: the provider goes before the repository, notifier and
  // database it was built on.
  RecordingNotifier notifier_;
  std::unique_ptr<data::testing::TempDatabase> tmp_;
  std::unique_ptr<data::Data> data_;
  std::unique_ptr<repo::DNSRecordLinkRepo> links_;
  std::unique_ptr<acme::ChallengeProvider> provider_;
};

TEST_F(CertDnsProviderTest, PresentAndCleanUpBothAuthorisations) {
  // An apex of two labels and one under a two-label public suffix.
  for (std::string domain : {"example.com", "shop.example.co.uk"}) {
    const auto apex = acme::GetDNS01Record(domain, "tok1.thumb");
    const auto wild = acme::GetDNS01Record(domain, "tok2.thumb");
    // The challenge name is fully qualified with a trailing dot, while the stored record name is
    // relative to the domain: "_acme-challenge" alone.
    EXPECT_EQ(apex.fqdn, "_acme-challenge." + domain + ".");
    provider_->Present(domain, "tok1", "tok1.thumb");
    provider_->Present(domain, "tok2", "tok2.thumb");
    // Both records share type, name and TTL and differ only in the value derived from each key
    // authorisation, so the second must be added beside the first, not replace it.
    std::vector<std::string> want{"TXT _acme-challenge " + apex.value + " 60", "TXT _acme-challenge " + wild.value + " 60"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Records(domain), want);
    EXPECT_EQ(notifier_.Take(), (std::vector<std::string>{"Set TXT _acme-challenge " + domain,
                                                          "Set TXT _acme-challenge " + domain}));

    // Cleaning up the first token takes the second token's record along, since both have the same
    // type, name and domain; hence one Del notice and an empty list.
    provider_->CleanUp(domain, "tok1", "tok1.thumb");
    EXPECT_TRUE(Records(domain).empty());
    EXPECT_EQ(notifier_.Take(), std::vector<std::string>{"Del TXT _acme-challenge " + domain});
    // The wildcard's clean-up finds nothing left, and that is no error.
    EXPECT_NO_THROW(provider_->CleanUp(domain, "tok2", "tok2.thumb"));
    EXPECT_TRUE(notifier_.Take().empty());
  }
}

TEST_F(CertDnsProviderTest, FailedAddIsLoggedAndReturned) {
  std::vector<std::string> lines;
  log::SetSink([&](std::string_view l) { lines.emplace_back(l); });
  // The empty domain makes the add fail; the caller must see the exception and the log must hold
  // exactly one line about it.
  EXPECT_ANY_THROW(provider_->Present("", "tok", "tok.thumb"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=设置dns失败"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("BIZ=DNS_PROVIDER"), std::string::npos) << lines[0];
}

// The record value is RFC 8555's: base64url SHA-256 of the key authorisation, unpadded.
TEST(DNS01Record, KnownValue) {
  // SHA-256("abc") = ba7816bf...; its base64url form below.
  EXPECT_EQ(acme::GetDNS01Record("d.test", "abc").value, "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

}  // namespace
}  // namespace qv::aggr
