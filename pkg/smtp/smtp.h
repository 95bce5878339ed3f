#pragma once
// A synchronous SMTP client: greeting, EHLO (HELO fallback), STARTTLS with the server certificate
// verified, AUTH, envelope and data. Every wait is bounded by a per-step timeout and by the
// context's deadline. One Client is one session; nothing is pooled.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/smtp/error.h"

namespace qv::smtp {

struct Options {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Each command with its reply.
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(30)};
  // The message body and the reply to its closing line.
  std::chrono::milliseconds data_timeout{std::chrono::minutes(5)};
  // PEM file of the CAs that may sign the server certificate; empty: the system store.
  std::string ca_file;
};

struct ServerInfo {
  std::string name;  // the host part of the dialled address
  bool tls = false;
  std::vector<std::string> auth;  // mechanisms the server offers
};

// An authentication mechanism.
class Auth {
 public:
  virtual ~Auth() = default;
  // The mechanism name and the initial response; throws to refuse the server.
  virtual std::pair<std::string, std::string> Start(const ServerInfo& server) = 0;
  // The response to a server challenge.
  virtual std::string Next(std::string_view challenge, bool more) = 0;
};

// LOGIN: refuses a server without TLS unless it is the local host, and a server name other than
// `host`. Answers the password to every challenge without reading it (servers word them freely).
std::unique_ptr<Auth> LoginAuth(std::string username, std::string password, std::string host);

class Client {
 public:
  // TCP connection to "host:port" ("[v6]:port" for IPv6) and the 220 greeting.
  static std::unique_ptr<Client> Dial(const Context& ctx, std::string_view addr, const Options& opts = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Only before any other command; the others say "localhost" implicitly.
  void Hello(std::string_view local_name);
  void StartTLS();
  void Authenticate(Auth& auth);
  void Mail(std::string_view from);
  void Rcpt(std::string_view to);
  // Sends DATA, the message dot-stuffed with CRLF line ends, and the closing line.
  void Data(std::string_view message);
  void Verify(std::string_view addr);
  void Reset();
  void Noop();
  void Quit();
  // The parameters of an extension the server announced (names compared in upper case).
  std::optional<std::string> Extension(std::string_view name);
  bool Tls() const;
  void Close();

  struct Impl;

 private:
  friend void SendMail(const Context&, std::string_view, Auth*, std::string_view, const std::vector<std::string>&,
                       std::string_view, const Options&);
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One complete session: the sender and each recipient must not contain CR or LF (refused before
// connecting); STARTTLS when offered; `auth` may be null.
void SendMail(const Context& ctx, std::string_view addr, Auth* auth, std::string_view from,
              const std::vector<std::string>& to, std::string_view message, const Options& opts = {});

}  // namespace qv::smtp
