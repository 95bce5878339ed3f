/*
 * Drives one SMTP session over a Conn: a command is written as one line, its reply is read, and a
 * code other than the expected one becomes an SmtpError. Client's methods are thin wrappers over
 * Impl, which holds the connection, the extensions learnt from EHLO and the outcome of the
 * greeting. SendMail runs the full order: dial, hello, STARTTLS when announced, authentication,
 * sender, recipients, data, quit. The extension list is read again after STARTTLS, so later steps
 * see what the server offers on the encrypted connection.
 */
#include "pkg/smtp/smtp.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "pkg/smtp/base64.h"
#include "pkg/smtp/conn.h"

namespace qv::smtp {
namespace {

// Bounds a reply of endless continuation lines, whose text would otherwise grow until the
// deadline.
constexpr size_t kMaxReplyLines = 512;

// These strings are pasted into command lines, where a CR or LF would end the command early and
// turn the rest into another one.
void CheckLine(std::string_view s) {
  if (s.find_first_of("\r\n") != std::string_view::npos) throw SmtpError("smtp: A line must not contain CR or LF");
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

// 0 accepts any code; 2 means 2xx, 25 means 25x, 250 exactly 250.
bool CodeMatches(int code, int expect) {
  if (expect == 0) return true;
  if (expect < 10) return code / 100 == expect;
  // Integer division drops the last digit: 251 / 10 is 25, so expecting 25 takes 250 to 259.
  if (expect < 100) return code / 10 == expect;
  return code == expect;
}

std::pair<std::string, std::string> SplitHostPort(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    // The port is looked for behind the bracket, as an IPv6 address has colons of its own:
    // "[::1]:25" gives "::1" and "25".
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':')
      throw SmtpError(fmt::format("smtp: address {}: missing port", addr));
    return {std::string(addr.substr(1, close - 1)), std::string(addr.substr(close + 2))};
  }
  // A second colon outside brackets is refused, since "::1:25" does not show where the port
  // begins.
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos || addr.find(':') != colon)
    throw SmtpError(fmt::format("smtp: address {}: missing port", addr));
  return {std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1))};
}

// Dot-stuffing and CR LF line ends, ending with the closing "." line.
std::string DotStuff(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 32 + 8);
  bool line_start = true;
  for (size_t i = 0; i < msg.size(); ++i) {
    char c = msg[i];
    if (line_start && c == '.') out += '.';
    if (c == '\n') {
      // Only a bare LF gains a CR: "a\r\nb\n" becomes "a\r\nb\r\n".
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      line_start = true;
      continue;
    }
    out += c;
    line_start = false;
  }
  // The closing dot needs a line of its own, so an unfinished last line is ended first: "hi"
  // becomes "hi\r\n.\r\n", an empty message just ".\r\n".
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

class LoginAuthImpl : public Auth {
 public:
  LoginAuthImpl(std::string u, std::string p, std::string h)
      : username_(std::move(u)), password_(std::move(p)), host_(std::move(h)) {}

  std::pair<std::string, std::string> Start(const ServerInfo& server) override {
    bool local = server.name == "localhost" || server.name == "127.0.0.1" || server.name == "::1";
    if (!server.tls && !local) throw SmtpError("unencrypted connection");
    if (server.name != host_) throw SmtpError("wrong host name");
    return {"LOGIN", username_};
  }
  std::string Next(std::string_view, bool more) override { return more ? password_ : std::string(); }

 private:
  std::string username_, password_, host_;
};

}  // namespace

std::unique_ptr<Auth> LoginAuth(std::string username, std::string password, std::string host) {
  return std::make_unique<LoginAuthImpl>(std::move(username), std::move(password), std::move(host));
}

struct Client::Impl {
  struct Reply {
    int code = 0;
    std::string text;
  };

  Impl(const Context& c, const Options& o) : ctx(c), opts(o), conn(c) {}

  Context ctx;
  Options opts;
  Conn conn;
  std::string server_name;
  bool esmtp = false;                       // the server answered EHLO
  std::map<std::string, std::string> ext;   // upper-case name -> parameters
  std::vector<std::string> auth;
  std::string local_name = "localhost";
  // Set before the greeting goes out, so it means tried rather than succeeded.
  bool did_hello = false;
  // The failure of the greeting, thrown again by later calls instead of greeting twice.
  std::optional<SmtpError> hello_error;

  // Joins the lines of one reply with LF and drops their codes: "250-a" and "250 b" give code 250
  // and text "a\nb". A hyphen after the code announces another line, while a space or nothing ends
  // the reply. All lines must repeat the first code.
  Reply ReadReply(Conn::TimePoint deadline) {
    Reply r;
    for (size_t n = 0;; ++n) {
      if (n == kMaxReplyLines) throw SmtpError("smtp: reply too long");
      std::string line = conn.ReadLine(deadline);
      if (line.size() < 3 || !std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; }) ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        throw SmtpError(fmt::format("smtp: malformed reply: {}", line.substr(0, 128)));
      int code = std::stoi(line.substr(0, 3));
      if (n == 0)
        r.code = code;
      else if (code != r.code)
        throw SmtpError(fmt::format("smtp: malformed reply: {}", line.substr(0, 128)));
      if (n > 0) r.text += '\n';
      if (line.size() > 4) r.text += line.substr(4);
      if (line.size() == 3 || line[3] == ' ') return r;
    }
  }

  Reply Expect(Conn::TimePoint deadline, int expect) {
    Reply r = ReadReply(deadline);
    if (!CodeMatches(r.code, expect)) throw SmtpError(fmt::format("{:03d} {}", r.code, r.text), r.code);
    return r;
  }

  Reply Cmd(int expect, std::string_view line) {
    // One deadline covers the write and the reply, so a slow write leaves less time for the
    // answer.
    auto deadline = conn.DeadlineIn(opts.reply_timeout);
    conn.Write(std::string(line) + "\r\n", deadline);
    return Expect(deadline, expect);
  }

  void Ehlo() {
    Reply r = Cmd(250, "EHLO " + local_name);
    esmtp = true;
    // What was announced before STARTTLS came over an unencrypted connection and must not survive
    // it.
    ext.clear();
    auth.clear();
    // The first line is the server's greeting, so parsing starts after it. From
    // "test\n8bitmime\nAUTH PLAIN LOGIN", ext gets "8BITMIME" with no parameters and "AUTH" with
    // "PLAIN LOGIN", and auth gets the two mechanisms.
    size_t pos = r.text.find('\n');
    while (pos != std::string::npos) {
      size_t next = r.text.find('\n', pos + 1);
      std::string_view line = std::string_view(r.text).substr(pos + 1, next == std::string::npos ? next : next - pos - 1);
      size_t sp = line.find(' ');
      std::string name = Upper(line.substr(0, sp));
      std::string params = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
      if (name == "AUTH") {
        size_t at = 0;
        while (at < params.size()) {
          size_t end = params.find(' ', at);
          if (end == std::string::npos) end = params.size();
          if (end > at) auth.push_back(params.substr(at, end - at));
          at = end + 1;
        }
      }
      ext[name] = params;
      pos = next;
    }
  }

  void Hello() {
    if (did_hello) {
      if (hello_error) throw *hello_error;
      return;
    }
    did_hello = true;
    try {
      Ehlo();
    } catch (const SmtpError&) {
      // With the list empty after a HELO fallback, Mail leaves out BODY and SendMail finds no
      // STARTTLS.
      esmtp = false;
      ext.clear();
      auth.clear();
      try {
        Cmd(250, "HELO " + local_name);
      } catch (const SmtpError& e) {
        hello_error = e;
        throw;
      }
    }
  }

  // Used while another error is on its way to the caller, which a failing QUIT must not replace.
  void QuitQuietly() {
    try {
      Cmd(221, "QUIT");
    } catch (const std::exception&) {
    }
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

std::unique_ptr<Client> Client::Dial(const Context& ctx, std::string_view addr, const Options& opts) {
  auto [host, port] = SplitHostPort(addr);
  auto impl = std::make_unique<Impl>(ctx, opts);
  // Kept as dialled: StartTLS passes it to the TLS setup and Authenticate shows it to the
  // mechanism.
  impl->server_name = host;
  impl->conn.Connect(host, port, impl->conn.DeadlineIn(opts.connect_timeout));
  impl->Expect(impl->conn.DeadlineIn(opts.reply_timeout), 220);
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

void Client::Hello(std::string_view local_name) {
  CheckLine(local_name);
  if (impl_->did_hello) throw SmtpError("smtp: Hello called after other methods");
  impl_->local_name = local_name;
  impl_->Hello();
}

void Client::StartTLS() {
  impl_->Hello();
  auto deadline = impl_->conn.DeadlineIn(impl_->opts.reply_timeout);
  impl_->conn.Write("STARTTLS\r\n", deadline);
  impl_->Expect(deadline, 220);
  impl_->conn.StartTls(impl_->server_name, impl_->opts.ca_file, impl_->conn.DeadlineIn(impl_->opts.reply_timeout));
  // Calls Ehlo directly, because Hello would find did_hello set and send nothing.
  impl_->Ehlo();
}

void Client::Authenticate(Auth& auth) {
  Impl& c = *impl_;
  c.Hello();
  std::pair<std::string, std::string> start;
  try {
    // A mechanism that refuses the server throws here, before AUTH is written, so not even the
    // username is sent.
    start = auth.Start(ServerInfo{c.server_name, c.conn.Tls(), c.auth});
  } catch (...) {
    c.QuitQuietly();
    throw;
  }
  // Expecting 0 lets any reply through for the loop to judge. Trim drops the space that an empty
  // initial response leaves behind.
  Impl::Reply r = c.Cmd(0, Trim("AUTH " + start.first + " " + Base64Encode(start.second)));
  for (;;) {
    std::optional<SmtpError> failure;
    if (r.code == 235) return;
    if (r.code == 334) {
      // A challenge is answered without reading it: servers word it as they like.
      if (auto challenge = Base64Decode(r.text)) {
        try {
          r = c.Cmd(0, Base64Encode(auth.Next(*challenge, true)));
          continue;
        } catch (const SmtpError& e) {
          failure = e;
        }
      } else {
        failure = SmtpError(fmt::format("smtp: malformed AUTH challenge: {}", r.text.substr(0, 128)));
      }
    } else {
      failure = SmtpError(fmt::format("{:03d} {}", r.code, r.text), r.code);
    }
    try {
      // "*" cancels the exchange. Its outcome is ignored, as the failure already found is the one
      // to report.
      c.Cmd(501, "*");
    } catch (const std::exception&) {
    }
    c.QuitQuietly();
    throw *failure;
  }
}

void Client::Mail(std::string_view from) {
  CheckLine(from);
  impl_->Hello();
  std::string cmd = fmt::format("MAIL FROM:<{}>", from);
  if (impl_->ext.count("8BITMIME")) cmd += " BODY=8BITMIME";
  impl_->Cmd(250, cmd);
}

void Client::Rcpt(std::string_view to) {
  CheckLine(to);
  // 25 also takes 251, the reply for a recipient the server will forward.
  impl_->Cmd(25, fmt::format("RCPT TO:<{}>", to));
}

void Client::Data(std::string_view message) {
  impl_->Cmd(354, "DATA");
  // The body gets its own, longer deadline instead of the rest of the DATA command's.
  auto deadline = impl_->conn.DeadlineIn(impl_->opts.data_timeout);
  impl_->conn.Write(DotStuff(message), deadline);
  impl_->Expect(deadline, 250);
}

void Client::Verify(std::string_view addr) {
  CheckLine(addr);
  impl_->Hello();
  impl_->Cmd(250, fmt::format("VRFY {}", addr));
}

void Client::Reset() {
  impl_->Hello();
  impl_->Cmd(250, "RSET");
}

void Client::Noop() {
  impl_->Hello();
  impl_->Cmd(250, "NOOP");
}

void Client::Quit() {
  impl_->Hello();
  impl_->Cmd(221, "QUIT");
  impl_->conn.Close();
}

std::optional<std::string> Client::Extension(std::string_view name) {
  impl_->Hello();
  auto it = impl_->ext.find(Upper(name));
  if (it == impl_->ext.end()) return std::nullopt;
  // An extension without parameters gives an empty string, which still counts as announced.
  return it->second;
}

bool Client::Tls() const { return impl_->conn.Tls(); }

void Client::Close() { impl_->conn.Close(); }

void SendMail(const Context& ctx, std::string_view addr, Auth* auth, std::string_view from,
              const std::vector<std::string>& to, std::string_view message, const Options& opts) {
  CheckLine(from);
  for (const auto& rcpt : to) CheckLine(rcpt);
  auto c = Client::Dial(ctx, addr, opts);
  c->Hello("localhost");
  // Must precede the AUTH lookup, since the second EHLO replaces the list and a server may offer
  // AUTH only under TLS.
  if (c->Extension("STARTTLS")) c->StartTLS();
  if (auth && c->impl_->esmtp) {
    if (!c->Extension("AUTH")) throw SmtpError("smtp: server doesn't support AUTH");
    c->Authenticate(*auth);
  }
  c->Mail(from);
  // One refused recipient throws before DATA, so nobody gets the message.
  for (const auto& rcpt : to) c->Rcpt(rcpt);
  c->Data(message);
  c->Quit();
}

}  // namespace qv::smtp
