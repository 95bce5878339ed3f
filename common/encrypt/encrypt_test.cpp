/*
 * Pins down the results that callers of the encryption helpers rely on: fixed MD5 digests, Base64
 * and seal round trips, refusals thrown as PlainError, and password checks that report both a
 * match and the need to rehash. The seal tests draw a fresh random key, so they compare properties
 * and round trips, not fixed output. Password hashing works at a cost shared between tests, so the
 * test that changes it has to put the earlier one back for those that follow.
 */
#include <gtest/gtest.h>

#include <set>

#include "pkg/errors/error.h"
#include "common/encrypt/encrypt.h"

namespace qv::encrypt {
namespace {

TEST(Md5, KnownVectors) {
  struct Case {
    const char* in;
    const char* hex;
  };
  // The 80-digit input is longer than MD5's 64-byte block, so it covers hashing over more than one
  // block; the last input covers the UTF-8 bytes of non-ASCII text.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {"密码", "a8105204604a0b11e916f3879aae3b0b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Encrypt(c.in), c.hex) << c.in;
  }
}

TEST(ConstantTime, Equal) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("secret", "secret"));
  EXPECT_FALSE(ConstantTimeEqual("secret", "secreT"));
  EXPECT_FALSE(ConstantTimeEqual("secret", "secret1"));
  EXPECT_FALSE(ConstantTimeEqual("", "x"));
}

TEST(Base64, RoundTripAndErrors) {
  // The explicit length 3 keeps the zero byte; built from the literal alone the string would be
  // empty.
  for (std::string s : {std::string(""), std::string("f"), std::string("fo"), std::string("foo"),
                        std::string("\0\xff\x01", 3)}) {
    EXPECT_EQ(Base64Decode(Base64Encode(s)), s);
  }
  EXPECT_EQ(Base64Encode("foob"), "Zm9vYg==");
  // Three characters are not a full group of four; the next input has the right length but a
  // character outside the alphabet.
  EXPECT_THROW(Base64Decode("Zm9"), PlainError);
  EXPECT_THROW(Base64Decode("Zm9*"), PlainError);
}

TEST(Seal, RoundTrip) {
  const std::string key = RandomBytes(kKeySize);
  for (std::string plain : {std::string(""), std::string("smtp-password"), std::string(5000, 'x'),
                            std::string("\0binary\xff", 8)}) {
    std::string sealed = Encrypt(key, plain);
    EXPECT_TRUE(IsEncrypted(sealed));
    // Searching for an empty string succeeds at position 0, so the empty plaintext is replaced by
    // a byte that Base64 text cannot contain.
    EXPECT_EQ(sealed.find(plain.empty() ? "\x01" : plain), std::string::npos);
    EXPECT_EQ(Decrypt(key, sealed), plain);
  }
  // A fresh nonce each time.
  EXPECT_NE(Encrypt(key, "same"), Encrypt(key, "same"));
  EXPECT_FALSE(IsEncrypted("plain text"));
}

TEST(Seal, RefusesTamperingWrongKeysAndMalformedText) {
  const std::string key = RandomBytes(kKeySize);
  const std::string sealed = Encrypt(key, "api-key-123");
  std::string body = Base64Decode(sealed.substr(3));
  for (size_t pos : {size_t{0}, size_t{12}, body.size() - 1}) {  // nonce, ciphertext, tag
    std::string t = body;
    t[pos] ^= 0x01;
    EXPECT_THROW(Decrypt(key, "v1:" + Base64Encode(t)), PlainError) << pos;
  }
  EXPECT_THROW(Decrypt(RandomBytes(kKeySize), sealed), PlainError);
  // Keeps the 12-byte nonce and eight bytes more, so the end of the sealed data is missing.
  EXPECT_THROW(Decrypt(key, "v1:" + Base64Encode(body.substr(0, 20))), PlainError);
  EXPECT_THROW(Decrypt(key, "v1:!!!!"), PlainError);
  EXPECT_THROW(Decrypt(key, "api-key-123"), PlainError);
  EXPECT_THROW(Encrypt("short", "x"), PlainError);
  EXPECT_THROW(Decrypt("short", sealed), PlainError);
}

TEST(Password, HashAndVerify) {
  std::string h = HashPassword("correct horse");
  EXPECT_TRUE(h.starts_with("$argon2id$"));
  EXPECT_NE(h, HashPassword("correct horse"));  // salted

  auto ok = VerifyPassword(h, "correct horse");
  EXPECT_TRUE(ok.ok);
  EXPECT_FALSE(ok.needs_rehash);
  EXPECT_FALSE(VerifyPassword(h, "correct horsE").ok);
  EXPECT_FALSE(VerifyPassword(h, "").ok);
}

// The unit-test main lowers the cost; here the service's own is used once.
TEST(Password, ServiceCost) {
  // Sets the service's cost on construction and the earlier one on destruction, so an ASSERT that
  // returns early still restores it.
  struct Restore {
    PasswordCost previous = SetPasswordCost(kPasswordCost);
    ~Restore() { SetPasswordCost(previous); }
  } restore;
  // If both costs were equal, the cheap hash below would not be a hash of another cost and the
  // rehash check would prove nothing.
  ASSERT_NE(restore.previous.mem, kPasswordCost.mem) << "the unit tests hash at the service's cost";
  std::string h = HashPassword("correct horse");
  EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << h;
  auto ok = VerifyPassword(h, "correct horse");
  EXPECT_TRUE(ok.ok);
  EXPECT_FALSE(ok.needs_rehash);

  // A hash of another cost still verifies and is replaced at the next login.
  SetPasswordCost(restore.previous);
  std::string cheap = HashPassword("correct horse");
  SetPasswordCost(kPasswordCost);
  auto other = VerifyPassword(cheap, "correct horse");
  EXPECT_TRUE(other.ok);
  EXPECT_TRUE(other.needs_rehash);
}

TEST(Password, LegacyMd5AndGarbage) {
  auto legacy = VerifyPassword(Md5Encrypt("123456"), "123456");
  EXPECT_TRUE(legacy.ok);
  EXPECT_TRUE(legacy.needs_rehash);
  EXPECT_FALSE(VerifyPassword(Md5Encrypt("123456"), "1234567").ok);
  // Only lower-case 32-hex counts as a legacy digest.
  std::string upper = Md5Encrypt("123456");
  for (auto& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_FALSE(VerifyPassword(upper, "123456").ok);
  EXPECT_FALSE(VerifyPassword("", "").ok);
  EXPECT_FALSE(VerifyPassword("$argon2id$garbage", "x").ok);
  EXPECT_FALSE(VerifyPassword("123456", "123456").ok);  // a clear-text row never matches
}

TEST(Random, Bytes) {
  EXPECT_EQ(RandomBytes(0).size(), 0u);
  std::set<std::string> seen;
  // A repeated draw would collapse in the set and leave fewer than 20 entries.
  for (int i = 0; i < 20; ++i) seen.insert(RandomBytes(16));
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace qv::encrypt
