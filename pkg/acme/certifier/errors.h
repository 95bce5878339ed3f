/*
 * Each row pairs a lookup key with its English message, and throwing code picks a row by constant,
 * so a misspelt name fails to compile.
 */
#pragma once
// The failures of the certifier, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::acme::certifier {

// The first string is the key and must match the text table's spelling exactly; the second is the
// message, whose trailing space is part of the text. As inline constexpr, the rows can be included
// from several sources and still be one object each.
inline constexpr PlainText kAcmeEmailEmpty{"AcmeEmailEmpty", "The email cannot be empty "};
inline constexpr PlainText kAcmeZeroSSLAPIEmpty{"AcmeZeroSSLAPIEmpty",
                                                "The ZeroSSLAPI cannot be empty, when CADirURL = CAZeroSSL "};
inline constexpr PlainText kAcmeEABFailed{"AcmeEABFailed", "Failed to get the EAB "};
inline constexpr PlainText kAcmeDomainsEmpty{"AcmeDomainsEmpty", "The domains cannot be empty "};
inline constexpr PlainText kAcmeChallengeUnknown{"AcmeChallengeUnknown", "Unknown Challenge types "};
inline constexpr PlainText kAcmeKeyEmpty{"AcmeKeyEmpty", "The Key is empty "};
inline constexpr PlainText kAcmeKeyEncoding{"AcmeKeyEncoding", "The Key encoding error "};
inline constexpr PlainText kAcmeRegistrationEmpty{"AcmeRegistrationEmpty", "The user registration is empty "};
inline constexpr PlainText kAcmeRegistrationInvalid{"AcmeRegistrationInvalid",
                                                    "Returning registration status not valid "};

}  // namespace qv::acme::certifier
