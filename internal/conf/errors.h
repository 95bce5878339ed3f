#pragma once
// The failures of the configuration's checks. The product's error table lists them under the same names,
// so the client and the log see one value whoever throws it.
#include "pkg/errors/error.h"

namespace qv::conf {

inline const Error& ErrPasswordLen() {
  static const Error e(400, "BadRequest", "请输入5-30位密码", "ErrorPasswordLen");
  return e;
}
inline const Error& ErrUserPasswordRegex() {
  static const Error e(400, "BadRequest", "密码由5-30位数字,字母和符号组成", "ErrorUserPasswordRegex");
  return e;
}

}  // namespace qv::conf
