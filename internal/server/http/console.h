#pragma once
// The single-page consoles served from the working directory: "./dist/admin" on the admin
// listener (plus the package store "./share/version"), "./dist/user" on the customer listener.
#include <filesystem>
#include <optional>
#include <string_view>

#include "api/common/common/request.h"
#include "internal/server/http/transport.h"

namespace qv::server::http {

// The file a URL path names under root; nullopt when it would leave the root: a bad percent
// encoding, a NUL, a ".." segment, or a symbolic link that resolves outside the root.
std::optional<std::filesystem::path> SafeJoin(const std::filesystem::path& root, std::string_view url_path);

// The reply of a file (or directory listing) that SafeJoin gave; nullopt when it does not exist
// or is not a regular file or directory. `url_path` is used for directory redirects and listings.
std::optional<RawResponse> ServeFile(const std::filesystem::path& file, std::string_view url_path);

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

  Side side_;
  std::filesystem::path dist_;
  std::filesystem::path versions_;
};

}  // namespace qv::server::http
