/*
 * Supplies the constants that encryption and password-hashing code throws through PlainError, each
 * pairing a lookup name with an English message. Being inline constexpr, they are compile-time
 * values with one shared object across the program, however many sources include the header.
 */
#pragma once
// The failures of encryption and password hashing, under the names the product's text table lists them by
// (internal/constant/plain_error_table.def): throw PlainError(row).
#include "pkg/errors/error.h"

namespace qv::encrypt {

inline constexpr PlainText kPasswordHashInitFailed{"PasswordHashInitFailed",
                                                   "password hashing library failed to start"};
inline constexpr PlainText kMD5Failed{"MD5Failed", "md5 digest failed"};
inline constexpr PlainText kRandomSourceFailed{"RandomSourceFailed", "secure random source failed"};
inline constexpr PlainText kMalformedBase64{"MalformedBase64", "malformed base64"};
inline constexpr PlainText kEncryptionKeySize{"EncryptionKeySize", "encryption key must be 32 bytes"};
inline constexpr PlainText kEncryptionFailed{"EncryptionFailed", "encryption failed"};
inline constexpr PlainText kNotEncrypted{"NotEncrypted", "not an encrypted value"};
inline constexpr PlainText kEncryptedTruncated{"EncryptedTruncated", "encrypted value is truncated"};
// An altered value and a wrong key share this row, because an authentication check fails the same
// way for both.
inline constexpr PlainText kEncryptedCorrupt{"EncryptedCorrupt",
                                             "encrypted value is corrupt or sealed under another key"};
inline constexpr PlainText kPasswordHashOutOfMemory{"PasswordHashOutOfMemory", "password hashing ran out of memory"};

}  // namespace qv::encrypt
