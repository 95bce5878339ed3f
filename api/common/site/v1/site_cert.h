/*
 * Defines the messages for two kinds of certificate and the abstract class whose methods take and
 * return them. An edge certificate is addressed by id alone and can be applied for, read or
 * uploaded. Origin certificates have an id of their own and are created, listed and read one at a
 * time. The create reply is the only reply here that contains a private key.
 */
#pragma once
// Messages of the certificate routes of the site API (the same on both listeners) and their route
// interface. Identifiers travel as decimal text.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "pkg/context/context.h"
#include "pkg/jsonx/jsonx.h"

namespace qv::api::common::site::v1 {

// Only the id is sent; the message has no room for a host or a certificate choice.
struct ApplyEdgeCertificateRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(ApplyEdgeCertificateRequest, (), (id))

struct ApplyEdgeCertificateResponse {};
// Describes a type without fields, which keeps it usable by code that requires a description.
BOOST_DESCRIBE_STRUCT(ApplyEdgeCertificateResponse, (), ())

struct GetEdgeCertificateRequest {
  std::string id;
};
BOOST_DESCRIBE_STRUCT(GetEdgeCertificateRequest, (), (id))

struct GetEdgeCertificateResponse {
  // Reports the certificate's properties but neither its text nor its key.
  std::string host;
  int64_t source = 0;
  int64_t status = 0;
  int64_t expire_at = 0;
  std::string brand;
  int64_t valid_day = 0;
  std::string verify_method;
};
BOOST_DESCRIBE_STRUCT(GetEdgeCertificateResponse, (), (host, source, status, expire_at, brand, valid_day, verify_method))

struct UploadEdgeCertificateRequest {
  std::string id;
  std::string certificate;
  // The key is an ordinary described field, so code that dumps the request through reflection
  // prints it too.
  std::string private_key;
};
BOOST_DESCRIBE_STRUCT(UploadEdgeCertificateRequest, (), (id, certificate, private_key))

struct UploadEdgeCertificateResponse {};
BOOST_DESCRIBE_STRUCT(UploadEdgeCertificateResponse, (), ())

struct CreateOriginCertificateRequest {
  std::string id;
  int64_t algorithm = 0;
  // A plain vector, which has no null state: when no host is given it is simply empty.
  std::vector<std::string> host;
  int64_t expires_day = 0;
};
BOOST_DESCRIBE_STRUCT(CreateOriginCertificateRequest, (), (id, algorithm, host, expires_day))

struct CreateOriginCertificateResponse {
  std::string origin_certificate_id;
  std::string certificate;
  // The later read and list messages have no such field, so a caller has to keep the key from this
  // reply.
  std::string private_key;
};
BOOST_DESCRIBE_STRUCT(CreateOriginCertificateResponse, (), (origin_certificate_id, certificate, private_key))

struct QueryOriginCertificateRequest {
  std::string id;
  // int64_t here, while the site lists use int32_t for offset and limit.
  int64_t offset = 0;
  int64_t limit = 0;
  std::string sort;
  std::string order;
};
BOOST_DESCRIBE_STRUCT(QueryOriginCertificateRequest, (), (id, offset, limit, sort, order))

struct OriginCertificate {
  // A list item leaves out the certificate text; GetOriginCertificateResponse carries it.
  std::string origin_certificate_id;
  std::vector<std::string> host;
  int64_t expire_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(OriginCertificate, (), (origin_certificate_id, host, expire_at, created_at, updated_at))

struct QueryOriginCertificateResponse {
  int64_t total = 0;
  // Default-constructed, so it is null until a handler fills it.
  jsonx::List<OriginCertificate> list;  // null for an empty page
};
BOOST_DESCRIBE_STRUCT(QueryOriginCertificateResponse, (), (total, list))

struct GetOriginCertificateRequest {
  // Needs both values: id as in the other requests, and the certificate's own id.
  std::string id;
  std::string origin_certificate_id;
};
BOOST_DESCRIBE_STRUCT(GetOriginCertificateRequest, (), (id, origin_certificate_id))

struct GetOriginCertificateResponse {
  std::string origin_certificate_id;
  std::string certificate;
  int64_t expire_at = 0;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::vector<std::string> host;
};
BOOST_DESCRIBE_STRUCT(GetOriginCertificateResponse, (),
                      (origin_certificate_id, certificate, expire_at, created_at, updated_at, host))

// The certificate operations of the site service.
class SiteCertServiceHTTPServer {
 public:
  // Lets an implementation be destroyed through a pointer to this interface.
  virtual ~SiteCertServiceHTTPServer() = default;
  // Handlers get the context and the request as const references and return the reply by value, so
  // a reply must own its data.
  virtual ApplyEdgeCertificateResponse ApplyEdgeCertificate(const Context& ctx, const ApplyEdgeCertificateRequest& req) = 0;
  virtual GetEdgeCertificateResponse GetEdgeCertificate(const Context& ctx, const GetEdgeCertificateRequest& req) = 0;
  virtual UploadEdgeCertificateResponse UploadEdgeCertificate(const Context& ctx,
                                                              const UploadEdgeCertificateRequest& req) = 0;
  virtual CreateOriginCertificateResponse CreateOriginCertificate(const Context& ctx,
                                                                  const CreateOriginCertificateRequest& req) = 0;
  virtual QueryOriginCertificateResponse QueryOriginCertificate(const Context& ctx,
                                                                const QueryOriginCertificateRequest& req) = 0;
  virtual GetOriginCertificateResponse GetOriginCertificate(const Context& ctx, const GetOriginCertificateRequest& req) = 0;
};

}  // namespace qv::api::common::site::v1
