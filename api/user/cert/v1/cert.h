/*
 * Declares a service with one query that returns two certificate counts, and the function that
 * binds it to a route.
 */
#pragma once
// api.user.cert.v1: the customer's certificate counts.
#include <cstdint>
#include <vector>

#include <boost/describe.hpp>

#include "api/common/common/route.h"
#include "pkg/context/context.h"

namespace qv::api::user::cert::v1 {

// Has no fields, yet exists and is described with empty lists so that this call keeps the
// context-and-request shape of the other handlers.
struct GetCertificateCountRequest {};
BOOST_DESCRIBE_STRUCT(GetCertificateCountRequest, (), ())

struct GetCertificateCountResponse {
  int64_t will_expire_count = 0;
  int64_t expire_count = 0;
};
BOOST_DESCRIBE_STRUCT(GetCertificateCountResponse, (), (will_expire_count, expire_count))

class CertServiceHTTPServer {
 public:
  virtual ~CertServiceHTTPServer() = default;
  virtual GetCertificateCountResponse GetCertificateCount(const Context& ctx, const GetCertificateCountRequest& req) = 0;
};

std::vector<common::BoundRoute> RegisterCertServiceHTTPServer(CertServiceHTTPServer& srv);

}  // namespace qv::api::user::cert::v1
