#pragma once
// The failures of data access. The product's error table lists them under the same names,
// so the client and the log see one value whoever throws it.
#include "pkg/errors/error.h"

namespace qv::data {

inline const Error& ErrData() {
  static const Error e(500, "InternalServer", "数据访问失败", "ErrorData");
  return e;
}

}  // namespace qv::data
