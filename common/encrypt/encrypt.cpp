/*
 * Wraps OpenSSL and libsodium for digests, sealed texts and password hashes, turning library
 * failures into PlainError. Sealing chains the helpers here: Encrypt draws a nonce from
 * RandomBytes and encodes the result with Base64Encode, and Decrypt undoes those steps in reverse.
 * Password checks accept two stored forms and report when a matching one should be replaced. The
 * only mutable state is the process-wide password cost, shared by HashPassword and VerifyPassword.
 */
#include "common/encrypt/encrypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/encrypt/errors.h"
#include "pkg/errors/error.h"

namespace qv::encrypt {

namespace {

constexpr std::string_view kSealPrefix = "v1:";
// 12 bytes is OpenSSL's default IV length for GCM, so neither direction sets a length. Another
// size would need an extra ctrl call and would make existing texts unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
std::atomic<unsigned long long> pw_ops{kPasswordCost.ops};
std::atomic<size_t> pw_mem{kPasswordCost.mem};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

void SodiumInit() {
  // The static is initialised once, even with several threads. sodium_init returns 1 when it was
  // already done, hence `>= 0`; a failure is remembered and throws on every call.
  static const bool ok = sodium_init() >= 0;
  if (!ok) throw PlainError(encrypt::kPasswordHashInitFailed);
}

// An Argon2id string starts with '$', so it can't pass this test. Upper-case digits are refused,
// in line with what Md5Encrypt writes.
bool IsLegacyMd5(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::string Md5Encrypt(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) != 1)
    throw PlainError(encrypt::kMD5Failed);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xAF becomes "af", and 16 digest bytes become 32 digits.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty views are equal without calling CRYPTO_memcmp, as their data pointers may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(U(out), static_cast<int>(n)) != 1) throw PlainError(encrypt::kRandomSourceFailed);
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Five bytes need 8 + 1, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(U(out), U(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) throw PlainError(encrypt::kMalformedBase64);
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(U(out), U(text), static_cast<int>(text.size()));
  if (n < 0) throw PlainError(encrypt::kMalformedBase64);
  // EVP_DecodeBlock keeps the bytes of the padding.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad++;
  if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
  // "QQ==" decodes to three bytes; two padding marks leave the single byte "A".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Encrypt(std::string_view key, std::string_view plaintext) {
  if (key.size() != kKeySize) throw PlainError(encrypt::kEncryptionKeySize);
  // A fresh nonce per call is essential: repeating one under the same key breaks GCM. It also
  // makes equal plaintexts seal to different texts.
  std::string nonce = RandomBytes(kNonceSize);
  // GCM ciphertext is as long as the plaintext. Five bytes give a body of 12 + 5 + 16 = 33, which
  // is 44 base64 characters, or 47 with the prefix.
  std::string body(kNonceSize + plaintext.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), body.begin());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  unsigned char* ct = U(body) + kNonceSize;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, U(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ct + plaintext.size()) != 1)
    throw PlainError(encrypt::kEncryptionFailed);
  return std::string(kSealPrefix) + Base64Encode(body);
}

// substr clamps to the length of the text, so short or empty input yields false instead of
// throwing.
bool IsEncrypted(std::string_view text) { return text.substr(0, kSealPrefix.size()) == kSealPrefix; }

std::string Decrypt(std::string_view key, std::string_view sealed) {
  if (key.size() != kKeySize) throw PlainError(encrypt::kEncryptionKeySize);
  if (!IsEncrypted(sealed)) throw PlainError(encrypt::kNotEncrypted);
  std::string body = Base64Decode(sealed.substr(kSealPrefix.size()));
  // Guards the subtraction below, which would wrap around for a shorter body. Exactly 28 bytes is
  // valid and means an empty plaintext.
  if (body.size() < kNonceSize + kTagSize) throw PlainError(encrypt::kEncryptedTruncated);
  size_t ct_len = body.size() - kNonceSize - kTagSize;
  std::string plain(ct_len, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int len = 0;
  unsigned char* ct = U(body) + kNonceSize;
  // The IV is read from the first 12 bytes of `body`. The tag must be set before the Final call,
  // which verifies it; until that succeeds `plain` is unverified and must not be returned.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, U(key), U(body)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), U(plain), &len, ct, static_cast<int>(ct_len)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, ct + ct_len) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), U(plain) + len, &len) != 1)
    throw PlainError(encrypt::kEncryptedCorrupt);
  return plain;
}

PasswordCost SetPasswordCost(PasswordCost cost) {
  // The two values are exchanged one after the other, so set the cost before other threads start
  // hashing.
  return {pw_ops.exchange(cost.ops), pw_mem.exchange(cost.mem)};
}

std::string HashPassword(std::string_view clear) {
  SodiumInit();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, clear.data(), clear.size(), pw_ops.load(), pw_mem.load(),
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw PlainError(encrypt::kPasswordHashOutOfMemory);
  return out;
}

PasswordCheck VerifyPassword(std::string_view stored, std::string_view clear) {
  if (IsLegacyMd5(stored)) {
    bool ok = ConstantTimeEqual(stored, Md5Encrypt(clear));
    // A matching MD5 always asks for a rehash; a mismatch reports neither.
    return {ok, ok};
  }
  SodiumInit();
  // crypto_pwhash_STRBYTES counts the terminating NUL, so a valid string is at least one character
  // shorter.
  if (stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return {};
  std::string s(stored);  // NUL-terminated copy for libsodium
  if (crypto_pwhash_str_verify(s.c_str(), clear.data(), clear.size()) != 0) return {};
  // Reached only after the password matched, so the caller may hash `clear` again. An error result
  // of -1 also counts as needing it.
  return {true, crypto_pwhash_str_needs_rehash(s.c_str(), pw_ops.load(), pw_mem.load()) != 0};
}

}  // namespace qv::encrypt
