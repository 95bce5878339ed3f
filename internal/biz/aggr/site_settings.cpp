// The settings groups of a site, their reads, the cache purge, the customer port ranges and the
// sub-domain part.
#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "internal/biz/aggr/site_settings.h"
#include "internal/constant/errors.h"
#include "pkg/log/log.h"

namespace qv::aggr {

namespace {

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which UTF-8 bytes would be where char is signed.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// A project Error supplies its own log text; any other exception falls back to what().
std::string ErrText(const std::exception& e) {
  if (const auto* err = dynamic_cast<const Error*>(&e)) return err->LogText();
  return e.what();
}

// Bytes that RFC 3986 leaves out but clients send unencoded (UTF-8 paths, "<", "|", ...) are
// encoded before the URL is parsed, so that only its structure is judged.
std::string EncodeLoose(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // "%" is not in the set, so escapes already present stay as they are and a broken one still
    // fails the parse. "<2>" becomes "%3C2%3E", and a three-byte UTF-8 character becomes three
    // escapes.
    if (c >= 0x80 || std::string_view("<>\"{}|\\^`").find(static_cast<char>(c)) != std::string_view::npos)
      out += fmt::format("%{:02X}", c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

bool IsAbsolutePath(std::string_view u) {
  if (!u.starts_with('/')) return false;
  for (std::size_t i = 0; i < u.size(); ++i) {
    const unsigned char c = u[i];
    if (c < 0x20 || c == 0x7f) return false;
    // Both hex digits must still fit in the text, so "/a%4" is refused as well as "/a%zz". Such
    // text then goes to the URL parser and gets ErrorUrlIllegal instead of the scheme error.
    if (c == '%' && (i + 2 >= u.size() || !std::isxdigit(static_cast<unsigned char>(u[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(u[i + 2]))))
      return false;
  }
  return true;
}

}  // namespace

// Throws at the first URL that fails and returns nothing otherwise, so one bad entry refuses the
// whole list. The order of the tests decides which error the customer sees: path, structure,
// scheme, host, then ownership.
void CheckClearCacheUrls(std::string_view site_domain, const std::vector<std::string>& urls) {
  const std::string domain = Lower(site_domain);
  for (const auto& text : urls) {
    // An absolute path ("/a.css") is a request URI too; it only lacks the scheme.
    if (IsAbsolutePath(text)) throw constant::ErrorUrlSchemeIllegal;
    const std::string encoded = EncodeLoose(text);
    // parse_uri demands a scheme, so "relative" ends here with ErrorUrlIllegal.
    auto parsed = boost::urls::parse_uri(encoded);
    if (!parsed) throw constant::ErrorUrlIllegal;
    const std::string scheme = Lower(parsed->scheme());
    if (scheme != "http" && scheme != "https") throw constant::ErrorUrlSchemeIllegal;
    // host() leaves out the port, so "EXAMPLE.com:8443" is compared as "example.com".
    const std::string host = Lower(parsed->host());
    if (host.empty()) throw constant::ErrorUrlHostIllegal;
    // The dot in the suffix keeps "evil-example.com" from matching "example.com". The length test
    // asks for at least one character before that dot, so ".example.com" (12 characters, not more
    // than 11 + 1) is refused.
    const bool own = host == domain || (host.size() > domain.size() + 1 && host.ends_with("." + domain));
    // With an empty site domain the suffix would shrink to "." and a host such as "foo." would
    // match, hence the separate test.
    if (domain.empty() || !own) throw constant::ErrorUrlSelfIllegal;
  }
}

void SiteBase::UpdateCacheConfigDO(const Context& ctx, const cmd::UpdateCacheConfigCmd& c) {
  // Nodes and plan limits first: a cache change that cannot be sent is not stored.
  GetNodesBySiteID(ctx, c.id);
  try {
    // The result is dropped here; the call only proves that the limits can be read. They are read
    // again below, when the node document is built.
    GetSitePlanInfo(ctx, c.id);
  } catch (const std::exception&) {
    throw constant::ErrorVarnikUpdateCacheConfig;
  }
  Change(
      ctx, c.id, {entity::SettingsOf<cmd::UpdateCacheConfigCmd>().send_op, constant::ErrorVarnikUpdateCacheConfig},
      [&](const Context& tx) {
        f_.d_.sites.UpdateSettings(tx, c);
        return true;
      },
      [f = &f_](const Context& at, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& doc) {
        cmd::NoticeNodePlanChangedCmd limits;
        try {
          limits = SiteBase(*f).GetSitePlanInfo(at, s.ID);
        } catch (const std::exception&) {
          throw constant::ErrorVarnikUpdateCacheConfig;
        }
        entity::ToCacheConfigAtsCmd(s, limits, doc);
      });
}

// The ranges the list is checked against are taken from `site` (HttpMin to HttpsMax), so the
// caller must fill them in first. CheckPort returns the list that is stored, which can differ from
// the one passed: a rule now out of range comes back disabled.
void SiteBase::UpdateProtocolPortDO(const Context& ctx, SFID site_id, cmd::ProtocolPortList list,
                                    const entity::Site& site) {
  list = site.CheckPort(ctx, std::move(list));
  list.MarkSet();
  const auto& g = entity::SettingsOf<cmd::UpdateProtocolPortCmd>();
  Change(
      ctx, site_id, {g.send_op, constant::ErrorExecNode},
      [&](const Context& tx) {
        // The list is moved into the command, so this step can run only once per call.
        f_.d_.sites.UpdateSettings(tx, cmd::UpdateProtocolPortCmd{.id = site_id, .list = std::move(list)});
        return true;
      },
      [part = g.node_part](const Context&, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& d) { part(s, d); });
}

// Sends straight to the nodes without going through Change, so a purge stores nothing and uses up
// no site version. URLs are checked before the nodes are looked up, and a failed send is logged in
// detail but answered with ErrorExecNode.
void SiteBase::ClearCacheDO(const Context& ctx, const cmd::ClearSiteCacheCmd& c) {
  c.Validate();
  auto site = MustGetSite(ctx, c.id);
  CheckClearCacheUrls(site.Domain, c.urls.items());
  auto nodes = GetNodesBySiteID(ctx, c.id);
  try {
    f_.d_.ats.CleanCache(ctx, nodes, c.id, c.method, c.urls);
  } catch (const std::exception& e) {
    log::Error("ClearCacheDO", {{"site", c.id.value()}, {"err", ErrText(e)}});
    throw constant::ErrorExecNode;
  }
}

// A failed read and a missing record both end in ErrorSystemPortSet; only the log tells them
// apart.
entity::PortProtocol SiteBase::GetSystemPortSet(const Context& ctx) {
  std::optional<entity::System> rec;
  try {
    rec = f_.d_.system.Get(ctx, cmd::SystemGetCmd{.ID = 0, .Key = std::string(entity::kKeyPortProtocol)});
  } catch (const std::exception& e) {
    log::Error(fmt::format("获取系统端口设置失败: {}", ErrText(e)));
    throw constant::ErrorSystemPortSet;
  }
  if (!rec || !rec->PortProtocol) {
    log::Error("系统端口设置不存在");
    throw constant::ErrorSystemPortSet;
  }
  return *rec->PortProtocol;
}

// Returns how many sites failed. If the ranges themselves can't be read, it throws before touching
// a site.
int SiteBase::UserPortChangeDo(const Context& ctx) {
  const auto ranges = GetSystemPortSet(ctx);
  auto sites = AllSites(ctx, {"f_id", "f_domain", "f_protocol_port", "f_ssl_config"});
  int failed = 0;
  for (auto& site : sites) {
    // Checked between sites so that stopping the pool waits for the site in hand at most, not for
    // the rest of the pass.
    if (f_.port_pool_.Stopped()) break;
    // The ranges come from the system setting, not from the loaded columns, and must be set before
    // the port check below uses them.
    site.HttpMin = ranges.http_min;
    site.HttpMax = ranges.http_max;
    site.HttpsMin = ranges.https_min;
    site.HttpsMax = ranges.https_max;
    try {
      // The stored list goes through the check again, and the site is sent even when its list
      // comes out unchanged. A failure is counted and the loop goes on.
      UpdateProtocolPortDO(ctx, site.ID, site.GetProtocolPort().list, site);
    } catch (const std::exception& e) {
      ++failed;
      log::Error("重新应用站点端口规则失败", {{"site", site.ID}, {"domain", site.Domain}, {"err", ErrText(e)}});
    }
  }
  log::Info("站点端口规则已按新的端口设置重新应用", {{"sites", sites.size()}, {"failed", failed}});
  return failed;
}

// Two steps: the commit hook queues the work, then a pool thread runs it on a SiteBase of its own.
// A rollback therefore starts nothing, and a refused or failed task is logged without affecting
// the committed write. `failure` is copied to a string because the view may not outlive this call.
void SiteFactory::AfterCommit(const Context& tx, std::string_view failure, std::function<void(SiteBase&)> work) {
  d_.data.OnCommit(tx, [this, failure = std::string(failure), work = std::move(work)] {
    bool queued = port_pool_.TrySubmit([this, failure, work] {
      try {
        SiteBase base(*this);
        work(base);
      } catch (const std::exception& e) {
        log::Error(fmt::format("{}：{}", failure, ErrText(e)));
      }
    });
    if (!queued) log::Error(failure + "：后台任务队列已满");
  });
}

void SiteFactory::OnPortProtocolWritten(const Context& tx) {
  // The pass runs after the writer's transaction has ended, so it gets a background context
  // instead of `tx`.
  AfterCommit(tx, "重新应用站点端口规则失败", [](SiteBase& b) { b.UserPortChangeDo(Context::Background()); });
}

void SiteFactory::OnNameServersWritten(const Context& tx) {
  AfterCommit(tx, "ns变更通知错误", [](SiteBase& b) { b.NsCheckTask(Context::Background()); });
}

// The store step is empty: there is no setting to write here, only the sub-domain part to rebuild
// from the site's proxied records and send.
void SiteBase::SubDomainChangeDo(const Context& ctx, SFID site_id) {
  Change(ctx, site_id, {"SubDomainChangeDo", constant::ErrorExecNode}, {},
         [f = &f_](const Context& at, const entity::Site& s, entity::UpdateSiteConfigAtsCmd& d) {
           entity::ToSubDomainAtsCmd(s, SiteBase(*f).ProxiedRecords(at, s.ID), d);
         });
}

}  // namespace qv::aggr
