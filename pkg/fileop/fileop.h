#pragma once
// The package store on disk: "./share/version/<package id>/<file name>", directories 0755, files
// 0644 whatever the umask, nothing written outside the store; and the private files of the service
// (0600, written to a new file and renamed into place). Header-only: the package lives outside the
// build modules' directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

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

namespace detail {
[[noreturn]] inline void Fail(const std::string& log_text) {
  log::Error(log_text);
  throw FileError(log_text);
}
}  // namespace detail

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

// Creates the directory and its missing parents with mode 0755; the directory itself gets 0755
// even when it existed.
inline void MakeDir(const std::string& dir) {
  std::error_code ec = CreateDirectories(dir, 0755);
  if (!ec) std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
  if (ec) detail::Fail(fmt::format("创建目录失败:{}", ec.message()));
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

// Makes sure a data file exists and only its owner can read or write it: created 0600 when
// missing, its mode narrowed to 0600 when wider. A missing file and a regular one are fine; a
// link is followed (operators point database paths elsewhere). An existing file is never opened:
// closing any descriptor of it drops every POSIX lock this process holds on it, those of its
// open SQLite connections included.
inline std::error_code MakePrivateFile(const std::filesystem::path& path) {
  auto fail = [](int err) { return std::error_code(err, std::generic_category()); };
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && (st.st_mode & 0177) != 0 && ::chmod(path.c_str(), 0600) != 0) return fail(errno);
      return {};
    }
    if (errno != ENOENT) return fail(errno);
    // A dangling link is followed to create its target, which nobody has open yet.
    struct stat lst {};
    const int flags = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) ? 0 : O_EXCL;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile: narrow it by path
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

// Writes the uploaded bytes as <package dir>/<name> (mode 0644), creating the package directory
// when missing. `name` must pass SafeFileName; a symbolic link in the way is refused.
inline void UploadResource(int64_t id, const std::string& name, std::string_view content) {
  const std::string dir = PackageDir(id);
  MakeDir(dir);
  const std::string path = dir + "/" + name;
  if (!SafeFileName(name)) detail::Fail(fmt::format("上传{}失败:{}", path, "invalid file name"));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) detail::Fail(fmt::format("上传{}失败:{}", path, std::strerror(errno)));
  bool ok = ::fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  int err = errno;
  if (::close(fd) != 0 && ok) ok = false, err = errno;
  if (!ok) detail::Fail(fmt::format("上传{}失败:{}", path, std::strerror(err)));
}

// Removes the package directory of an id with everything in it; a missing one is no failure.
inline void RemovePackageDir(int64_t id) {
  std::error_code ec;
  std::filesystem::remove_all(PackageDir(id), ec);
  if (ec) detail::Fail(fmt::format("删除目录失败:{}", ec.message()));
}

}  // namespace qv::fileop
