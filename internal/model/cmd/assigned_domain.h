#pragma once
// Commands of the assigned-domain pool with their checks.
#include <string>

#include "pkg/paging/paging.h"
#include "common/snowflake/snowflake.h"

namespace qv::cmd {

// Width of the pool's domain column.
inline constexpr size_t kAssignedDomainMaxLength = 20;

// Blanks removed (kept), the pattern, the column width (ErrorDomainIllegal) and the registrable
// domain test.
void CheckPoolDomain(std::string& domain);

struct AssignedDomainCreateCmd {
  std::string Domain;
  void Validate();
};

struct AssignedDomainUpdateCmd {
  snowflake::SFID ID = 0;
  std::string Domain;
  void Validate();
};

struct AssignedDomainDeleteCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

struct AssignedDomainGetCmd {
  snowflake::SFID ID = 0;
  void Validate() const;
};

struct AssignedDomainListCmd {
  paging::PageFilter PageFilter;
  // sort "", "created_at" or "domain"; order "", "asc" or "desc"; limit at most 500.
  void Validate() const;
};

}  // namespace qv::cmd
