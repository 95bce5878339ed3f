#pragma once
// The package store on disk: "./share/version/<package id>/<file name>", directories 0755, files
// 0644 whatever the umask, nothing written outside the store. Header-only: the package lives
// outside the build modules' directories.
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
