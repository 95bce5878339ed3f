#pragma once
// Text helpers of the node, region and assigned-domain commands.
#include <string>
#include <string_view>
#include <vector>

#include "common/snowflake/snowflake.h"

namespace qv::cmd {

// Marker of an identifier text that did not parse.
inline constexpr snowflake::SFID kBadID = -1;

// Every Unicode white-space character removed wherever it stands.
std::string RemoveBlanks(std::string_view text);
// Cut at every comma, items untrimmed: "" gives one empty item, ",," empty items.
std::vector<std::string> SplitList(std::string_view list);
// True when two items of the list are equal (exact comparison).
bool HasDuplicate(std::string_view list);
// A signed decimal 64-bit identifier, else kBadID (empty text too).
snowflake::SFID ParseIDOrBad(std::string_view text);
// The same, but empty text gives 0 (not given).
snowflake::SFID ParseOptionalID(std::string_view text);
// A signed decimal identifier, else 0 (the error dropped).
snowflake::SFID ParseIDOrZero(std::string_view text);

// Labels of [A-Za-z0-9] with inner "-" or "_" (at most 63 characters), then a last label of 2 to
// 11 lower-case letters.
bool MatchDomainPattern(std::string_view domain);
// The domain must be its own registrable domain as given: ErrorSiteDomainParse when it does not
// parse, ErrorSiteDomainValidate when it is not.
void CheckRegistrableDomain(std::string_view domain);
// MatchDomainPattern (ErrorDomainIllegal), then CheckRegistrableDomain.
void CheckApexDomain(std::string_view domain);
// An identifier whose decimal text is not 19 characters long is no snowflake id.
bool IsSnowflakeText(snowflake::SFID id);

}  // namespace qv::cmd
