/*
 * Checks tokens from signing to the context readers, and the random codes. Expected MACs and
 * foreign tokens come from OpenSSL's one-shot HMAC, so an error in the cached keyed states can't
 * hide by appearing on both sides. Times are fixed around kNow, which keeps the expiry results
 * independent of the machine's clock. One test replaces the process signing key and does not
 * restore it.
 */
#include "pkg/token/token.h"

#include <set>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "pkg/errors/error.h"
#include "pkg/randcode/randcode.h"

namespace qv::token {
namespace {

// 17 bytes, shorter than the SHA-256 block, so this key takes the zero-padded path.
const std::string kKey = "0123456789abcdefg";
constexpr int64_t kNow = 1700000000;

// Encodes its parts correctly but signs nothing. The default signature is legal base64url, so such
// a token passes the decoding step and fails at a later one.
std::string Forge(std::string_view header, std::string_view payload, std::string_view sig = "c2ln") {
  return Base64UrlEncode(header) + "." + Base64UrlEncode(payload) + "." + std::string(sig);
}

TEST(Token, RoundTripHasExactlyExpAndJti) {
  Signer s(kKey);
  // The 700 ms must vanish: exp is 1700000000, not rounded up to the next second.
  std::string t = s.GenToken("2@5", kNow * 1000 + 700);
  std::string payload;
  ASSERT_TRUE(Base64UrlDecode(t.substr(t.find('.') + 1, t.rfind('.') - t.find('.') - 1), &payload));
  EXPECT_EQ(payload, R"({"exp":1700000000,"jti":"2@5"})");
  auto r = s.Verify(t, kNow - 1);
  ASSERT_EQ(r.status, VerifyStatus::kOk) << r.reason;
  EXPECT_EQ(r.claims.at("jti"), "2@5");
  // Fraction dropped: refused at the expiry second itself.
  EXPECT_EQ(s.Verify(t, kNow).status, VerifyStatus::kExpired);
}

// Each case is valid up to the check it aims at, so its status shows which stage refused it.
TEST(Token, VerifyFailures) {
  Signer s(kKey);
  std::string good = s.GenToken("1@7", (kNow + 100) * 1000);
  struct Case {
    const char* name;
    std::string token;
    VerifyStatus want;
  } cases[] = {
      {"empty", "", VerifyStatus::kMalformed},
      {"two parts", "abc.def", VerifyStatus::kMalformed},
      {"four parts", good + ".x", VerifyStatus::kMalformed},
      {"bad base64", "a*b." + good.substr(good.find('.') + 1), VerifyStatus::kMalformed},
      {"header not json", Forge("nope", R"({"exp":1})"), VerifyStatus::kMalformed},
      {"other key", Signer("another-key-17byt").GenToken("1@7", (kNow + 100) * 1000), VerifyStatus::kInvalid},
      {"tampered payload", Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                               Base64UrlEncode(R"({"exp":1800000000,"jti":"1@7"})") + good.substr(good.rfind('.')),
       VerifyStatus::kInvalid},
      {"alg none", Forge(R"({"alg":"none"})", R"({"exp":1800000000,"jti":"1@7"})", ""), VerifyStatus::kInvalid},
      {"alg RS256", Forge(R"({"alg":"RS256"})", R"({"exp":1800000000,"jti":"1@7"})"), VerifyStatus::kInvalid},
      {"expired", s.GenToken("1@7", (kNow - 5) * 1000), VerifyStatus::kExpired},
  };
  for (const auto& c : cases) EXPECT_EQ(s.Verify(c.token, kNow).status, c.want) << c.name;
}

// Tokens built by hand with our key: other HMACs, missing or future time claims.
std::string SignWith(const char* alg, std::string_view payload) {
  std::string header = std::string(R"({"alg":")") + alg + R"(","typ":"JWT"})";
  std::string signing = Base64UrlEncode(header) + "." + Base64UrlEncode(payload);
  // Only HS384 gets its own digest; another name would still be signed with SHA-256, so a new
  // algorithm needs a branch here.
  const EVP_MD* md = std::string_view(alg) == "HS384" ? EVP_sha384() : EVP_sha256();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, kKey.data(), kKey.size(), reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &len);
  return signing + "." + Base64UrlEncode(std::string_view(reinterpret_cast<char*>(mac), len));
}

TEST(Token, ClaimsAndMethodRules) {
  Signer s(kKey);
  // The signature and times are valid here, so Verify gets to its last check; a wrong MAC would
  // give kInvalid instead.
  EXPECT_EQ(s.Verify(SignWith("HS384", R"({"exp":1800000000,"jti":"1@7"})"), kNow).status, VerifyStatus::kWrongMethod);
  EXPECT_EQ(s.Verify(SignWith("HS256", R"({"jti":"1@7"})"), kNow).status, VerifyStatus::kInvalid);
  // exp and nbf are both 1800000000: the token has not expired at kNow, so kExpired can only come
  // from nbf.
  EXPECT_EQ(s.Verify(SignWith("HS256", R"({"exp":1800000000,"nbf":1800000000,"jti":"1@7"})"), kNow).status,
            VerifyStatus::kExpired);
  EXPECT_EQ(s.Verify(SignWith("HS256", R"({"exp":1800000000,"iat":1600000000,"jti":"1@7"})"), kNow).status,
            VerifyStatus::kOk);
}

// The process key stays set for tests that run later in the same process.
TEST(Token, CheckTokenUsesProcessKeyAndGivenClock) {
  SetSigningKey(kKey);
  FakeClock clock(kNow * 1000);
  bool ok = false;
  // The second "@" shows that CheckToken returns all the parts, not just role and id.
  const std::string live = GenToken("2@5@x", (kNow + 10) * 1000);
  auto parts = CheckToken(live, &ok, clock);
  EXPECT_TRUE(ok);
  EXPECT_EQ(parts, (std::vector<std::string>{"2", "5", "x"}));
  // The signature is good and Verify reports kOk, but jti is the number 17, so the refusal is
  // CheckToken's own.
  parts = CheckToken(SignWith("HS256", R"({"exp":1800000000,"jti":17})"), &ok, clock);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(parts.empty());
  CheckToken(Signer("other").GenToken("1@1", (kNow + 10) * 1000), &ok, clock);
  EXPECT_FALSE(ok);
  // A testing offset on the clock expires the token.
  OffsetClock later(clock, std::chrono::seconds(10));
  CheckToken(live, &ok, later);
  EXPECT_FALSE(ok);
}

TEST(Token, ContextReaders) {
  Context bg = Context::Background();
  // Turns a thrown PlainError into its row name, or its text when it has no name, so each check
  // can compare one string. Other exception types pass through and fail the test.
  auto err = [](auto fn) {
    try {
      fn();
    } catch (const PlainError& e) {
      return e.name().empty() ? e.what() : std::string(e.name());
    }
    return std::string("no error");
  };
  // Three different failures: nothing stored, a value that is not Claims, and a jti without "@",
  // which splits into one part.
  EXPECT_EQ(err([&] { GetUserID(bg); }), "TokenClaimsType");
  EXPECT_EQ(err([&] { JtiToken(bg.WithValue(kClaimsKey, std::string("x"))); }), "TokenMapClaimsType");
  EXPECT_EQ(err([&] { GetUserRole(bg.WithValue(kClaimsKey, Claims{{"jti", "25"}})); }), "TokenInvalid");

  Context c = bg.WithValue(kClaimsKey, Claims{{"jti", "2@5@extra"}});
  EXPECT_EQ(JtiToken(c).size(), 3u);
  EXPECT_EQ(GetUserRole(c), 2);
  EXPECT_EQ(GetUserID(c), 5);
  // Two parts are enough for JtiToken; neither "x" nor "12a" is a whole number, so both readers
  // give 0 without throwing.
  Context junk = bg.WithValue(kClaimsKey, Claims{{"jti", "x@12a"}});
  EXPECT_EQ(GetUserRole(junk), 0);
  EXPECT_EQ(GetUserID(junk), 0);
}

TEST(RandCode, LengthAndAlphabet) {
  EXPECT_EQ(randcode::GetRand(0), "");
  EXPECT_EQ(randcode::GetRand(-3), "");
  // A request for 25 is cut to 10 characters, and lengths of zero or below give empty text.
  EXPECT_EQ(randcode::GetRand(25).size(), 10u);
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string code = randcode::GetRand(6);
    ASSERT_EQ(code.size(), 6u);
    for (char ch : code) {
      ASSERT_EQ(std::string("01LOlo").find(ch), std::string::npos) << code;
      ASSERT_NE(randcode::kAlphabet.find(ch), std::string_view::npos) << code;
      seen.insert(ch);
    }
  }
  // 12000 draws over 56 symbols: every one of them shows up.
  EXPECT_EQ(seen.size(), randcode::kAlphabet.size());
}

}  // namespace
}  // namespace qv::token

namespace qv::token {
namespace {

// The signature equals OpenSSL's HMAC for keys shorter than, equal to and longer than the
// digest's block, also when keys alternate on one thread.
TEST(Token, SignatureIsHmacSha256ForEveryKeyLength) {
  // The second round goes from the 300-byte key back to the 1-byte one, so anything left from a
  // longer key would show in the MAC.
  for (int round = 0; round < 2; ++round) {
    // 63 and 64 are the last lengths used directly and 65 the first that is hashed down. The fill
    // letter differs for each length, so neighbouring keys share no prefix.
    for (size_t n : {1u, 17u, 63u, 64u, 65u, 300u}) {
      const std::string key(n, static_cast<char>('a' + n % 26));
      const std::string tok = Signer(key).GenToken("1@7", (kNow + 10) * 1000);
      const std::string signing = tok.substr(0, tok.rfind('.'));
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &len);
      EXPECT_EQ(tok.substr(tok.rfind('.') + 1), Base64UrlEncode(std::string_view(reinterpret_cast<char*>(mac), len)))
          << "key length " << n;
      // Verify runs with the key just used on this thread, so it takes the cached states and also
      // shows that signing left them intact.
      EXPECT_EQ(Signer(key).Verify(tok, kNow).status, VerifyStatus::kOk) << "key length " << n;
    }
  }
}

}  // namespace
}  // namespace qv::token
