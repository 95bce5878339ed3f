/*
 * Answers requests for the admin and customer consoles from files under the working directory,
 * with index.html as the fallback for paths that name no file. Serve picks a root by URL prefix,
 * Tree tries the file there and decides the fallback, and File looks in the cache before it goes
 * to disk. On a miss the path is cleaned, opened by OpenBeneath and turned into a reply by ServeFd
 * from that one descriptor, so status and content belong to the same file. The cache is shared by
 * concurrent callers under its mutex; disk reads happen outside the lock.
 */
#include "internal/server/http/console.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "internal/server/middleware/access_list.h"
#include "internal/server/middleware/request_context.h"

namespace qv::server::http {

namespace fs = std::filesystem;

namespace {

// ServeFd declines a larger regular file, which then counts as missing; one of exactly 1 GiB is
// still served.
constexpr size_t kMaxFile = size_t{1} << 30;
// Files up to this size are read into memory (and cached); larger ones are streamed.
constexpr size_t kCacheFileLimit = size_t{1} << 20;
// Limits the sum of the cached bodies, 64 MiB; as one body is at most 1 MiB, at least 64 files
// fit.
constexpr size_t kCacheLimit = size_t{64} << 20;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each escape becomes one byte: "%2e" gives 2 * 16 + 14 = 46, a dot. A '+' stays as it is.
std::optional<std::string> PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both digits must be present: "%2" has size 2, so at i = 0 the test 2 >= 2 refuses it.
      if (i + 2 >= in.size()) return std::nullopt;
      int h = Hex(in[i + 1]), l = Hex(in[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      c = static_cast<char>(h * 16 + l);
      i += 2;
    }
    // Tested after decoding, so "%00" is caught like a raw NUL; the system calls take C strings
    // and would cut the path there.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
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
  // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
  // hence the unsigned parameter.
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

// Escapes one path segment: a '/' becomes %2F too, so a separator must be added by the caller.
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

// Decoding comes before splitting, so "%2e%2e" and "..%2f" show up as ".." segments.
// "//a/./b%20c/" becomes "a/b c"; the trailing slash is lost, which is why directory handling
// needs the request's path as well.
std::optional<std::string> CleanRelative(std::string_view url_path) {
  auto decoded = PercentDecode(url_path);
  if (!decoded) return std::nullopt;
  std::string out;
  const std::string& d = *decoded;
  size_t start = 0;
  while (start <= d.size()) {
    size_t slash = d.find('/', start);
    std::string_view seg = std::string_view(d).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") {
      if (!out.empty()) out += '/';
      out += seg;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Returns a descriptor the caller must close, or -1 with errno set. The root itself may be a
// symbolic link; the limits apply to the steps below it.
int OpenBeneath(const fs::path& root, const std::string& rel) {
  int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  int fd;
  if (rel.empty()) {
    // An empty path would fail with ENOENT, so the root is opened as ".".
    fd = ::openat(dir, ".", O_RDONLY | O_CLOEXEC);
  } else {
    // The kernel resolves the path, symbolic links included, and refuses any step out of root.
    open_how how{};
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; ServeFd turns such files down
    // afterwards.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // An absolute symbolic link is refused even when its target lies inside root.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    fd = static_cast<int>(::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how));
  }
  // close may overwrite errno, and SafeJoin tells an escape from a missing file by it.
  int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

std::optional<fs::path> SafeJoin(const fs::path& root, std::string_view url_path) {
  auto rel = CleanRelative(url_path);
  if (!rel) return std::nullopt;
  int fd = OpenBeneath(root, *rel);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno == EXDEV || errno == ELOOP) {
    // EXDEV reports a step out of root, ELOOP a magic link or too many links. Other failures, such
    // as ENOENT, still yield a path, so a result does not mean that the file exists.
    return std::nullopt;
  }
  return rel->empty() ? root : root / *rel;
}

namespace {

// Borrows fd: the caller closes it, whatever is returned. nullopt means there is nothing to serve
// and lets the caller choose a fallback.
std::optional<RawResponse> ServeFd(int fd, const struct stat& sb, std::string_view name, std::string_view url_path) {
  if (S_ISDIR(sb.st_mode)) {
    if (url_path.empty() || url_path.back() != '/') {
      // The Location is relative to the request: "/share/version/1.0" gives "1.0/", which a
      // browser resolves to "/share/version/1.0/". Without the slash, the relative links of a
      // listing would resolve one level too high.
      std::string_view base = url_path.substr(url_path.rfind('/') + 1);
      return RawResponse{301, {{"Location", std::string(base) + "/"}}, {}};
    }
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // Resolved beneath this directory, not the root: an index.html that links out of its own
    // directory is not followed, and the listing is sent instead.
    int index = static_cast<int>(::syscall(SYS_openat2, fd, "index.html", &how, sizeof how));
    if (index >= 0) {
      struct stat isb;
      std::optional<RawResponse> r;
      if (::fstat(index, &isb) == 0) r = ServeFd(index, isb, "index.html", "");
      ::close(index);
      if (r) return r;
    }
    // fdopendir takes over the descriptor and closedir closes it, so it gets a duplicate and fd
    // stays the caller's.
    int dup = ::dup(fd);
    DIR* d = dup >= 0 ? ::fdopendir(dup) : nullptr;
    if (!d) {
      if (dup >= 0) ::close(dup);
      return std::nullopt;
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      // A link to a directory is not DT_DIR and is listed without a slash; following it leads to
      // the redirect above.
      if (e->d_type == DT_DIR) n += "/";
      names.push_back(std::move(n));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    std::string body = "<pre>\n";
    for (const auto& n : names) {
      bool dir = n.back() == '/';
      // The slash is taken off before escaping and put back after: "a b/" gives the href "a%20b/".
      std::string href = PathEscape(dir ? std::string_view(n).substr(0, n.size() - 1) : std::string_view(n));
      body += fmt::format("<a href=\"{}{}\">{}</a>\n", href, dir ? "/" : "", HtmlEscape(n));
    }
    body += "</pre>\n";
    return RawResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)};
  }
  if (!S_ISREG(sb.st_mode) || static_cast<size_t>(sb.st_size) > kMaxFile) return std::nullopt;
  RawResponse r{200, {{"Content-Type", std::string(ContentType(fs::path(std::string(name))))}}, {}};
  const auto size = static_cast<size_t>(sb.st_size);
  if (size > kCacheFileLimit) {
    // Sent by the kernel from the file; never held in memory.
    int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return std::nullopt;
    // The reply outlives this call while the caller closes fd, so the body gets a descriptor of
    // its own.
    r.file = std::make_shared<FileBody>(own, size);
    return r;
  }
  auto body = std::make_shared<std::string>(size, '\0');
  size_t got = 0;
  while (got < body->size()) {
    ssize_t n = ::read(fd, body->data() + got, body->size() - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero before the full size means the file shrank after fstat; the body is cut to what was
    // read, and File does not cache it because the sizes differ.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  body->resize(got);
  r.shared = std::move(body);
  return r;
}

// rel is already clean; st receives the opened file's status (st_mode 0 when nothing was opened).
std::optional<RawResponse> ServeClean(const fs::path& root, const std::string& rel, std::string_view url_path,
                                      struct stat* st) {
  st->st_mode = 0;
  int fd = OpenBeneath(root, rel);
  if (fd < 0) return std::nullopt;
  std::optional<RawResponse> r;
  if (::fstat(fd, st) == 0) r = ServeFd(fd, *st, rel.empty() ? std::string_view() : std::string_view(rel), url_path);
  ::close(fd);
  return r;
}


// A replaced file shows another inode and a rewrite moves the times. The change time is compared
// too, since a modification time can be set back by hand.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// File times tick coarsely (a few milliseconds): a file changed just now could change again
// without its times moving, so it is cached only once it has been still for a moment.
bool Settled(const struct stat& st) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  auto ns = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  constexpr int64_t kStill = 100'000'000;
  return ns(st.st_mtim) + kStill < ns(now) && ns(st.st_ctim) + kStill < ns(now);
}

}  // namespace

std::optional<RawResponse> ServeFile(const fs::path& root, std::string_view url_rel, std::string_view url_path) {
  auto rel = CleanRelative(url_rel);
  if (!rel) return std::nullopt;
  struct stat st;
  return ServeClean(root, *rel, url_path, &st);
}

// The cache sits behind a pointer, so the const methods can fill it.
Console::Console(Side side, fs::path work_dir)
    : side_(side),
      dist_(work_dir / "dist" / (side == Side::kAdmin ? "admin" : "user")),
      versions_(work_dir / "share" / "version"),
      cache_(std::make_unique<Cache>()) {}

std::optional<RawResponse> Console::File(const fs::path& root, std::string_view url_rel, std::string_view url_path) const {
  auto rel = CleanRelative(url_rel);
  if (!rel) return std::nullopt;
  if (rel->empty()) {
    struct stat st;
    return ServeClean(root, *rel, url_path, &st);
  }
  // The cleaned path is both the cache key and the path to stat, so "/app.js" and "/./app.js"
  // share one entry.
  std::string key = root.native();
  key += '/';
  key += *rel;
  struct stat now;
  // Runs before the lock is taken, so a slow disk does not hold up other requests.
  if (::stat(key.c_str(), &now) == 0 && S_ISREG(now.st_mode)) {
    std::shared_lock lock(cache_->mu);
    auto it = cache_->files.find(key);
    if (it != cache_->files.end() && SameFile(it->second->id, now))
      return RawResponse{200, {{"Content-Type", it->second->content_type}}, {}, it->second->body};
  }
  struct stat st;
  auto r = ServeClean(root, *rel, url_path, &st);
  // Only a complete, settled, in-memory file is stored. For a directory answered with its
  // index.html, st describes the directory and would not show a change of that file, so S_ISREG
  // keeps it out. One header is required because an entry keeps the content type alone.
  if (r && S_ISREG(st.st_mode) && r->status == 200 && r->shared &&
      r->shared->size() == static_cast<size_t>(st.st_size) && Settled(st) && r->headers.size() == 1) {
    auto entry = std::make_shared<Cached>(Cached{st, r->headers[0].second, r->shared});
    std::unique_lock lock(cache_->mu);
    auto& slot = cache_->files[key];
    // Another thread may have stored the file meanwhile, or the entry is stale; its size comes off
    // first, or it would be counted twice.
    if (slot) cache_->bytes -= slot->body->size();
    // No entry is singled out for eviction: with 63.5 MiB held, a 1 MiB body empties the cache and
    // leaves 1 MiB. Replies still being sent keep their bodies through the shared pointer.
    if (cache_->bytes + entry->body->size() > kCacheLimit) {
      cache_->files.clear();
      cache_->bytes = 0;
    }
    cache_->bytes += entry->body->size();
    // Looked up again because clear() leaves slot dangling.
    cache_->files[key] = std::move(entry);
  }
  return r;
}

RawResponse Console::Index() const {
  if (auto r = File(dist_, "index.html", "")) return std::move(*r);
  return Empty(404);
}

RawResponse Console::CheckedIndex(const api::common::HttpRequest& req) const {
  std::string ip = middleware::ConsoleClientIP(req);
  if (middleware::AccessList::Allows(ip)) return Index();
  std::string body = fmt::format(R"({{"message":"{}访问限制","status":403}})", ip);
  return RawResponse{403, {{"Content-Type", "application/json; charset=utf-8"}}, std::move(body)};
}

// A file that exists is served without asking the access list; the list decides only what an admin
// caller gets for a missing one. Customers get the index, so client-side routes load.
RawResponse Console::Tree(const api::common::HttpRequest& req, const fs::path& root, std::string_view rest) const {
  if (auto r = File(root, rest, req.path)) return std::move(*r);
  if (side_ == Side::kUser) return Index();
  if (middleware::AccessList::Allows(middleware::ConsoleClientIP(req))) return Index();
  return Empty(404);
}

RawResponse Console::Serve(const api::common::HttpRequest& req) const {
  std::string_view path = req.path;
  bool read = req.method == "GET" || req.method == "HEAD";
  // Matches whole segments: "/assets" and "/assets/x" are under "/assets", "/assetsx" is not.
  auto under = [&](std::string_view prefix) {
    return path == prefix || (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
                              path[prefix.size()] == '/');
  };
  if (read) {
    if (path == "/app.json") return Tree(req, dist_, "app.json");
    // 7 is the length of "/assets", so "/assets/app.js" leaves "/app.js"; the 4 and 14 below are
    // the lengths of their prefixes in the same way.
    if (under("/assets")) return Tree(req, dist_ / "assets", path.substr(7));
    if (under("/lib")) return Tree(req, dist_ / "lib", path.substr(4));
    if (side_ == Side::kAdmin) {
      if (path == "/index") return Index();
      if (under("/share/version")) return Tree(req, versions_, path.substr(14));
    }
  }
  // Other methods end here too, whatever their path.
  return side_ == Side::kAdmin ? CheckedIndex(req) : Index();
}

}  // namespace qv::server::http
