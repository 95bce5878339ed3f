/*
 * Carries certificate metadata, files, account data and a metadata filter to the store as plain
 * structs without checks of their own.
 */
#pragma once
// Commands of the certificate metadata store.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/model/entity/cert.h"

namespace qv::cmd {

struct CertObtainMetadataAddCmd {
  int32_t Brand = 0;
  int32_t Algorithm = 0;
  bool AutoObtain = false;
  // A new record counts as failed until the caller sets another state; the update command starts
  // from 0 instead.
  entity::ObtainState ObtainState = entity::ObtainStateFailed;
  entity::PureCertState CertState = static_cast<entity::PureCertState>(0);
};

struct CertObtainMetadataUpdateCmd {
  int32_t Brand = 0;
  int32_t Algorithm = 0;
  bool AutoObtain = false;
  int64_t LastObtainAt = 0;
  entity::ObtainState ObtainState = static_cast<entity::ObtainState>(0);
  entity::PureCertState CertState = static_cast<entity::PureCertState>(0);
  int64_t ExpiresAt = 0;
};

struct CertFilesAddCmd {
  std::string Certificate;
  std::string PrivateKey;
  entity::CertBrand Brand = static_cast<entity::CertBrand>(0);
};

struct CertAccountAddCmd {
  std::string UserPrivateKey;
  std::string Registration;
};

// The two filters mark "any" differently: AutoObtain is optional because false is itself a value
// to search for.
struct CertQueryMetadataCmd {
  entity::PureCertState CertState = static_cast<entity::PureCertState>(0);  // 0: any
  std::optional<bool> AutoObtain;                                          // absent: any
};

}  // namespace qv::cmd
