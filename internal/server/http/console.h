#pragma once
// The single-page consoles served from the working directory: "./dist/admin" on the admin
// listener (plus the package store "./share/version"), "./dist/user" on the customer listener.
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "api/common/common/request.h"
#include "internal/server/http/transport.h"

namespace qv::server::http {

// The file a URL path names under root; nullopt when it would leave the root: a bad percent
// encoding, a NUL, a ".." segment, or a symbolic link that resolves outside the root.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& root, std::string_view url_path);

// The URL path made relative: percent-decoded, "." and empty segments dropped; nullopt for a bad
// encoding, a NUL or a ".." segment.
std::optional<std::string> CleanRelative(std::string_view url_path);

// The reply of the file (or directory listing) `rel` (a URL path, still encoded) names under
// root, opened so that no step, symbolic links included, leaves the root; nullopt when missing,
// outside the root, or neither a regular file nor a directory. `url_path` is the request's path
// (directory redirects).
std::optional<RawResponse> ServeFile(const std::filesystem::path& root, std::string_view rel,
                                     std::string_view url_path);

class Console {
 public:
  enum class Side { kAdmin, kUser };
  Console(Side side, std::filesystem::path work_dir);
  RawResponse Serve(const api::common::HttpRequest& req) const;

 private:
  RawResponse Index() const;
  // index.html for a caller the access list allows, else the 403 object.
  RawResponse CheckedIndex(const api::common::HttpRequest& req) const;
  RawResponse Tree(const api::common::HttpRequest& req, const std::filesystem::path& root,
                   std::string_view rest) const;
  // ServeFile through the cache of small files.
  std::optional<RawResponse> File(const std::filesystem::path& root, std::string_view rel,
                                  std::string_view url_path) const;

  // Small regular files kept in memory. An entry is used only while a stat of its path still
  // shows the same file unchanged (device, inode, size, times): content is only ever read through
  // the opening that keeps inside the root, and a path that now leads elsewhere misses.
  struct Cached {
    struct stat id;
    std::string content_type;
    std::shared_ptr<const std::string> body;  // shared with the replies
  };
  struct Cache {
    std::shared_mutex mu;
    std::unordered_map<std::string, std::shared_ptr<const Cached>> files;
    std::size_t bytes = 0;
  };

  Side side_;
  std::filesystem::path dist_;
  std::filesystem::path versions_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace qv::server::http
