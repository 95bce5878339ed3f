/*
 * Maps the two stored states of a certificate to one combined state. The obtain state decides
 * first, and the certificate state counts only when obtaining succeeded.
 */
#include "internal/model/entity/cert.h"

namespace qv::entity {

CertState CombineCertState(int32_t obtain_state, int32_t cert_state) {
  switch (obtain_state) {
    case ObtainStateObtaining:
      return CertStateObtaining;
    case ObtainStateSuccessful:
      switch (cert_state) {
        case PureCertStateValid:
          return CertStateNormal;
        case PureCertStateWillExpired:
          return CertStateWillExpire;
        case PureCertStateExpired:
          return CertStateExpired;
        case PureCertStateRevoke:
          return CertStateRevoke;
        default:
          // Reached for a 0 state, where no certificate exists yet; the result 0 is no named
          // CertState.
          return static_cast<CertState>(0);
      }
    case ObtainStateFailed:
      return CertStateFail;
    case ObtainStateFailedCauseOfAutoRenew:
      return CertStateAutoRenewRetrying;
    default:
      return static_cast<CertState>(0);
  }
}

}  // namespace qv::entity
