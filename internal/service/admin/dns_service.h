#pragma once
// The DNS service of both listeners: the same handlers over one DNSUsecase; the listeners differ
// only in who may log in and in the operation names.
#include "api/common/dns/v1/dns.h"
#include "internal/biz/dns_usecase.h"
#include "internal/server/http/handlers.h"

namespace qv::service {

class DNSService final : public api::common::dns::v1::DNSServiceHTTPServer {
 public:
  explicit DNSService(biz::DNSUsecase& uc) : uc(uc) {}

  api::common::dns::v1::CreateDNSResponse CreateDNS(const Context& ctx,
                                                    const api::common::dns::v1::CreateDNSRequest& req) override;
  api::common::dns::v1::DeleteDNSResponse DeleteDNS(const Context& ctx,
                                                    const api::common::dns::v1::DeleteDNSRequest& req) override;
  api::common::dns::v1::GetDNSResponse GetDNS(const Context& ctx,
                                              const api::common::dns::v1::GetDNSRequest& req) override;
  api::common::dns::v1::QueryDNSResponse QueryDNS(const Context& ctx,
                                                  const api::common::dns::v1::QueryDNSRequest& req) override;
  api::common::dns::v1::SetProxyResponse SetProxy(const Context& ctx,
                                                  const api::common::dns::v1::SetProxyRequest& req) override;
  api::common::dns::v1::SiteDomainListResponse SiteDomainList(
      const Context& ctx, const api::common::dns::v1::SiteDomainListRequest& req) override;
  api::common::dns::v1::UpdateDNSResponse UpdateDNS(const Context& ctx,
                                                    const api::common::dns::v1::UpdateDNSRequest& req) override;

 private:
  biz::DNSUsecase& uc;
};

namespace admin {
// Adds to the admin registry the routes of the DNSService (the caller owns it): seven routes.
void RegisterDNSAdminRoutes(server::http::Handlers& admin, DNSService& svc);
}  // namespace admin

}  // namespace qv::service
