/*
 * Runs settings documents through the record's decoding and checks, and exercises the fixed
 * exchange rates and the rewriting of secrets. The table-driven test sends key and value through
 * Outcome, which calls Unmarshal and turns the result into a text to compare. The recharge_srv
 * checks read the process-wide currency, so the fixture sets it before each test and unsets it
 * afterwards, while the test of the missing currency unsets it itself. The remaining tests call
 * the record, RechargeSrv or the secret helpers directly.
 */
#include "internal/model/entity/system.h"

#include <gtest/gtest.h>

#include "internal/constant/errors.h"
#include "internal/constant/system.h"

namespace qv::entity {
namespace {

// The message of what Unmarshal throws, "" when it passes.
std::string Outcome(std::string key, std::string value) {
  System rec;
  rec.Key = std::move(key);
  rec.Value = std::move(value);
  try {
    rec.Unmarshal();
    return "";
  } catch (const Error& e) {
    // An Error yields its bare message, the text the table's rows expect.
    return e.message();
  } catch (const std::exception& e) {
    // The prefix keeps a foreign exception from passing as a settings error: the "*" rows refuse
    // texts that start with it, and no expected message has it.
    return std::string("other: ") + e.what();
  }
}

// Key and value go to Outcome unchanged; want is held against its result.
struct Case {
  const char* key;
  const char* value;
  const char* want;  // "" = accepted; "*" = any decoder message
};

// The currency is process state, so it must be set before any recharge_srv row; otherwise those
// rows would stop at the missing currency instead of reaching their own rule.
class SettingsChecks : public ::testing::Test {
 protected:
  void SetUp() override { constant::SetCurrency(constant::SystemCurrencyCny); }
  // Unsetting it again keeps later tests in the same process from inheriting CNY.
  void TearDown() override { constant::SetCurrency(constant::SystemCurrencyUnset); }
};

TEST_F(SettingsChecks, EveryDocumentRule) {
  // A row that breaks several rules pins their order: algorithm 9 with no API key and an empty
  // email reports the key. Members left out decode as 0, so a row with just http ports has https 0
  // to 0, which counts as unset and passes. Bounds are inclusive: 2000-3000 beside 3000-4000
  // collides on port 3000, while starting at 3001 passes. With exchange 2 an empty fixed rate is
  // accepted, with exchange 1 the rates are checked. A rate must be a text, so the number 7 fails
  // in the decoder.
  const Case cases[] = {
      // email_srv
      {"email_srv", R"({"host":"h","port":"25","user":"u","pwd":"p","title":"t"})", ""},
      {"email_srv", R"({"host":"h","port":"25","user":"u","pwd":"","title":"t"})", "邮箱服务器信息不完整"},
      {"email_srv", R"({"host":"h","port":"25","user":"u","pwd":"p"})", "邮箱服务器信息不完整"},
      // certificate, in the order of its rules
      {"certificate", R"({"zero_ssl_api":"k","algorithm":1,"platform_email":"ops@example.com"})", ""},
      {"certificate", R"({"algorithm":9,"platform_email":""})", "缺失zerossl api访问key的配置"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":0,"platform_email":"ops@example.com"})", "非法的密钥算法"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":5,"platform_email":"ops@example.com"})", "非法的密钥算法"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":4})", "缺失证书邮箱"},
      {"certificate", R"({"zero_ssl_api":"k","algorithm":4,"platform_email":"not-an-address"})", "请输入正确的邮箱"},
      // white_list
      {"white_list", R"({"ips":""})", ""},
      {"white_list", R"({"ips":"10.0.0.1,::1"})", ""},
      {"white_list", R"({"ips":"10.0.0.1, 10.0.0.2"})", "IP地址格式错误"},
      {"white_list", R"({"ips":"10.0.0.0/8"})", "IP地址格式错误"},
      {"white_list", R"({"ips":"10.0.0.1,"})", "IP地址格式错误"},
      // ns_srv
      {"ns_srv", R"({"domain_names":"ns1.example.com,ns2.example.com"})", ""},
      {"ns_srv", R"({"domain_names":""})", "缺失ns服务器地址"},
      {"ns_srv", R"({"domain_names":"ns1.example.com."})", "域名格式不正确"},
      {"ns_srv", R"({"domain_names":"ns1.example.COM"})", "域名格式不正确"},
      // currency
      {"currency", R"({"coin":1})", ""},
      {"currency", R"({"coin":2})", ""},
      {"currency", R"({"coin":3})", "非法的计价货币类型"},
      // recharge_srv
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":2})", ""},
      {"recharge_srv", R"({"wallet_url":"","app_id":"a","secret_key":"s","exchange":2})", "缺失对接地址"},
      {"recharge_srv", R"({"wallet_url":"not a url","app_id":"a","secret_key":"s","exchange":2})", "非法的接口地址"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","secret_key":"s","exchange":2})", "缺失APP ID"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","exchange":2})", "缺失私钥"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":3})", "非法的兑换比例"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":1})", "请输入兑换比例"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":1,"exchange_fixed_json":"{\"USDT\":\"7.1\",\"USDC\":\"7.2\"}"})", ""},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":1,"exchange_fixed_json":"{\"USDT\":\"0\"}"})", "汇率不能小于等于0"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":1,"exchange_fixed_json":"{\"BTC\":\"7\"}"})", "非法的兑换比例币种"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":1,"exchange_fixed_json":"{\"USDT\":\"abc\"}"})", "请输入有效数字"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":1,"exchange_fixed_json":"{\"USDT\":7}"})", "*"},
      {"recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":2,"exchange_fixed_json":"{\"USDT\":\"\"}"})", ""},
      // port_protocol
      {"port_protocol", R"({"http_min":0,"http_max":0,"https_min":0,"https_max":0})", ""},
      {"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":3001,"https_max":4000})", ""},
      {"port_protocol", R"({"http_min":2000,"http_max":3000,"https_min":3000,"https_max":4000})", "HTTP和HTTPS端口冲突请调整"},
      {"port_protocol", R"({"http_min":5000,"http_max":6000,"https_min":4000,"https_max":7000})", "HTTP和HTTPS端口冲突请调整"},
      {"port_protocol", R"({"http_min":80,"http_max":90})", "http端口范围超出限制"},
      {"port_protocol", R"({"http_min":0,"http_max":2000})", "http端口范围超出限制"},
      {"port_protocol", R"({"http_min":3000,"http_max":2000})", "http端口范围最小值不能大于最大值"},
      {"port_protocol", R"({"https_min":2000,"https_max":70000})", "https端口范围超出限制"},
      {"port_protocol", R"({"https_min":3000,"https_max":2000})", "https端口范围最小值不能大于最大值"},
      // unknown keys, empty texts, documents that fill nothing
      {"whitelist", R"({"ips":""})", "参数错误"},
      {"whiteList", R"({"ips":""})", "参数错误"},
      {"", R"({"coin":1})", "参数错误"},
      {"currency", "", "参数错误"},
      {"currency", "null", "参数错误"},
      {"currency", R"({"coin":1)", "*"},
  };
  for (const auto& c : cases) {
    std::string got = Outcome(c.key, c.value);
    // "*" stands for decoder texts, whose wording is not pinned. An empty result means the
    // document was accepted and fails the row too. The key and value streamed into the failure
    // tell which row broke.
    if (std::string(c.want) == "*")
      EXPECT_FALSE(got.empty() || got.rfind("other:", 0) == 0) << c.key << " " << c.value << " -> " << got;
    else
      EXPECT_EQ(got, c.want) << c.key << " " << c.value;
  }
}

TEST(SettingsRecord, RechargeNeedsTheCurrencyFirst) {
  // Without the fixture the state is set here. The document is the one the table accepts with a
  // currency set, so the currency is the sole reason for the refusal.
  constant::SetCurrency(constant::SystemCurrencyUnset);
  EXPECT_EQ(Outcome("recharge_srv", R"({"wallet_url":"https://w.example.com","app_id":"a","secret_key":"s","exchange":2})"),
            "请先配置计价货币");
}

TEST(SettingsRecord, DecodingStripsQuotesAndAppliesCertificateDefaults) {
  System rec;
  rec.Key = "certificate";
  // The raw string includes the outer double quotes, so the stored text starts with "{ and decodes
  // only after they are stripped.
  rec.Value = R"("{"zero_ssl_api":"k","algorithm":2,"platform_email":"ops@example.com","limit":0}")";
  rec.Unmarshal();
  ASSERT_TRUE(rec.Certificate);
  // The document names no brand; the 1 comes from the defaults.
  EXPECT_EQ(rec.Certificate->brand, 1);
  // An explicit 0 is treated like an absent member: limit is 0 in the document, the two retry
  // settings are missing, and all three end at 7.
  EXPECT_EQ(rec.Certificate->limit, 7);
  EXPECT_EQ(rec.Certificate->auto_renew_retry_times, 7);
  EXPECT_EQ(rec.Certificate->autoRenew_retry_interval, 7);
  // Just the part named by the key may be filled.
  EXPECT_FALSE(rec.EmailSrv || rec.WhiteList || rec.NsSrv || rec.Currency || rec.RechargeSrv || rec.PortProtocol);
}

TEST(SettingsRecord, ExchangeFixedRate) {
  RechargeSrv r;
  r.exchange = 1;
  // Captures r by reference, so each call sees the rates assigned last. An empty result means no
  // exception was thrown.
  auto message = [&](std::string_view coin) {
    try {
      r.GetExchangeFixedRate(coin);
      return std::string();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  };
  // No rates have been assigned yet, which has its own message, distinct from a currency missing
  // among existing rates.
  EXPECT_EQ(message("USDT"), "后台未配置兑换比例");
  r.exchange_fixed_json = R"({"USDT":"7.25","USDC":"x"})";
  EXPECT_DOUBLE_EQ(r.GetExchangeFixedRate("USDT"), 7.25);
  EXPECT_EQ(message("BTC"), "未设置兑换比例或非法的币种");
  // USDC is present but "x" is not a number. USDT in the same document still gives 7.25, so a bad
  // rate affects just its own currency.
  EXPECT_NE(message("USDC"), "");
  // Valid JSON, but an array instead of an object of rates.
  r.exchange_fixed_json = "[1]";
  EXPECT_NE(message("USDT"), "");
}

TEST(SettingsSecrets, TransformAndFillTouchOnlyTheSecretMember) {
  const std::string doc = R"({"host":"h","port":"25","user":"u","pwd":"clear","title":"t"})";
  // The brackets show that the function received the stored text: "clear" becomes "<clear>" while
  // the other members keep value and place.
  EXPECT_EQ(TransformSecret("email_srv", doc, [](std::string_view s) { return "<" + std::string(s) + ">"; }),
            R"({"host":"h","port":"25","user":"u","pwd":"<clear>","title":"t"})");
  // lowerCamel names decode too, so they are sealed too.
  EXPECT_EQ(TransformSecret("recharge_srv", R"({"secretKey":"s"})", [](std::string_view) { return "X"; }),
            R"({"secretKey":"X"})");
  // currency has no secret member, so the function's "X" must not appear.
  EXPECT_EQ(TransformSecret("currency", R"({"coin":1})", [](std::string_view) { return "X"; }), R"({"coin":1})");
  // A text that does not parse comes back unchanged instead of throwing.
  EXPECT_EQ(TransformSecret("email_srv", "not json", [](std::string_view) { return "X"; }), "not json");

  // An empty secret takes the old one in place, an absent one is appended, and a new one wins over
  // the old.
  EXPECT_EQ(FillSecret("email_srv", R"({"host":"h","pwd":""})", "old"), R"({"host":"h","pwd":"old"})");
  EXPECT_EQ(FillSecret("email_srv", R"({"host":"h"})", "old"), R"({"host":"h","pwd":"old"})");
  EXPECT_EQ(FillSecret("email_srv", R"({"host":"h","pwd":"new"})", "old"), R"({"host":"h","pwd":"new"})");
  // The lowerCamel member is filled under its own name; a second zero_ssl_api member must not be
  // added.
  EXPECT_EQ(FillSecret("certificate", R"({"zeroSslApi":""})", "k"), R"({"zeroSslApi":"k"})");
}

}  // namespace
}  // namespace qv::entity
