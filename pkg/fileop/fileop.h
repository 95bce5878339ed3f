#pragma once
// The package store on disk: "./share/version/<package id>/<file name>", directories 0755, files
// 0644 whatever the umask, nothing written outside the store or through a link; and the private
// files of the service (0600, written to a new file and renamed into place), in directories no
// other user can write. Header-only: the package lives outside the build modules' directories.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pkg/log/log.h"

namespace qv::fileop {

inline constexpr std::string_view VersionFilePath = "./share/version";

// A stored file name: 1 to 200 characters of letters, digits, ".", "_", "-" and "+", not starting
// with "." and holding no "..", so it never names a directory or leaves its own.
inline bool SafeFileName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.find("..") != std::string_view::npos)
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

// The last element of a client's path ("C:\\x\\a.tar.gz" and "x/a.tar.gz" give "a.tar.gz").
inline std::string BaseName(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

inline bool FileIsExisted(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A directory or file operation that failed; what() is the logged text (it names the path).
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A path another user could change: the start does not go on with it.
class Refused : public FileError {
 public:
  using FileError::FileError;
};

namespace detail {
[[noreturn]] inline void Fail(const std::string& log_text) {
  log::Error(log_text);
  throw FileError(log_text);
}
}  // namespace detail

// Why a user other than root and this process's own could change what `st` describes; empty when
// none can. The test OpenSSH makes of a key file and its directories.
inline std::string OthersCanWrite(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return fmt::format("it belongs to another user (uid {})", st.st_uid);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return fmt::format("other users can write it (mode {:04o})", st.st_mode & 07777);
  return {};
}

// Logs and throws Refused: "<path>: <why>; refused".
[[noreturn]] inline void Refuse(const std::filesystem::path& path, const std::string& why) {
  const std::string text = fmt::format("{}: {}; refused", path.string(), why);
  log::Error("refused a path other users could change", {{"path", path.string()}, {"why", why}});
  throw Refused(text);
}

// Refuses a directory (followed when a link: operators move data elsewhere) that another user can
// write or that belongs to one: what such a user plants there (a secret, a key, a link in place of
// a data file) would be taken as the service's own. A missing directory is fine.
inline void CheckDirectory(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw FileError(fmt::format("stat {}: {}", dir.string(), std::strerror(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return;  // the caller's own check names it
  if (auto why = OthersCanWrite(st); !why.empty()) Refuse(dir, why);
}

// Fails unless a new file can be made in `dir` (made and removed at once): a directory the service
// must write later is checked while the start can still stop.
inline std::error_code CheckWritable(const std::filesystem::path& dir) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::filesystem::path probe = dir / fmt::format(".probe.{}.{}", ::getpid(), attempt);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  return {EEXIST, std::generic_category()};
}

// Narrows a regular file the service keeps (never through a link) to 0600; false when it could not.
inline bool NarrowToOwner(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  return ok;
}

// Creates the directory and its missing parents, each with exactly `mode` whatever the umask
// (directories that exist are left as they are). Every directory the service creates is made here.
inline std::error_code CreateDirectories(const std::filesystem::path& dir, mode_t mode) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (part.empty() || part == "." || part == ".." || part.has_root_directory()) continue;
    if (::mkdir(at.c_str(), mode) == 0) {
      if (::chmod(at.c_str(), mode) != 0) return {errno, std::generic_category()};
    } else if (errno != EEXIST) {
      return {errno, std::generic_category()};
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  return ec;
}

// Creates the directory and its missing parents with mode 0755 (an existing one is left as it is).
inline void MakeDir(const std::string& dir) {
  if (std::error_code ec = CreateDirectories(dir, 0755)) detail::Fail(fmt::format("创建目录失败:{}", ec.message()));
}

// Writes `data` to a new file beside `path` (O_CREAT|O_EXCL|O_NOFOLLOW, exactly `mode` whatever the
// umask), syncs it and renames it over `path`: a file or link another user planted in the
// directory is replaced, never written through, and a crash leaves the old file or the new one.
inline std::error_code WriteFileAtomic(const std::filesystem::path& path, std::string_view data, mode_t mode) {
  auto fail = [](int err) { return std::error_code(err, std::generic_category()); };
  std::filesystem::path tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = path;
    tmp += fmt::format(".tmp.{}.{}", ::getpid(), attempt);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
    if (fd < 0 && errno != EEXIST) return fail(errno);
  }
  if (fd < 0) return fail(EEXIST);
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlink(tmp.c_str());
    return fail(err ? err : EIO);
  }
  return {};
}

// Makes sure a data file exists: created 0600 when missing. An existing one is never changed (its
// mode is the operator's; a link is followed, operators point database paths elsewhere). Throws
// Refused (logged) for a file another user can write or reach through a link of theirs, and for a
// directory another user can write; other failures are returned. An existing file is never
// opened: closing any descriptor of it drops every POSIX lock this process holds on it, those of
// its open SQLite connections included.
inline std::error_code MakePrivateFile(const std::filesystem::path& path) {
  auto fail = [](int err) { return std::error_code(err, std::generic_category()); };
  CheckDirectory(path.parent_path());
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat lst {};
    const bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    if (link && lst.st_uid != 0 && lst.st_uid != ::geteuid())
      Refuse(path, fmt::format("a link of another user (uid {})", lst.st_uid));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return {};  // SQLite names what it cannot open
      if (auto why = OthersCanWrite(st); !why.empty()) Refuse(path, why);
      if (st.st_mode & (S_IRGRP | S_IROTH))
        log::Warn("other users can read a data file", {{"path", path.string()}, {"mode", fmt::format("{:04o}", st.st_mode & 07777)}});
      return {};
    }
    if (errno != ENOENT) return fail(errno);
    // A dangling link of ours is followed to create its target, which nobody has open yet.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (link ? 0 : O_EXCL), 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: look again
      return fail(errno);
    }
    std::error_code ec;
    if (::fchmod(fd, 0600) != 0) ec = fail(errno);
    ::close(fd);
    return ec;
  }
  return fail(EEXIST);
}

// The package directory of an id: "./share/version/<id>".
inline std::string PackageDir(int64_t id) { return fmt::format("{}/{}", VersionFilePath, id); }

namespace detail {
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The directory "./share/version[/<id>]" opened one step at a time without following a link, made
// (0755) where missing when `create`; -1 with errno ENOENT when missing and not `create`. A link
// anywhere on the way fails: the store never writes or removes through one.
inline Fd OpenStoreDir(std::optional<int64_t> id, bool create) {
  std::vector<std::string> steps{"share", "version"};
  if (id) steps.push_back(std::to_string(*id));
  Fd at(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) Fail(fmt::format("创建目录失败:{}", std::strerror(errno)));
  std::string shown = ".";
  for (const auto& step : steps) {
    shown += "/" + step;
    int fd = ::openat(at.fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      const bool made = ::mkdirat(at.fd, step.c_str(), 0755) == 0;
      if (!made && errno != EEXIST) Fail(fmt::format("创建目录失败:{}", std::strerror(errno)));
      fd = ::openat(at.fd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0 && made && ::fchmod(fd, 0755) != 0) {
        ::close(fd);
        Fail(fmt::format("创建目录失败:{}", std::strerror(errno)));
      }
    }
    if (fd < 0) {
      if (errno == ENOENT && !create) return Fd(-1);
      if (errno == ELOOP || errno == ENOTDIR) Fail(fmt::format("{} is not a directory of the package store (a link?)", shown));
      Fail(fmt::format("创建目录失败:{}", std::strerror(errno)));
    }
    at = Fd(fd);
  }
  return at;
}
}  // namespace detail

// The bytes of an upload: in memory, or a range of an open file (an upload the server spooled to
// disk), which the kernel copies without a pass through memory.
struct UploadContent {
  UploadContent() = default;
  UploadContent(std::string_view b) : bytes(b) {}
  UploadContent(const char* b) : bytes(b) {}
  UploadContent(int fd, off_t offset, size_t size) : fd(fd), offset(offset), size(size) {}
  std::string_view bytes;
  int fd = -1;
  off_t offset = 0;
  size_t size = 0;
};

namespace detail {
// Writes the content at the position of `out`; false with errno set on a failure.
inline bool WriteContent(int out, const UploadContent& c) {
  if (c.fd < 0) {
    for (size_t done = 0; done < c.bytes.size();) {
      ssize_t n = ::write(out, c.bytes.data() + done, c.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return errno = n == 0 ? EIO : errno, false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  off_t at = c.offset;
  for (size_t left = c.size; left > 0;) {
    ssize_t n = ::copy_file_range(c.fd, &at, out, nullptr, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // No copy between these file systems: through a small buffer.
      char buf[64 * 1024];
      n = ::pread(c.fd, buf, std::min(sizeof buf, left), at);
      if (n > 0) {
        UploadContent piece(std::string_view(buf, static_cast<size_t>(n)));
        if (!WriteContent(out, piece)) return false;
        at += n;
      }
    }
    if (n <= 0) return errno = n == 0 ? EIO : errno, false;
    left -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace detail

// Writes the uploaded bytes as <package dir>/<name> (mode 0644), creating the package directory
// when missing: to a new file renamed into place, never through a link. `name` must pass
// SafeFileName.
inline void UploadResource(int64_t id, const std::string& name, const UploadContent& content) {
  const std::string path = PackageDir(id) + "/" + name;
  if (!SafeFileName(name)) detail::Fail(fmt::format("上传{}失败:{}", path, "invalid file name"));
  detail::Fd dir = detail::OpenStoreDir(id, true);
  const std::string tmp = fmt::format(".{}.tmp.{}", name, ::getpid());
  int fd = ::openat(dir.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) detail::Fail(fmt::format("上传{}失败:{}", path, std::strerror(errno)));
  bool ok = ::fchmod(fd, 0644) == 0 && detail::WriteContent(fd, content);
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (ok && ::renameat(dir.fd, tmp.c_str(), dir.fd, name.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    ::unlinkat(dir.fd, tmp.c_str(), 0);
    detail::Fail(fmt::format("上传{}失败:{}", path, std::strerror(err ? err : EIO)));
  }
}

namespace detail {
// Removes `name` under the directory `at` with everything below it, never following a link.
inline int RemoveTreeAt(int at, const char* name) {
  if (::unlinkat(at, name, 0) == 0 || errno == ENOENT) return 0;
  if (errno != EISDIR && errno != EPERM) return errno;
  int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int err = errno;
    ::close(fd);
    return err;
  }
  int err = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    if (int r = RemoveTreeAt(::dirfd(d), e->d_name)) err = r;
  }
  ::closedir(d);
  if (!err && ::unlinkat(at, name, AT_REMOVEDIR) != 0 && errno != ENOENT) err = errno;
  return err;
}
}  // namespace detail

// Removes the package directory of an id with everything in it; a missing one is no failure, and
// nothing is removed through a link.
inline void RemovePackageDir(int64_t id) {
  detail::Fd store = detail::OpenStoreDir(std::nullopt, false);
  if (store.fd < 0) return;
  if (int err = detail::RemoveTreeAt(store.fd, std::to_string(id).c_str()))
    detail::Fail(fmt::format("删除目录失败:{}", std::strerror(err)));
}

}  // namespace qv::fileop
