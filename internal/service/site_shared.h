#pragma once
// What the site services of both listeners share: the converters between the site messages and
// the site commands, and the operations both serve step for step (SiteSharedService). Nothing
// here logs or decides permissions: the use case does.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "api/common/site/v1/message.h"
#include "internal/biz/site_usecase.h"

namespace qv::service {

// ---- request converters: ids that do not parse become the fixed values the checks refuse
// (-1 for deletion, the name-server reads and a created site's plan; 0 elsewhere).
cmd::SiteCreateCmd ToInnerSiteCreateReq(const api::common::site::v1::CreateSiteRequest& r);
cmd::DeleteSiteCmd ToInnerSiteDeleteReq(const api::common::site::v1::DeleteSiteRequest& r);
cmd::CheckNSCmd ToInnerCheckNSReq(const api::common::site::v1::CheckNSRequest& r);
// The customer list: the caller is the owner (ErrorUserIdParse when the context has none).
cmd::QuerySiteCmd ToInnerUserSiteQueryReq(const Context& ctx, const api::common::site::v1::UserQuerySiteRequest& r);
cmd::ChangeSitePlanCmd ToInnerUpdateSitePlanReq(const api::common::site::v1::UpdateSitePlanRequest& r);
cmd::ClearSiteCacheCmd ToInnerClearCacheReq(const api::common::site::v1::ClearCacheRequest& r);
// The site id of a settings read (0 when it does not parse).
snowflake::SFID ToInnerSiteId(const std::string& id);

// ---- reply converters
api::common::site::v1::CheckNSResponse ToPbCheckNSRes(const res::CheckNSRes& r);
api::common::site::v1::UserQuerySiteResponse UserToPbSiteQueryRes(const res::SiteQueryRes& r);

// ---- the settings groups: a message and its group's record carry the same members, matched by
// name with the underscores left out (the API spells "enable_http_2" where the record says
// "enable_http2").
namespace settings {

enum class Way { kIn, kOut };  // request to record, record to reply

constexpr bool SameName(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;; ++i, ++j) {
    while (i < a.size() && a[i] == '_') ++i;
    while (j < b.size() && b[j] == '_') ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i] != b[j]) return false;
  }
}

template <class T>
inline constexpr bool kIsList = false;
template <class T>
inline constexpr bool kIsList<jsonx::List<T>> = true;

template <Way W, class To, class From>
void CopyMembers(const From& from, To& to);

template <Way, class T>
  requires(!kIsList<T>)
void Assign(T& to, const T& from) {
  to = from;
}
void Assign(jsonx::Id& to, const std::string& from);
void Assign(std::string& to, const jsonx::Id& from);
void Assign(std::vector<std::string>& to, const jsonx::List<std::string>& from);
// An empty list stays null in a reply.
void Assign(jsonx::List<std::string>& to, const std::vector<std::string>& from);
// A request's list replaces the stored one whole, an empty one too; a reply's stays null when empty.
template <Way W, class A, class B>
void Assign(jsonx::List<A>& to, const jsonx::List<B>& from) {
  if constexpr (W == Way::kIn) to.MarkSet();
  for (const auto& item : from) {
    A out{};
    CopyMembers<W>(item, out);
    to.push_back(std::move(out));
  }
}
template <Way W, class To, class From>
  requires requires(To& t, const From& f) { Assign(t, f); }
void Assign(To& to, const From& from) {
  Assign(to, from);
}

// Members a request may carry but never sets: the message's kReplyOnly.
template <class M>
constexpr bool ReplyOnly(std::string_view name) {
  if constexpr (requires { M::kReplyOnly; }) {
    for (std::string_view n : M::kReplyOnly)
      if (n == name) return true;
  }
  return false;
}

template <Way W, class To, class From>
void CopyMembers(const From& from, To& to) {
  using ToMembers = boost::describe::describe_members<To, boost::describe::mod_public | boost::describe::mod_inherited>;
  using FromMembers =
      boost::describe::describe_members<From, boost::describe::mod_public | boost::describe::mod_inherited>;
  boost::mp11::mp_for_each<ToMembers>([&](auto dt) {
    boost::mp11::mp_for_each<FromMembers>([&](auto df) {
      using T = std::remove_cvref_t<decltype(to.*dt.pointer)>;
      using F = std::remove_cvref_t<decltype(from.*df.pointer)>;
      // Decided while compiling: a copy runs on every settings read and change.
      constexpr bool kCopy = SameName(decltype(dt)::name, decltype(df)::name) &&
                             !(W == Way::kIn && ReplyOnly<From>(decltype(df)::name));
      if constexpr (kCopy && requires(T& t, const F& f) { Assign<W>(t, f); }) Assign<W>(to.*dt.pointer, from.*df.pointer);
    });
  });
}

}  // namespace settings

// A settings change as its group's record.
template <entity::SettingsRecord R, class M>
R ToSettingsCmd(const M& m) {
  R out;
  settings::CopyMembers<settings::Way::kIn>(m, out);
  return out;
}

// A group's stored record as its read reply. A stored cache document without an id answers the
// empty message; a protocol-port read without rules leaves the list null.
template <class Reply, entity::SettingsRecord R>
Reply ToSettingsReply(const R& r) {
  Reply out;
  if constexpr (std::is_same_v<R, cmd::UpdateCacheConfigCmd>)
    if (r.id == 0) return out;
  settings::CopyMembers<settings::Way::kOut>(r, out);
  return out;
}

// The operations both listeners serve step for step; the settings groups go one road each way.
class SiteSharedService : public virtual api::common::site::v1::SiteServiceShared {
 public:
  explicit SiteSharedService(biz::SiteUseCase& uc) : uc_(uc) {}

  api::common::site::v1::CheckNSResponse CheckNS(const Context& ctx,
                                                 const api::common::site::v1::CheckNSRequest& req) override;
  api::common::site::v1::CheckNSResponse ValidateNS(const Context& ctx,
                                                    const api::common::site::v1::CheckNSRequest& req) override;
  api::common::site::v1::DeleteSiteResponse DeleteSite(const Context& ctx,
                                                       const api::common::site::v1::DeleteSiteRequest& req) override;
  api::common::site::v1::UpdateSitePlanResponse UpdateSitePlan(
      const Context& ctx, const api::common::site::v1::UpdateSitePlanRequest& req) override;
  api::common::site::v1::ClearCacheResponse ClearCache(const Context& ctx,
                                                       const api::common::site::v1::ClearCacheRequest& req) override;

#define QV_SITE_SETTINGS(Record, ReadCmd, column, Member, document, send_op, node_part, Update, UpdateReq, UpdateRes, \
                         Get, GetReq, GetRes)                                                                     \
  api::common::site::v1::UpdateRes Update(const Context& ctx, const api::common::site::v1::UpdateReq& req) override { \
    return UpdateSettings<cmd::Record>(ctx, req);                                                                  \
  }                                                                                                                \
  api::common::site::v1::GetRes Get(const Context& ctx, const api::common::site::v1::GetReq& req) override {       \
    return ToSettingsReply<api::common::site::v1::GetRes>(GetSettings<cmd::Record>(ctx, req.id));                  \
  }
#include "internal/constant/site_settings.def"
#undef QV_SITE_SETTINGS

 protected:
  template <entity::SettingsRecord R, class M>
  jsonx::Empty UpdateSettings(const Context& ctx, const M& req) {
    auto c = ToSettingsCmd<R>(req);
    c.Validate();
    uc_.UpdateSettings(ctx, c);
    return {};
  }

  template <entity::SettingsRecord R>
  R GetSettings(const Context& ctx, const std::string& id) {
    typename std::remove_cvref_t<decltype(entity::SettingsOf<R>())>::Read c{ToInnerSiteId(id)};
    c.Validate();
    return uc_.GetSettings<R>(ctx, c.ID);
  }

  biz::SiteUseCase& uc_;
};

}  // namespace qv::service
