#pragma once
// Digests, sealed secrets and password hashes.
#include <string>
#include <string_view>

namespace qv::encrypt {

// MD5 of the bytes as 32 lower-case hex digits (wallet-service signatures; legacy password rows).
std::string Md5Encrypt(std::string_view text);

// Constant-time equality of two byte strings (lengths are not secret).
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// `n` bytes from the operating system's secure source. Throws qv::PlainError on failure.
std::string RandomBytes(size_t n);

inline constexpr size_t kKeySize = 32;
// AES-256-GCM under a 32-byte key: "v1:" + base64(nonce(12) | ciphertext | tag(16)).
// Throws qv::PlainError for a key of another size.
std::string Encrypt(std::string_view key, std::string_view plaintext);
// Throws qv::PlainError when the text is malformed, was sealed under another key or was altered.
std::string Decrypt(std::string_view key, std::string_view sealed);
// True for a text made by Encrypt (its "v1:" prefix).
bool IsEncrypted(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Throws qv::PlainError on malformed input.
std::string Base64Decode(std::string_view text);

// Argon2id cost of the hashes the process stores: passes and memory in bytes.
struct PasswordCost {
  unsigned long long ops;
  size_t mem;
};
inline constexpr PasswordCost kPasswordCost{2, 19u * 1024u * 1024u};
// Unit-test programs only: lowers the cost of HashPassword and of the rehash check for the whole
// process (the service always uses kPasswordCost). Returns the previous cost.
PasswordCost SetPasswordCost(PasswordCost cost);

// Argon2id string at the process's cost (kPasswordCost: 2 passes, 19 MiB). Throws qv::PlainError
// when out of memory.
std::string HashPassword(std::string_view clear);
struct PasswordCheck {
  bool ok = false;
  // The stored form is a legacy MD5 or older parameters: store HashPassword(clear) now.
  bool needs_rehash = false;
};
// Accepts an Argon2id string or a legacy 32-hex lower-case MD5 (compared in constant time); a hash
// of another cost than the process's needs a rehash.
PasswordCheck VerifyPassword(std::string_view stored, std::string_view clear);

}  // namespace qv::encrypt
