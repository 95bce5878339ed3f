/*
 * Checks the client against scripted servers on the loopback address, the message composer against
 * exact bytes, and the whole path against a real server when the environment names one.
 * ScriptedServer runs on its own thread, answers through a callback and records what arrives;
 * Received joins that thread, so a test reads the record only once the session is over. ErrorOf
 * turns a thrown exception into text to compare. The RealServer tests that expect delivery look
 * the mail up in the server's storage directory by a recipient made up for that test.
 */
#include "pkg/smtp/smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/smtp/base64.h"
#include "pkg/smtp/message.h"

namespace qv::smtp {
namespace {

using testing::HasSubstr;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 with a free port.
struct Listener {
  int fd = -1;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  // Connections queue from listen on, so a client may connect before anyone accepts.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  std::string Addr(const char* host = "127.0.0.1") const { return std::string(host) + ":" + std::to_string(port); }
  // A listening socket turns readable when a connection waits to be accepted; the poll gives it up
  // to 50 ms.
  bool HasPendingConnection() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }
};

// A one-connection SMTP server that answers each command line through `respond` and keeps what it
// received; the message after DATA is kept whole.
class ScriptedServer {
 public:
  using Respond = std::function<std::string(const std::string& line)>;

  // The listener is bound before the thread starts, so Addr is valid at once and a client cannot
  // come too early.
  explicit ScriptedServer(Respond respond) : respond_(std::move(respond)) {
    thread_ = std::thread([this] { Run(); });
  }
  // Waits for Run, which first blocks in accept: a test that never connects would hang here.
  ~ScriptedServer() { thread_.join(); }
  std::string Addr(const char* host = "127.0.0.1") const { return listener_.Addr(host); }
  // Every command line, and the DATA payload as one entry.
  std::vector<std::string> Received() {
    // After the join no other thread touches received_, so it needs no lock. The empty thread put
    // in its place keeps the destructor's join valid, because joining a finished std::thread twice
    // throws.
    thread_.join();
    thread_ = std::thread([] {});
    return received_;
  }

 private:
  void Run() {
    int c = ::accept(listener_.fd, nullptr, nullptr);
    if (c < 0) return;
    // A client silent for five seconds makes recv fail, which ends the loop instead of hanging the
    // test.
    timeval tv{5, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Without MSG_NOSIGNAL, a write to a client that has hung up would raise SIGPIPE and end the
    // test process.
    auto send = [&](const std::string& s) { ::send(c, s.data(), s.size(), MSG_NOSIGNAL); };
    send("220 test ESMTP\r\n");
    std::string buf;
    bool data = false;
    char chunk[4096];
    for (;;) {
      // A command ends at CRLF, the payload at a dot alone on its line. One recv may bring half a
      // line or several, so buf keeps whatever lies past the end for the next round.
      size_t end = data ? buf.find("\r\n.\r\n") : buf.find("\r\n");
      if (end == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, n);
        continue;
      }
      if (data) {
        // The five bytes of the terminator are kept, so tests can check the closing line too.
        received_.push_back(buf.substr(0, end + 5));
        buf.erase(0, end + 5);
        data = false;
        send("250 queued\r\n");
        continue;
      }
      std::string line = buf.substr(0, end);
      buf.erase(0, end + 2);
      received_.push_back(line);
      std::string reply = respond_(line);
      // Only a 354 switches to payload mode; after a refused DATA the server goes on reading
      // command lines.
      if (reply.rfind("354", 0) == 0) data = true;
      send(reply);
      if (line == "QUIT") break;
    }
    ::close(c);
  }

  Listener listener_;
  Respond respond_;
  std::vector<std::string> received_;
  std::thread thread_;
};

// Plays a server that takes "pw" by LOGIN. The username comes with the AUTH line, so the single
// challenge is for the password. Other lines get 500, among them the "*" that cancels a login,
// where the client ignores the reply.
std::string Typical(const std::string& line, const std::string& ehlo) {
  if (line.rfind("EHLO", 0) == 0) return ehlo;
  if (line.rfind("HELO", 0) == 0) return "250 hi\r\n";
  if (line.rfind("AUTH LOGIN", 0) == 0) return "334 " + Base64Encode("Password:") + "\r\n";
  if (line == Base64Encode("pw")) return "235 ok\r\n";
  if (line.rfind("MAIL", 0) == 0 || line.rfind("RCPT", 0) == 0) return "250 ok\r\n";
  if (line == "DATA") return "354 go\r\n";
  if (line == "QUIT") return "221 bye\r\n";
  return "500 unknown\r\n";
}

// The lower-case name checks that extensions are matched regardless of case: Mail must still add
// BODY=8BITMIME.
const std::string kEhlo = "250-test\r\n250-8bitmime\r\n250 AUTH PLAIN LOGIN\r\n";

// A PlainError that has a name gives the name instead of its message. "no error" makes a missing
// exception show up as a mismatch.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The payload mixes line ends and leading dots: ".x" arrives as "..x" and "..two" as "...two", the
// existing CRLF is not doubled, and "last" gets a line end before the closing dot.
TEST(SmtpSession, CommandsAndBytesOnTheWire) {
  ScriptedServer srv([](const std::string& l) { return Typical(l, kEhlo); });
  auto auth = LoginAuth("user", "pw", "127.0.0.1");
  SendMail(Context::Background(), srv.Addr(), auth.get(), "from@x.test", {"a@y.test", "b@y.test"},
           "Subject: s\n\n.x\r\nline\n..two\nlast");
  EXPECT_THAT(srv.Received(),
              testing::ElementsAre("EHLO localhost", "AUTH LOGIN " + Base64Encode("user"), Base64Encode("pw"),
                                   "MAIL FROM:<from@x.test> BODY=8BITMIME", "RCPT TO:<a@y.test>",
                                   "RCPT TO:<b@y.test>", "DATA",
                                   "Subject: s\r\n\r\n..x\r\nline\r\n...two\r\nlast\r\n.\r\n", "QUIT"));
}

// Each case swaps one reply, then compares the error and the last commands received. The tails
// show how a session ends: a refused password is followed by "*" and QUIT, a refused recipient or
// DATA by nothing more.
TEST(SmtpSession, FailuresCarryTheReply) {
  struct Case {
    const char* name;
    ScriptedServer::Respond respond;
    const char* error;
    std::vector<std::string> tail;  // the last commands the server saw
  } cases[] = {
      {"auth refused: '*' then QUIT",
       [](const std::string& l) { return l == Base64Encode("pw") ? "535 5.7.8 bad credentials\r\n" : Typical(l, kEhlo); },
       "535 5.7.8 bad credentials", {Base64Encode("pw"), "*", "QUIT"}},
      {"no AUTH offered", [](const std::string& l) { return Typical(l, "250-test\r\n250 8BITMIME\r\n"); },
       "smtp: server doesn't support AUTH", {"EHLO localhost"}},
      {"recipient refused",
       [](const std::string& l) { return l.rfind("RCPT", 0) == 0 ? "550 5.1.1 no such user\r\n" : Typical(l, kEhlo); },
       "550 5.1.1 no such user", {"RCPT TO:<a@y.test>"}},
      {"data refused",
       [](const std::string& l) { return l == "DATA" ? "554 5.3.0 no thanks\r\n" : Typical(l, kEhlo); },
       "554 5.3.0 no thanks", {"DATA"}},
      {"malformed reply", [](const std::string& l) { return l.rfind("MAIL", 0) == 0 ? "hello\r\n" : Typical(l, kEhlo); },
       "smtp: malformed reply: hello", {}},
  };
  for (auto& c : cases) {
    ScriptedServer srv(c.respond);
    auto auth = LoginAuth("user", "pw", "127.0.0.1");
    EXPECT_THAT(ErrorOf([&] {
                  SendMail(Context::Background(), srv.Addr(), auth.get(), "from@x.test", {"a@y.test"}, "body");
                }),
                HasSubstr(c.error))
        << c.name;
    // A session that broke off may send no QUIT; the server's loop then ends when recv finds the
    // connection closed or times out.
    auto got = srv.Received();
    // The malformed-reply case leaves its tail empty, so only its error is compared.
    if (!c.tail.empty()) {
      ASSERT_GE(got.size(), c.tail.size()) << c.name;
      EXPECT_EQ(std::vector<std::string>(got.end() - c.tail.size(), got.end()), c.tail) << c.name;
    }
    for (const auto& line : got) EXPECT_EQ(line.find("DATA"), line.rfind("DATA")) << c.name;
  }
}

// Credentials are passed in, yet MAIL follows HELO directly and carries no BODY, because without
// an EHLO answer there is no extension to act on. got[0] is the refused EHLO.
TEST(SmtpSession, HeloFallbackSkipsAuthAndExtensions) {
  ScriptedServer srv([](const std::string& l) {
    return l.rfind("EHLO", 0) == 0 ? std::string("502 not implemented\r\n") : Typical(l, kEhlo);
  });
  auto auth = LoginAuth("user", "pw", "127.0.0.1");
  SendMail(Context::Background(), srv.Addr(), auth.get(), "f@x.test", {"t@y.test"}, "hi");
  auto got = srv.Received();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[1], "HELO localhost");
  EXPECT_EQ(got[2], "MAIL FROM:<f@x.test>");
}

// The first server has the right name but no TLS, the second has TLS but another name. Only the
// third gets as far as Next; its empty error stands for acceptance.
TEST(SmtpLoginAuth, RefusesUnsafeServers) {
  struct Case {
    ServerInfo server;
    const char* error;
  } cases[] = {
      {{"mail.example.com", false, {"LOGIN"}}, "unencrypted connection"},
      {{"other.example.com", true, {"LOGIN"}}, "wrong host name"},
      {{"mail.example.com", true, {"LOGIN"}}, ""},
  };
  for (auto& c : cases) {
    auto auth = LoginAuth("u", "p", "mail.example.com");
    std::string err;
    try {
      auto [mech, initial] = auth->Start(c.server);
      EXPECT_EQ(mech, "LOGIN");
      EXPECT_EQ(initial, "u");
      EXPECT_EQ(auth->Next("anything at all", true), "p");
    } catch (const SmtpError& e) {
      err = e.what();
    }
    EXPECT_EQ(err, c.error) << c.server.name;
  }
  // the local host may be reached without TLS
  auto local = LoginAuth("u", "p", "localhost");
  EXPECT_EQ(local->Start({"localhost", false, {}}).first, "LOGIN");
}

// A server that does not offer STARTTLS on a host that is not local: nothing is sent.
TEST(SmtpSession, NoTlsToARemoteNameMeansNoPassword) {
  ScriptedServer srv([](const std::string& l) { return Typical(l, kEhlo); });
  auto auth = LoginAuth("user", "pw", "mail.example.com");
  // dialled by address, while the mechanism expects the configured host
  EXPECT_EQ(ErrorOf([&] { SendMail(Context::Background(), srv.Addr(), auth.get(), "f@x", {"t@y"}, "m"); }),
            "wrong host name");
  auto got = srv.Received();
  for (const auto& line : got) EXPECT_THAT(line, testing::Not(HasSubstr(Base64Encode("pw"))));
}

TEST(SmtpSession, LineBreaksInAddressesAreRefusedBeforeConnecting) {
  Listener l;
  // The first pair would smuggle in a second RCPT command through the recipient; the second has a
  // lone LF in the sender.
  for (auto [from, to] : {std::pair<std::string, std::string>{"f@x.test", "a@y.test\r\nRCPT TO:<evil@z>"},
                          {"f@x.test\n", "a@y.test"}}) {
    EXPECT_EQ(ErrorOf([&] { SendMail(Context::Background(), l.Addr(), nullptr, from, {to}, "m"); }),
              "smtp: A line must not contain CR or LF");
  }
  // A connection would stay queued here even though nobody accepts, so an empty queue shows that
  // none was tried.
  EXPECT_FALSE(l.HasPendingConnection());
}

// A server that accepts the connection and never says a word.
TEST(SmtpSession, SilentServerEndsAtTheDeadline) {
  Listener l;  // the kernel completes the handshake; nobody ever accepts or writes
  auto start = std::chrono::steady_clock::now();
  auto ctx = Context::Background().WithTimeout(300ms);
  // The reply timeout is still 30 s, so the context's 300 ms must end the wait and its error must
  // be the one reported.
  EXPECT_EQ(ErrorOf([&] { SendMail(ctx, l.Addr(), nullptr, "f@x", {"t@y"}, "m"); }), "ContextDeadlineExceeded");
  // A wide margin that only has to tell the context's deadline from the 30 s default on a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  Options opts;
  // With no deadline on the context, the option alone ends the wait, and the error is a plain
  // timeout.
  opts.reply_timeout = 200ms;
  EXPECT_EQ(ErrorOf([&] { SendMail(Context::Background(), l.Addr(), nullptr, "f@x", {"t@y"}, "m", opts); }),
            "smtp: i/o timeout");

  // Here the cancel comes from another thread while the client waits for the greeting, so the wait
  // itself has to notice it.
  auto cancelled = Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancelled.Cancel();
  });
  EXPECT_EQ(ErrorOf([&] { SendMail(cancelled, l.Addr(), nullptr, "f@x", {"t@y"}, "m"); }), "ContextCanceled");
  canceller.join();
}

// Quotes and backslashes are escaped inside a quoted name. Among the encoded names, the dot in one
// and the "@" in another call for B, while the rest use Q, where a space turns into "_". A line
// break in the name is encoded away, but one in the address throws.
TEST(SmtpMessage, SenderDisplayNames) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"", "ops@x.test"},
      {"Ops", "\"Ops\" <ops@x.test>"},
      {"Ops \"Team\"\\1\t", "\"Ops \\\"Team\\\"\\\\1\t\" <ops@x.test>"},
      {"运维", "=?UTF-8?Q?=E8=BF=90=E7=BB=B4?= <ops@x.test>"},
      {"云 平台!", "=?UTF-8?Q?=E4=BA=91_=E5=B9=B3=E5=8F=B0!?= <ops@x.test>"},
      {"运维.团队", "=?UTF-8?B?6L+Q57u0LuWboumYnw==?= <ops@x.test>"},
      {"Ops\r\nBcc: x@y", "=?UTF-8?B?T3BzDQpCY2M6IHhAeQ==?= <ops@x.test>"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatAddress(c.name, "ops@x.test"), c.want) << c.name;
  EXPECT_THROW(FormatAddress("Ops", "ops@x.test\r\nBcc: a@b"), SmtpError);
}

TEST(SmtpMessage, LongTextsSplitIntoShortEncodedWords) {
  std::string text;
  // 160 characters of three bytes each make 480 bytes, far more than one encoded word can hold.
  for (int i = 0; i < 40; ++i) text += "平台邮件";
  for (const auto& encoded : {EncodeWordB(text), EncodeWordQ(text)}) {
    std::istringstream words(encoded);
    std::string word, decoded;
    int n = 0;
    while (std::getline(words, word)) {
      // getline cuts at the LF, so the CR of the fold is still at the end of the line.
      if (!word.empty() && word.back() == '\r') word.pop_back();
      if (n++ > 0) {
        // The space that opens a folded line belongs to the fold, not to the word.
        ASSERT_EQ(word[0], ' ');
        word.erase(0, 1);
      }
      EXPECT_LE(word.size(), 75u);
      // "=?UTF-8?B?" takes 10 characters, with the encoding letter at index 8, and the closing
      // "?=" takes 2. A word of 75 characters thus leaves 63 for the payload.
      std::string payload = word.substr(10, word.size() - 12);
      if (word[8] == 'B') {
        decoded += *Base64Decode(payload);
      } else {
        for (size_t i = 0; i < payload.size(); ++i) {
          if (payload[i] == '=') {
            decoded += static_cast<char>(std::stoi(payload.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's own step this passes all three characters of an escape such
            // as "=E5".
            i += 2;
          } else {
            decoded += payload[i] == '_' ? ' ' : payload[i];
          }
        }
      }
    }
    EXPECT_GT(n, 1);
    EXPECT_EQ(decoded, text);  // every word holds whole characters, so the parts join up
  }
}

// The Date header is in local time, so the zone is pinned to get the same bytes on any machine.
// The body keeps its bare LF and leading dot here; both are dealt with only when Data sends it.
TEST(SmtpMessage, HtmlMessageBytes) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  auto date = std::chrono::system_clock::from_time_t(1709600822);  // 2024-03-05 09:07:02 +0800
  EXPECT_EQ(ComposeHtml({"a@y.test", "b@y.test"}, "\"Ops\" <ops@x.test>", "平台邮件", "<p>hi</p>\n.x", date),
            "To: a@y.test, b@y.test\r\n"
            "From: \"Ops\" <ops@x.test>\r\n"
            "Subject:=?UTF-8?B?5bmz5Y+w6YKu5Lu2?=\r\n"
            "Date: Tue, 05 Mar 2024 09:07:02 +0800\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n"
            "<p>hi</p>\n.x");
  // a line longer than SMTP allows travels as base64
  std::string long_line(1200, 'x');
  // 1200 characters on one line exceed the 998 allowed. 57 bytes encode to 76 characters, the
  // longest base64 line MIME permits, so the first body line must hold exactly that many.
  std::string msg = ComposeHtml({"a@y.test"}, "ops@x.test", "s", long_line, date);
  EXPECT_THAT(msg, HasSubstr("Content-Transfer-Encoding: base64\r\n\r\n" + Base64Encode(std::string(57, 'x')) + "\r\n"));
  EXPECT_THROW(ComposeHtml({"a@y.test\nBcc: c@d"}, "ops@x.test", "s", "b", date), SmtpError);
}

// Against the real test SMTP server (STARTTLS and AUTH required) of scripts/smtp-server.py.
class RealServer : public testing::Test {
 protected:
  // Without a server the tests are skipped, unless QV_REQUIRE_SERVICES is "1", which makes the
  // missing setup a failure. Both macros return from SetUp, and the test body is then not run.
  void SetUp() override {
    const char* port = std::getenv("QV_TEST_SMTP_PORT");
    const char* dir = std::getenv("QV_TEST_SMTP_DIR");
    if (!port || !dir) {
      const char* req = std::getenv("QV_REQUIRE_SERVICES");
      if (req && std::string(req) == "1") FAIL() << "QV_TEST_SMTP_PORT / QV_TEST_SMTP_DIR not set";
      GTEST_SKIP() << "no test SMTP server (QV_TEST_SMTP_PORT)";
    }
    port_ = port;
    dir_ = dir;
    opts_.ca_file = dir_ + "/ca.pem";
  }

  MailServer Server(std::string password = "mail-secret") {
    return MailServer{"localhost", port_, "quorvel", std::move(password), "运维.平台"};
  }

  // The stored message whose recipients include `rcpt`: (envelope json, message bytes).
  std::pair<std::string, std::string> Stored(const std::string& rcpt) {
    // A mail is stored as two files that differ only in extension. The search includes the quotes
    // around the recipient, so a longer address that contains it does not match.
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/mail")) {
      if (e.path().extension() != ".json") continue;
      std::ifstream j(e.path());
      std::string meta((std::istreambuf_iterator<char>(j)), {});
      if (meta.find("\"" + rcpt + "\"") == std::string::npos) continue;
      auto eml = e.path();
      eml.replace_extension(".eml");
      std::ifstream m(eml, std::ios::binary);
      return {meta, std::string((std::istreambuf_iterator<char>(m)), {})};
    }
    // An empty pair means no such mail, which callers detect by the empty message.
    return {};
  }

  // The process id and the clock keep this run's recipients apart from mails that earlier runs
  // left in the directory.
  std::string Unique(const char* what) {
    return fmt::format("{}-{}-{}@example.test", what, ::getpid(), std::chrono::steady_clock::now().time_since_epoch().count());
  }

  std::string port_, dir_;
  Options opts_;
};

TEST_F(RealServer, SendsOverStartTlsWithLogin) {
  std::string rcpt = Unique("full");
  auto ctx = Context::Background().WithTimeout(20s);
  SendHtml(ctx, Server(), {rcpt}, "平台验证码", "<p>您好:</p>\n.x\n<p>end</p>", opts_);
  auto [meta, eml] = Stored(rcpt);
  ASSERT_FALSE(eml.empty()) << "message not stored";
  EXPECT_THAT(meta, HasSubstr("\"mail_from\": \"quorvel\""));
  EXPECT_THAT(meta, HasSubstr("BODY=8BITMIME"));
  EXPECT_THAT(meta, HasSubstr("\"user\": \"quorvel\""));
  EXPECT_THAT(eml, HasSubstr("To: " + rcpt + "\r\n"));
  // The dot in the title makes the display name B-encoded, hence the comparison with EncodeWordB.
  EXPECT_THAT(eml, HasSubstr("From: " + EncodeWordB("运维.平台") + " <quorvel>\r\n"));
  EXPECT_THAT(eml, HasSubstr("Subject:=?UTF-8?B?" + Base64Encode("平台验证码") + "?=\r\n"));
  // Line ends arrive as CRLF, and ".x" has a single dot again: the client doubled it and the
  // server took the extra one off.
  EXPECT_THAT(eml, HasSubstr("\r\n\r\n<p>您好:</p>\r\n.x\r\n<p>end</p>"));
}

TEST_F(RealServer, WrongPasswordGivesTheServersReply) {
  std::string err = ErrorOf([&] {
    SendHtml(Context::Background().WithTimeout(20s), Server("wrong"), {Unique("pw")}, "s", "b", opts_);
  });
  EXPECT_THAT(err, testing::StartsWith("535 "));
  // The text must come from the server's reply and must not repeat the password that was tried.
  EXPECT_THAT(err, testing::Not(HasSubstr("wrong")));
}

TEST_F(RealServer, UntrustedCertificateIsRefused) {
  Options system_store;  // the test CA is not in it
  std::string err = ErrorOf([&] {
    SendHtml(Context::Background().WithTimeout(20s), Server(), {Unique("ca")}, "s", "b", system_store);
  });
  EXPECT_THAT(err, HasSubstr("certificate verify failed"));
  // the right CA, but a name the certificate does not hold ("127.1" resolves to the loopback
  // address and is checked as a host name)
  auto server = Server();
  server.host = "127.1";
  err = ErrorOf([&] { SendHtml(Context::Background().WithTimeout(20s), server, {Unique("name")}, "s", "b", opts_); });
  EXPECT_THAT(err, HasSubstr("certificate verify failed: hostname mismatch"));
  // the address is in the certificate as well
  std::string rcpt = Unique("ip");
  server.host = "127.0.0.1";
  // Same server and CA as in the refusal just before, so only the name made the difference.
  SendHtml(Context::Background().WithTimeout(20s), server, {rcpt}, "s", "b", opts_);
  EXPECT_FALSE(Stored(rcpt).second.empty());
}

}  // namespace
}  // namespace qv::smtp
