#pragma once
// Commands of the site certificates: the edge certificate (apply, upload, read, update) and the
// origin certificates (create, list, read).
#include <cstdint>
#include <string>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::cmd {

struct ApplyEdgeCertificateCmd {
  snowflake::SFID ID = 0;  // site
  std::string Certificate;
  std::string PrivateKey;
  int16_t Source = 0;
  std::string Brand;
  int64_t ExpireAt = 0;
  int16_t Status = 0;
  std::string Domain;
  int16_t CertType = 0;
  int32_t ValidDay = 0;
  // ErrorSiteIDEmpty.
  void Validate() const;
};

struct UploadEdgeCertificateCmd {
  snowflake::SFID ID = 0;
  std::string Certificate;
  std::string PrivateKey;
  // Site id, certificate, key, then the pair must load (ErrorCertificateInvalid).
  void Validate() const;
};

struct GetEdgeCertificateCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

// Zero and empty members are left as stored; CertID and CertType are never written.
struct UpdateCertificateCmd {
  snowflake::SFID ID = 0;  // site
  snowflake::SFID CertID = 0;
  int16_t Status = 0;
  int16_t Source = 0;
  std::string Domain;
  std::string Brand;
  std::string Certificate;
  std::string PrivateKey;
  int64_t ExpireAt = 0;
  int32_t ValidDay = 0;
  int16_t CertType = 0;
};

struct QueryEdgeCertificateCmd {
  snowflake::SFID ID = 0;
  int16_t Status = 0;
  int32_t Offset = 0;
  int32_t Limit = 0;
  std::string Order;
  std::string Sort;
};

inline constexpr int16_t AlgorithmRSA = 1;
inline constexpr int16_t AlgorithmECDSA = 2;

struct CreateOriginCertificateCmd {
  snowflake::SFID ID = 0;  // site
  int16_t Algorithm = 0;
  std::vector<std::string> Host;
  int32_t ExpiresDay = 0;
  // Stored values.
  std::string Certificate;
  std::string PrivateKey;
  int16_t Source = 0;
  std::string Brand;
  int64_t ExpireAt = 0;
  int16_t Status = 0;
  int16_t CertType = 0;
  int32_t ValidDay = 0;
  // Strips the blanks of every host, then: hosts given, one "*." host and one apex host, every
  // host a host name (or "*." and one), the algorithm, the site id, the days.
  void Validate();
};

struct QueryOriginCertificateCmd {
  snowflake::SFID ID = 0;
  int32_t Offset = 0;
  int32_t Limit = 0;
  std::string Order;
  std::string Sort;
  // Fills the defaults ("desc", "created_at") the query uses.
  void Validate();
};

struct GetOriginCertificateCmd {
  snowflake::SFID ID = 0;
  snowflake::SFID OriginCertificateID = 0;
  void Validate() const;
};

// True when the PEM certificate text (its first CERTIFICATE block the leaf; other blocks skipped)
// and the PEM key form a pair.
bool CertificateKeyPairLoads(const std::string& certificate, const std::string& private_key);

}  // namespace qv::cmd
