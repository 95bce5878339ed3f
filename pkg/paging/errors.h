#pragma once
// The failures of a list request's paging. The product's error table lists them under the same names,
// so the client and the log see one value whoever throws it.
#include "pkg/errors/error.h"

namespace qv::paging {

inline const Error& ErrSortIllegal() {
  static const Error e(400, "BadRequest", "非法的排序字段", "ErrorSortIllegal");
  return e;
}
inline const Error& ErrOrderIllegal() {
  static const Error e(400, "BadRequest", "非法的排序方式", "ErrorOrderIllegal");
  return e;
}
inline const Error& ErrLimitIllegal() {
  static const Error e(400, "BadRequest", "超出最大限制", "ErrorLimitIllegal");
  return e;
}
inline const Error& ErrOffset() {
  static const Error e(400, "BadRequest", "偏移量错误", "ErrorOffset");
  return e;
}

}  // namespace qv::paging
