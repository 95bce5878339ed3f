#pragma once
// The failure of an SMTP session, shared by the protocol (smtp.cpp) and the byte stream (conn.cpp).
#include <string>

#include "pkg/errors/error.h"

namespace qv::smtp {

// code() is the server's reply code, or 0 when the failure is not a reply (connection, TLS,
// refused input); what() carries the reply code and text.
class SmtpError : public PlainError {
 public:
  explicit SmtpError(const std::string& what, int code = 0) : PlainError(what), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace qv::smtp
