#pragma once
// Certificates: the state constants of subsystem 8 and the entities of the metadata store.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::entity {

enum CertBrand : int32_t { CertBrandZeroSSL = 1, CertBrandLetsEncrypt = 2 };
enum CertAlgorithm : int32_t {
  CertAlgorithmEC256 = 1,
  CertAlgorithmEC384 = 2,
  CertAlgorithmRSA2048 = 3,
  CertAlgorithmRSA4096 = 4,
};
enum ObtainState : int32_t {
  ObtainStateObtaining = 1,
  ObtainStateSuccessful = 2,
  ObtainStateFailed = 3,  // also the state of a new row
  ObtainStateFailedCauseOfAutoRenew = 4,
};
// 0: no certificate yet.
enum PureCertState : int32_t {
  PureCertStateValid = 1,
  PureCertStateWillExpired = 2,
  PureCertStateExpired = 3,
  PureCertStateRevoke = 4,
};
// Never stored: combined from the two stored states on every read.
enum CertState : int32_t {
  CertStateNo = 1,
  CertStateWait = 2,
  CertStateObtaining = 3,
  CertStateNormal = 4,
  CertStateFail = 5,
  CertStateWillExpire = 6,
  CertStateAutoRenewRetrying = 7,
  CertStateExpired = 8,
  CertStateRevoke = 9,
};

// The combined state of a metadata row; 0 for combinations that name none.
CertState CombineCertState(int32_t obtain_state, int32_t cert_state);

struct CertMetadata {
  int64_t ID = 0;
  std::string Domain;
  int32_t Brand = 0;
  int32_t Algorithm = 0;
  bool AutoObtain = false;
  entity::CertState State = static_cast<entity::CertState>(0);
  entity::ObtainState ObtainState = static_cast<entity::ObtainState>(0);
  entity::PureCertState CertState = static_cast<entity::PureCertState>(0);
  int64_t LastObtainAt = 0;
  int64_t ExpiresAt = 0;
};

struct CertFile {
  int64_t ID = 0;
  std::string Certificate;  // PEM chain, leaf first
  std::string PrivateKey;   // PEM
  CertBrand Brand = static_cast<CertBrand>(0);
};

struct CertAccount {
  int64_t ID = 0;
  std::string UserPrivateKey;  // PEM
  std::string Registration;    // JSON
};

struct CertOperationIncr {
  int64_t ID = 0;
  CertBrand Brand = static_cast<CertBrand>(0);
  std::string Ty;
  std::string BID;
  int64_t X = 0;
  int64_t CreatedAt = 0;  // Unix seconds: the start of the window
};

// A certificate as the engine hands it out (also the result of the own authority's signing).
struct CertFileMixMetadata {
  std::string SelfCertID;
  int64_t ExpireAt = 0;  // NotAfter of the leaf, Unix seconds
  std::vector<std::string> Hosts;
  std::string Certificate;
  std::string PrivateKey;
  CertMetadata Metadata;
  int32_t Brand = 0;  // the authority that issued it (0: unknown, or the own authority)
};

}  // namespace qv::entity
