#pragma once
// The settings store over "t_system", with the process cache in front of reads by key. Secrets of
// the documents (SMTP password, certificate API key, wallet secret) are sealed under the data key
// in the stored text and opened on read.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/entity/system.h"
#include "internal/model/cmd/system.h"
#include "internal/data/db/data.h"
#include "pkg/context/context.h"

namespace qv::repo {

class SystemRepo {
 public:
  virtual ~SystemRepo() = default;
  // Checks and inserts a new row; the cache is not touched.
  virtual entity::System Add(const Context& ctx, cmd::SystemCmd c) = 0;
  // By key (through the cache), id or both; nothing when there is no live row.
  virtual std::optional<entity::System> Get(const Context& ctx, const cmd::SystemGetCmd& c) = 0;
  // Rows of the keys (all when empty) with only the row fields set; Value has its secret opened.
  virtual std::vector<entity::System> Query(const Context& ctx, const cmd::SystemQueryCmd& c) = 0;
  // Checks and rewrites the live rows of the key; returns the stored record.
  virtual entity::System Update(const Context& ctx, cmd::SystemCmd c) = 0;
};

// `data_key`: the 32 raw bytes of security.data_key. Throws std::invalid_argument for another size.
std::unique_ptr<SystemRepo> NewSystemRepo(data::TransactionRepo& data, std::string data_key);

// The stored text of a document: its secret sealed under the key.
std::string SealSetting(std::string_view data_key, std::string_view key, std::string_view value);
// The document with its secret opened; a secret that does not open is logged and left sealed.
std::string OpenSetting(std::string_view data_key, std::string_view key, std::string_view value);

}  // namespace qv::repo
