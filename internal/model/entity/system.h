#pragma once
// The system settings record: one "t_system" row and the settings document its key names.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

namespace qv::entity {

// Setting keys.
inline constexpr std::string_view kKeyEmailSrv = "email_srv";
inline constexpr std::string_view kKeyCertificate = "certificate";
inline constexpr std::string_view kKeyWhiteList = "white_list";
inline constexpr std::string_view kKeyNsSrv = "ns_srv";
inline constexpr std::string_view kKeyCurrency = "currency";
inline constexpr std::string_view kKeyRechargeSrv = "recharge_srv";
inline constexpr std::string_view kKeyPortProtocol = "port_protocol";

// SMTP server of the mail sender.
struct EmailSrv {
  std::string host;
  std::string port;
  std::string user;  // login, envelope sender and From address
  std::string pwd;   // secret
  std::string title;  // sender display name
  // 400 "邮箱服务器信息不完整" unless all five are set.
  void Check() const;
};
BOOST_DESCRIBE_STRUCT(EmailSrv, (), (host, port, user, pwd, title))

// Certificate ordering settings.
struct Certificate {
  int32_t brand = 0;  // 1 ZeroSSL, 2 Let's Encrypt
  std::string platform_email;
  std::string zero_ssl_api;  // secret
  int32_t algorithm = 0;     // 1 EC P-256, 2 EC P-384, 3 RSA 2048, 4 RSA 4096
  int32_t limit = 0;
  int32_t auto_renew_retry_times = 0;
  int64_t autoRenew_retry_interval = 0;
  bool renew = false;
  // Sets the brand and the defaults, then checks; the first failing rule throws.
  void Check();
  // Brand 1 and the defaults of the zero values (applied on every read and write).
  void ApplyDefaults();
};
BOOST_DESCRIBE_STRUCT(Certificate, (),
                      (brand, platform_email, zero_ssl_api, algorithm, limit, auto_renew_retry_times,
                       autoRenew_retry_interval, renew))

// The console IP access list: addresses separated by ",", empty for none.
struct WhiteList {
  std::string ips;
  void Check() const;
  // The items; empty for an empty text.
  std::vector<std::string> Items() const;
};
BOOST_DESCRIBE_STRUCT(WhiteList, (), (ips))

// The platform's name servers, separated by ",".
struct NsSrv {
  std::string domain_names;
  std::string remark;
  void Check() const;
};
BOOST_DESCRIBE_STRUCT(NsSrv, (), (domain_names, remark))

struct Currency {
  int32_t coin = 0;  // constant::SystemCurrency
  void Check() const;
};
BOOST_DESCRIBE_STRUCT(Currency, (), (coin))

// Wallet currencies of the fixed rates.
inline constexpr std::string_view kWalletUSDT = "USDT";
inline constexpr std::string_view kWalletUSDC = "USDC";

// The outside wallet service.
struct RechargeSrv {
  std::string wallet_url;
  std::string app_id;
  std::string secret_key;  // secret
  int16_t exchange = 0;    // 1 fixed rates, 2 the rate reported with each deposit
  std::string exchange_fixed_json;  // {"USDT":"7.1","USDC":"7.1"}
  // Needs the process currency to be set.
  void Check() const;
  // The fixed rate of a wallet currency.
  double GetExchangeFixedRate(std::string_view currency) const;
};
BOOST_DESCRIBE_STRUCT(RechargeSrv, (), (wallet_url, app_id, secret_key, exchange, exchange_fixed_json))

// Port ranges customers may forward, bounds inclusive.
struct PortProtocol {
  int32_t http_min = 0;
  int32_t http_max = 0;
  int32_t https_min = 0;
  int32_t https_max = 0;
  void Check() const;
};
BOOST_DESCRIBE_STRUCT(PortProtocol, (), (http_min, http_max, https_min, https_max))

// One settings row and the part its key fills.
struct System {
  int64_t ID = 0;
  std::string Key;
  std::string Value;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t DeletedAt = 0;

  std::optional<entity::EmailSrv> EmailSrv;
  std::optional<entity::Certificate> Certificate;
  std::optional<entity::WhiteList> WhiteList;
  std::optional<entity::NsSrv> NsSrv;
  std::optional<entity::Currency> Currency;
  std::optional<entity::RechargeSrv> RechargeSrv;
  std::optional<entity::PortProtocol> PortProtocol;

  // Decodes Value (leading and trailing double quotes stripped) into the part named by Key; an
  // unknown key fills nothing. 400 with the decoder's message when it does not decode.
  void ValueUnmarshal();
  // Decodes and checks: empty key or value and a document that fills no part are ErrorParamIllegal.
  void Unmarshal();
  bool HasPart() const;
};

// True for one of the seven keys.
bool IsSettingKey(std::string_view key);
// Decodes the document of `key` into the record's part, as it is (no quote stripping, no checks).
void DecodePart(System& rec, std::string_view key, std::string_view value);

// The member of a key's document that holds a secret ("pwd", "zero_ssl_api", "secret_key"); empty
// for keys without one.
std::string_view SecretMember(std::string_view key);
// The secret of the record's part (empty when none).
std::string SecretOf(const System& rec);
// The document with the secret member's text replaced by fn(text) when it is a non-empty text;
// members keep their order. Other documents come back as they are.
std::string TransformSecret(std::string_view key, std::string_view value,
                            const std::function<std::string(std::string_view)>& fn);
// The document with the secret member set to `secret` when it is absent or empty.
std::string FillSecret(std::string_view key, std::string_view value, std::string_view secret);

}  // namespace qv::entity
