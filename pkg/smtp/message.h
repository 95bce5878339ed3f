#pragma once
// Composition of the service's HTML mails and the one call that sends them.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/smtp/smtp.h"

namespace qv::smtp {

// RFC 2047 encoded words in UTF-8, each at most 75 characters, split between characters and
// joined by a folding CR LF SP.
std::string EncodeWordB(std::string_view text);
std::string EncodeWordQ(std::string_view text);

// "name <addr>": the name in double quotes when it is printable ASCII and tabs, else an encoded
// word (B when it holds a character special in addresses, else Q); addr alone when name is empty.
// An address with CR or LF is refused.
std::string FormatAddress(std::string_view name, std::string_view addr);

// The message bytes: To, From, Subject (B-encoded), Date, MIME-Version, Content-Type text/html
// UTF-8 and the transfer encoding (8bit, or base64 when a line exceeds SMTP's 998 octets).
std::string ComposeHtml(const std::vector<std::string>& to, std::string_view from, std::string_view subject,
                        std::string_view html,
                        std::chrono::system_clock::time_point date = std::chrono::system_clock::now());

struct MailServer {
  std::string host;
  std::string port;
  std::string user;  // the login and the sender address
  std::string password;
  std::string title;  // the sender's display name; may be empty
};

// Composes one HTML mail from server.user (with the title as display name) and sends it with
// LOGIN authentication to host:port.
void SendHtml(const Context& ctx, const MailServer& server, const std::vector<std::string>& to,
              std::string_view subject, std::string_view html, const Options& opts = {});

}  // namespace qv::smtp
