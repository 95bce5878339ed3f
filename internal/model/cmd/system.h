#pragma once
// Commands of the settings store and the mail sender.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/model/entity/system.h"

namespace qv::cmd {

struct SystemCmd {
  std::string Key;
  std::string Value;
  // Trims both; an empty key is ErrorMissingCondition, an empty value 400 "缺少参数".
  void Valid();
};

struct SystemGetCmd {
  int64_t ID = 0;
  std::string Key;
  // A key or an id (ErrorMissingCondition).
  void Valid() const;
};

struct SystemQueryCmd {
  std::vector<std::string> Keys;  // empty: every row
  void Valid() const {}
};

struct EmailDebugCmd {
  std::optional<entity::EmailSrv> EmailSrv;  // settings of the request
  bool Check = false;                        // use EmailSrv instead of the stored setting
  std::string EmailAddr;
  std::string Msg;        // empty: a verification code mail
  int32_t Category = 0;   // constant::EmailTitle
};

// White space of both ends removed (ASCII white space, as the command checks trim it).
std::string TrimSpace(std::string_view s);

}  // namespace qv::cmd
