/*
 * Stores the caller's id text, role and origin as context values and reads them back under the
 * same key and type. The id stays text until it is read, when ParseID turns it into a number.
 * Look-ups of the client's address prefer the origin in the context and fall back to the
 * process-wide resolver, which a mutex guards; with neither, they throw.
 */
#include "pkg/context/caller.h"

#include <charconv>
#include <climits>
#include <mutex>

#include "pkg/context/errors.h"
#include "pkg/errors/error.h"

namespace qv::caller {

namespace {

std::mutex g_resolver_mu;
OriginResolver g_resolver;

int64_t ParseID(std::string_view text) {
  const char* p = text.data();
  const char* e = p + text.size();
  // from_chars takes no plus sign, so one is skipped: "+7" reads as 7. "+" and "+-5" keep theirs
  // and end as 0.
  if (p != e && *p == '+' && p + 1 != e && p[1] != '-') ++p;
  int64_t id = 0;
  auto [end, ec] = std::from_chars(p, e, id);
  if (ec == std::errc::result_out_of_range) return (p != e && *p == '-') ? INT64_MIN : INT64_MAX;
  if (ec != std::errc() || end != e) return 0;
  return id;
}

std::shared_ptr<const Origin> Resolve(const Context& ctx) {
  OriginResolver r;
  {
    std::lock_guard l(g_resolver_mu);
    // Copied under the lock and called after it is released, so a slow resolver holds up nobody
    // and may itself call SetOriginResolver.
    r = g_resolver;
  }
  return r ? r(ctx) : nullptr;
}

}  // namespace

Context WithCaller(const Context& ctx, std::string user_id_text, int32_t role) {
  return ctx.WithValue(kUserIDKey, std::move(user_id_text)).WithValue(kRoleKey, role);
}

std::string UserIDText(const Context& ctx) {
  auto* p = ctx.Value<std::string>(kUserIDKey);
  return p ? *p : std::string();
}

int64_t UserIDFrom(const Context& ctx) {
  auto* p = ctx.Value<std::string>(kUserIDKey);
  return p ? ParseID(*p) : 0;
}

Caller CallerFrom(const Context& ctx) {
  Caller c;
  c.user_id = UserIDFrom(ctx);
  if (auto* r = ctx.Value<int32_t>(kRoleKey)) c.role = *r;
  return c;
}

Context WithOrigin(const Context& ctx, std::shared_ptr<const Origin> origin) {
  return ctx.WithValue(kOriginKey, std::move(origin));
}

const Origin* OriginFrom(const Context& ctx) {
  auto* p = ctx.Value<std::shared_ptr<const Origin>>(kOriginKey);
  // Borrowed from the context: the pointer is good while some handle still holds that node.
  return p ? p->get() : nullptr;
}

std::string GetUserIP(const Context& ctx) {
  if (const Origin* o = OriginFrom(ctx)) return o->UserIP();
  if (auto o = Resolve(ctx)) return o->UserIP();
  throw PlainError(context::kContextParseFailed);
}

HeaderUserAgent GetHeaderUserAgent(const Context& ctx) {
  if (const Origin* o = OriginFrom(ctx)) return o->UserAgent();
  if (auto o = Resolve(ctx)) return o->UserAgent();
  throw PlainError(context::kContextParseFailed);
}

void SetOriginResolver(OriginResolver resolver) {
  std::lock_guard l(g_resolver_mu);
  g_resolver = std::move(resolver);
}

}  // namespace qv::caller
