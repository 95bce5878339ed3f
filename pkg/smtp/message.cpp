/*
 * Builds an HTML mail as header lines plus body and hands it to SendMail. SendHtml makes the
 * sender with FormatAddress, lets ComposeHtml put the message together and sends it with a login
 * for the same user. Text that may hold non-ASCII characters passes through EncodeWords, which
 * cuts it into encoded words of limited length, while addresses are refused if they contain a line
 * break. The body goes out unchanged unless one of its lines is too long for SMTP, in which case
 * it becomes Base64.
 */
#include "pkg/smtp/message.h"

#include <ctime>

#include <fmt/format.h>

#include "pkg/smtp/base64.h"

namespace qv::smtp {
namespace {

// RFC 2047 allows 75 characters for a whole encoded word: 75 - 10 - 2 leaves 63 for the payload.
// The X stands for the one-letter encoding.
constexpr size_t kMaxWordPayload = 75 - (sizeof("=?UTF-8?X?") - 1) - (sizeof("?=") - 1);
// The longest line RFC 5322 allows, its CR LF not counted.
constexpr size_t kMaxLine = 998;

// Length of the UTF-8 character starting at s[i] (1 for a stray byte, which is kept whole).
size_t CharLen(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
  // A character cut off at the end of the text yields only the bytes that are there, so callers
  // never step past the end.
  return std::min(n, s.size() - i);
}

// Characters that RFC 2047 lets stand as themselves inside a Q-encoded word of a phrase.
bool QSafe(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

// A space becomes '_', so a real underscore has to be written as "=5F"; "é" gives "=C3=A9".
std::string QChar(std::string_view ch) {
  std::string out;
  for (unsigned char c : ch) {
    if (c == ' ')
      out += '_';
    else if (QSafe(c))
      out += static_cast<char>(c);
    else
      out += fmt::format("={:02X}", c);
  }
  return out;
}

// Fills each word with whole characters as long as cost, the encoded size, fits the payload, and
// folds between words with CR LF and a space. Splitting inside a character would leave two words
// that are each invalid UTF-8.
template <class Encode, class Cost>
std::string EncodeWords(std::string_view text, char kind, Encode encode, Cost cost) {
  std::string out;
  size_t i = 0;
  // Runs at least once, so empty text still gives one word with an empty payload.
  do {
    size_t start = i;
    while (i < text.size()) {
      size_t n = CharLen(text, i);
      // In Base64, 45 bytes cost 60 and fit, while 46 cost 64 and exceed 63. The check i > start
      // lets the first character in at any cost, so the loop always moves on.
      if (cost(text.substr(start, i + n - start)) > kMaxWordPayload && i > start) break;
      i += n;
    }
    if (!out.empty()) out += "\r\n ";
    out += fmt::format("=?UTF-8?{}?{}?=", kind, encode(text.substr(start, i - start)));
  } while (i < text.size());
  return out;
}

bool PrintableAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::string RfcDate(std::chrono::system_clock::time_point tp) {
  // Mail dates need English names, which strftime would take from the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  // In minutes: an offset of -12600 seconds is -210 and prints as "-0330". The sign is taken
  // before dividing, as the hour part of -30 minutes would be 0 and lose it.
  long off = tm.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} {}{:02d}{:02d}", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 60,
                     off % 60);
}

bool HasLongLine(std::string_view body) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    size_t end = nl == std::string_view::npos ? body.size() : nl;
    // A CR before the LF counts here, so 998 characters ending in CR LF already measure 999 and
    // choose Base64.
    if (end - start > kMaxLine) return true;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

void RefuseLineBreaks(std::string_view addr) {
  if (addr.find_first_of("\r\n") != std::string_view::npos) throw SmtpError("smtp: A line must not contain CR or LF");
}

}  // namespace

std::string EncodeWordB(std::string_view text) {
  return EncodeWords(
      text, 'B', [](std::string_view s) { return Base64Encode(s); },
      [](std::string_view s) { return (s.size() + 2) / 3 * 4; });
}

std::string EncodeWordQ(std::string_view text) {
  auto encode = [](std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i += CharLen(s, i)) out += QChar(s.substr(i, CharLen(s, i)));
    return out;
  };
  // The Q size depends on the bytes, one or three characters for each, so the cost is found by
  // encoding the piece.
  return EncodeWords(text, 'Q', encode, [&](std::string_view s) { return encode(s).size(); });
}

// An empty name gives the bare address. Printable ASCII is quoted, with backslash and quote
// escaped; other names become encoded words, in B form if they contain address punctuation, else
// in Q form. A CR or LF in the name fails PrintableAscii and so ends up encoded.
std::string FormatAddress(std::string_view name, std::string_view addr) {
  RefuseLineBreaks(addr);
  if (name.empty()) return std::string(addr);
  std::string display;
  if (PrintableAscii(name)) {
    display = "\"";
    for (char c : name) {
      if (c == '\\' || c == '"') display += '\\';
      display += c;
    }
    display += '"';
  } else if (name.find_first_of("\"(),.:;<>@[]\\") != std::string_view::npos) {
    display = EncodeWordB(name);
  } else {
    display = EncodeWordQ(name);
  }
  return display + " <" + std::string(addr) + ">";
}

std::string ComposeHtml(const std::vector<std::string>& to, std::string_view from, std::string_view subject,
                        std::string_view html, std::chrono::system_clock::time_point date) {
  std::string to_list;
  for (const auto& addr : to) {
    // A line break in an address would end the header and start another one. The subject needs no
    // such check, since its line breaks disappear into the Base64 payload.
    RefuseLineBreaks(addr);
    if (!to_list.empty()) to_list += ", ";
    to_list += addr;
  }
  RefuseLineBreaks(from);
  const bool base64 = HasLongLine(html);
  std::string msg;
  msg.reserve(html.size() * (base64 ? 4 : 3) / 3 + 512);
  msg += "To: " + to_list + "\r\n";
  msg += "From: " + std::string(from) + "\r\n";
  msg += "Subject:" + EncodeWordB(subject) + "\r\n";
  msg += "Date: " + RfcDate(date) + "\r\n";
  msg += "MIME-Version: 1.0\r\n";
  msg += "Content-Type: text/html; charset=UTF-8\r\n";
  msg += std::string("Content-Transfer-Encoding: ") + (base64 ? "base64" : "8bit") + "\r\n\r\n";
  if (!base64) {
    msg += html;
    return msg;
  }
  std::string encoded = Base64Encode(html);
  // Each full line of 76 characters carries 57 bytes of the body; substr shortens the last one.
  for (size_t i = 0; i < encoded.size(); i += 76) msg += encoded.substr(i, 76) + "\r\n";
  return msg;
}

void SendHtml(const Context& ctx, const MailServer& server, const std::vector<std::string>& to,
              std::string_view subject, std::string_view html, const Options& opts) {
  std::string message = ComposeHtml(to, FormatAddress(server.title, server.user), subject, html);
  auto auth = LoginAuth(server.user, server.password, server.host);
  // The brackets keep an IPv6 address's colons apart from the port's: "::1" and "25" give
  // "[::1]:25".
  std::string addr = server.host.find(':') != std::string::npos ? "[" + server.host + "]:" + server.port
                                                                : server.host + ":" + server.port;
  SendMail(ctx, addr, auth.get(), server.user, to, message, opts);
}

}  // namespace qv::smtp
