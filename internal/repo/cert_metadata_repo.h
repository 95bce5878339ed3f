#pragma once
// The certificate metadata store: per-domain issuing state with its database lock, issued files,
// ACME accounts and the rate limiter's counting windows. Private keys are sealed under the data key
// (AES-256-GCM) in the stored text and opened on read; clear rows written before that still read.
// Every operation joins the Context's transaction; a row not found is an empty result.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/entity/cert.h"
#include "internal/model/cmd/cert.h"
#include "internal/data/db/data.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"

namespace qv::repo {

class CertObtainMetadata {
 public:
  virtual ~CertObtainMetadata() = default;
  // Inserts a file row and points the metadata row `metadata_id` at it.
  virtual entity::CertFile AddCertFileToMetadata(const Context& ctx, int64_t metadata_id, const cmd::CertFilesAddCmd& c) = 0;
  virtual entity::CertMetadata AddMetadata(const Context& ctx, const std::string& domain,
                                           const cmd::CertObtainMetadataAddCmd& c) = 0;
  virtual std::optional<entity::CertAccount> GetAccount(const Context& ctx, int32_t brand, const std::string& email) = 0;
  virtual std::optional<entity::CertMetadata> GetByDomain(const Context& ctx, const std::string& domain) = 0;
  virtual std::optional<entity::CertFile> GetCertFileByMetadataID(const Context& ctx, int64_t metadata_id) = 0;
  // Start (Unix seconds) of the key's current counting window.
  virtual std::optional<int64_t> GetCreatedAtForOperationIncr(const Context& ctx, int32_t brand, const std::string& ty,
                                                              const std::string& bid) = 0;
  // Adds n to the current window in one statement and reads it back; PlainError("record not
  // found") when the key has no current window.
  virtual entity::CertOperationIncr IncrOperation(const Context& ctx, int32_t brand, const std::string& ty,
                                                  const std::string& bid, int n) = 0;
  // Locks left by a stopped process (obtain state 1) become "issue failed" (3).
  virtual void ObtainingTurnToObtainFailed(const Context& ctx) = 0;
  virtual std::vector<entity::CertMetadata> QueryMetadata(const Context& ctx, const cmd::CertQueryMetadataCmd& c) = 0;
  // Releases the domain's lock with the outcome, unless the row already reads "successful";
  // releasing with state 1 does nothing.
  virtual void ReleaseObtainingWithState(const Context& ctx, const std::string& domain, entity::ObtainState state) = 0;
  virtual void RemoveMetadata(const Context& ctx, const std::string& domain) = 0;
  // Takes the domain's lock: true when this call moved the row to state 1.
  virtual bool RequireObtaining(const Context& ctx, const std::string& domain) = 0;
  virtual std::optional<entity::CertMetadata> SetMetadataCertState(const Context& ctx, const std::string& domain,
                                                                   entity::PureCertState state) = 0;
  virtual std::optional<entity::CertMetadata> SetMetadataObtainState(const Context& ctx, const std::string& domain,
                                                                     entity::ObtainState state) = 0;
  virtual entity::CertAccount SetOrCoverAccount(const Context& ctx, int32_t brand, const std::string& email,
                                                const cmd::CertAccountAddCmd& c) = 0;
  // Retires the key's current window and opens a new one at 0, starting now.
  virtual void TouchNewOperation(const Context& ctx, int32_t brand, const std::string& ty, const std::string& bid) = 0;
  virtual std::optional<entity::CertMetadata> UpdateMetadata(const Context& ctx, const std::string& domain,
                                                             const cmd::CertObtainMetadataUpdateCmd& c) = 0;
  // The daily state pass: certificate states by expiry, `days` the warning window.
  virtual void UpdateMetadataState(const Context& ctx, int days) = 0;
};

// `data_key`: the 32 raw bytes of security.data_key. Throws std::invalid_argument for another size.
std::unique_ptr<CertObtainMetadata> NewCertMetadataRepo(data::TransactionRepo& data, const Clock& clock,
                                                        std::string data_key);

// A private key as stored: sealed under the data key. Empty stays empty.
std::string SealPrivateKey(std::string_view data_key, std::string_view pem);
// The stored text opened; a clear PEM of an older row comes back as it is. Throws ErrorData when
// a sealed key does not open under this data key.
std::string OpenPrivateKey(std::string_view data_key, std::string_view stored);

}  // namespace qv::repo
