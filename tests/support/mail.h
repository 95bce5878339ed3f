#pragma once
// The SMTP test server of scripts/test-services.sh (STARTTLS, AUTH LOGIN as quorvel/mail-secret):
// what the service needs to reach it, and the messages it kept (DIR/mail/<n>.json + <n>.eml).
// Check support::Unavailable("smtp") first.
#include <chrono>
#include <filesystem>
#include <string>

#include <boost/json.hpp>

namespace qv::support {

struct Smtp {
  static constexpr char kUser[] = "quorvel";
  static constexpr char kPassword[] = "mail-secret";

  Smtp();  // from QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR
  std::string port;
  std::filesystem::path dir;

  // The CA that signed the server's certificate (for SSL_CERT_FILE).
  std::filesystem::path CaFile() const { return dir / "ca.pem"; }
  // The "email_srv" settings document for this server.
  boost::json::object Settings(const std::string& password = kPassword, const std::string& title = "Ops") const;

  // The newest message to `address` beyond the first `skip` ones, waiting for it; "" if none came.
  std::string MailTo(const std::string& address, size_t skip = 0,
                     std::chrono::milliseconds wait = std::chrono::seconds(10)) const;
};

// An address no other test (or earlier run) mails to.
std::string UniqueAddress(const std::string& tag);
// The six-character verification code in a code mail; "" if there is none.
std::string CodeIn(const std::string& mail);

}  // namespace qv::support
