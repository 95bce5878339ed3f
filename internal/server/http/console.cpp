#include "internal/server/http/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/request_context.h"

namespace qv::server::http {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxFile = size_t{1} << 30;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return std::nullopt;
      int h = Hex(in[i + 1]), l = Hex(in[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      c = static_cast<char>(h * 16 + l);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool IsWithin(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // trailing separator
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

std::string_view ContentType(const fs::path& p) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes = {{
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".map", "application/json"},            {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},               {".png", "image/png"},
      {".jpg", "image/jpeg"},                  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                   {".ico", "image/x-icon"},
      {".webp", "image/webp"},                 {".woff", "font/woff"},
      {".woff2", "font/woff2"},                {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},           {".xml", "text/xml; charset=utf-8"},
  }};
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, t] : kTypes)
    if (e == ext) return t;
  return "application/octet-stream";
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

RawResponse Empty(int status) { return RawResponse{status, {}, {}}; }

}  // namespace

std::optional<fs::path> SafeJoin(const fs::path& root, std::string_view url_path) {
  auto decoded = PercentDecode(url_path);
  if (!decoded) return std::nullopt;
  fs::path out = root;
  size_t start = 0;
  const std::string& d = *decoded;
  while (start <= d.size()) {
    size_t slash = d.find('/', start);
    std::string_view seg = std::string_view(d).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") out /= std::string(seg);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Symbolic links may point anywhere: the resolved target must stay under the resolved root.
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return out;  // no root: nothing to serve, nothing to leak
  fs::path real = fs::weakly_canonical(out, ec);
  if (ec || !IsWithin(real_root, real)) return std::nullopt;
  return out;
}

std::optional<RawResponse> ServeFile(const fs::path& file, std::string_view url_path) {
  std::error_code ec;
  auto st = fs::status(file, ec);
  if (ec) return std::nullopt;
  if (fs::is_directory(st)) {
    if (url_path.empty() || url_path.back() != '/') {
      std::string_view base = url_path.substr(url_path.rfind('/') + 1);
      return RawResponse{301, {{"Location", std::string(base) + "/"}}, {}};
    }
    if (auto index = ServeFile(file / "index.html", "")) return index;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file, ec)) {
      std::string n = e.path().filename().string();
      if (e.is_directory(ec)) n += "/";
      names.push_back(std::move(n));
    }
    std::sort(names.begin(), names.end());
    std::string body = "<pre>\n";
    for (const auto& n : names) {
      bool dir = n.back() == '/';
      std::string href = PathEscape(dir ? std::string_view(n).substr(0, n.size() - 1) : std::string_view(n));
      body += fmt::format("<a href=\"{}{}\">{}</a>\n", href, dir ? "/" : "", HtmlEscape(n));
    }
    body += "</pre>\n";
    return RawResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
  }
  if (!fs::is_regular_file(st)) return std::nullopt;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || static_cast<size_t>(sb.st_size) > kMaxFile) {
    ::close(fd);
    return std::nullopt;
  }
  std::string body(static_cast<size_t>(sb.st_size), '\0');
  size_t got = 0;
  while (got < body.size()) {
    ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  body.resize(got);
  return RawResponse{200, {{"Content-Type", std::string(ContentType(file))}}, std::move(body)};
}

Console::Console(Side side, fs::path work_dir)
    : side_(side),
      dist_(work_dir / "dist" / (side == Side::kAdmin ? "admin" : "user")),
      versions_(work_dir / "share" / "version") {}

RawResponse Console::Index() const {
  if (auto r = ServeFile(dist_ / "index.html", "")) return std::move(*r);
  return Empty(404);
}

RawResponse Console::CheckedIndex(const api::common::HttpRequest& req) const {
  std::string ip = middleware::ConsoleClientIP(req);
  if (middleware::AccessList::Allows(ip)) return Index();
  std::string body = fmt::format(R"({{"message":"{}访问限制","status":403}})", ip);
  return RawResponse{403, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

RawResponse Console::Tree(const api::common::HttpRequest& req, const fs::path& root, std::string_view rest) const {
  std::optional<RawResponse> r;
  if (auto file = SafeJoin(root, rest)) r = ServeFile(*file, req.path);
  if (r) return std::move(*r);
  if (side_ == Side::kUser) return Index();
  if (middleware::AccessList::Allows(middleware::ConsoleClientIP(req))) return Index();
  return Empty(404);
}

RawResponse Console::Serve(const api::common::HttpRequest& req) const {
  std::string_view path = req.path;
  bool read = req.method == "GET" || req.method == "HEAD";
  auto under = [&](std::string_view prefix) {
    return path == prefix || (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
                              path[prefix.size()] == '/');
  };
  if (read) {
    if (path == "/app.json") return Tree(req, dist_, "app.json");
    if (under("/assets")) return Tree(req, dist_ / "assets", path.substr(7));
    if (under("/lib")) return Tree(req, dist_ / "lib", path.substr(4));
    if (side_ == Side::kAdmin) {
      if (path == "/index") return Index();
      if (under("/share/version")) return Tree(req, versions_, path.substr(14));
    }
  }
  return side_ == Side::kAdmin ? CheckedIndex(req) : Index();
}

}  // namespace qv::server::http
