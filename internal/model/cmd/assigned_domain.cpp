/*
 * Checks the commands of the domain pool; create and update share one domain check that also
 * stores the cleaned text back into the command.
 */
#include "internal/model/cmd/assigned_domain.h"

#include "internal/model/cmd/edge_text.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

// Zero is tested first so that a missing ID gets its own error.
void CheckPoolID(snowflake::SFID id) {
  if (id == 0) throw constant::ErrorIDRequired;
  if (!IsSnowflakeText(id)) throw constant::ErrorIDIllegal;
}

}  // namespace

// The length is measured after the blanks are gone: 20 bytes pass, 21 throw.
void CheckPoolDomain(std::string& domain) {
  domain = RemoveBlanks(domain);
  if (!MatchDomainPattern(domain)) throw constant::ErrorDomainIllegal;
  // Refused here rather than cut or refused differently by each engine.
  if (domain.size() > kAssignedDomainMaxLength) throw constant::ErrorDomainIllegal;
  CheckApexDomain(domain);
}

void AssignedDomainCreateCmd::Validate() { CheckPoolDomain(Domain); }

void AssignedDomainUpdateCmd::Validate() {
  CheckPoolID(ID);
  // Tested before the shared check, so an empty domain is reported as required, not as illegal.
  if (Domain.empty()) throw constant::ErrorDomainRequired;
  CheckPoolDomain(Domain);
}

void AssignedDomainDeleteCmd::Validate() const { CheckPoolID(ID); }
void AssignedDomainGetCmd::Validate() const { CheckPoolID(ID); }

void AssignedDomainListCmd::Validate() const {
  // Empty sort and order pass and stay empty, since nothing is filled in here.
  const auto& f = PageFilter;
  if (!f.sort.empty() && f.sort != "created_at" && f.sort != "domain") throw constant::ErrorSortIllegal;
  if (!f.order.empty() && f.order != "asc" && f.order != "desc") throw constant::ErrorOrderIllegal;
  if (f.limit > paging::kMaxPageLimit) throw constant::ErrorLimitIllegal;
}

}  // namespace qv::cmd
