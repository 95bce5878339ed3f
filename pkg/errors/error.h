#pragma once
// The error values every layer throws. Kept at the bottom of the tree (no project includes), so
// that pkg/ and common/ can throw them without reaching up into api/ or internal/.
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace qv {

// An HTTP kind, a reason and the message the client sees. A value of the shared error table also
// keeps the name of its row ("ErrorSortIllegal") in every copy, and may carry a detail that only
// the log shows.
class Error : public std::exception {
 public:
  Error(int32_t code, std::string reason, std::string message)
      : code_(code), reason_(std::move(reason)), message_(std::move(message)) {}
  // `name` must outlive every copy (the table passes string literals).
  Error(int32_t code, std::string reason, std::string message, std::string_view name)
      : code_(code), reason_(std::move(reason)), message_(std::move(message)), name_(name) {}

  int32_t code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  // The table row's name; empty for a value made elsewhere.
  std::string_view name() const noexcept { return name_; }
  // For the log only; never rendered to the client.
  const std::string& detail() const noexcept { return detail_; }

  // The same value with a detail for the log: `throw constant::ErrorData.WithDetail(why);`.
  Error WithDetail(std::string detail) const {
    Error e(*this);
    e.detail_ = std::move(detail);
    return e;
  }

  // "ErrorData: 数据访问失败 (open ./x: No such file)"; an unnamed value shows its kind instead.
  std::string LogText() const {
    std::string out = name_.empty() ? std::to_string(code_) + " " + reason_ : std::string(name_);
    out += ": ";
    out += message_;
    if (!detail_.empty()) out += " (" + detail_ + ")";
    return out;
  }

  // Same kind, reason and message; two named values must also have the same name (rows that share
  // a text stay different values). The detail is not compared.
  bool operator==(const Error& o) const noexcept {
    return code_ == o.code_ && reason_ == o.reason_ && message_ == o.message_ &&
           (name_.empty() || o.name_.empty() || name_ == o.name_);
  }

 private:
  int32_t code_;
  std::string reason_;
  std::string message_;
  std::string_view name_;
  std::string detail_;
};

// A row of the named plain texts (internal/constant/plain_error_table.def): its name and text. A
// text holding "{}" is a format; its values come at the throw site.
struct PlainText {
  std::string_view name;
  std::string_view text;
};

// A failure that is not a table value: rendered as kind 500, empty reason, its own text. One made
// from a named text keeps the row's name (`throw PlainError(constant::plain::AmountInvalid);`), so
// tests compare names; a text built elsewhere has none.
class PlainError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  explicit PlainError(const PlainText& row) : std::runtime_error(std::string(row.text)), name_(row.name) {}
  // A format row with its values filled in (constant::plain::Format).
  PlainError(const PlainText& row, const std::string& text) : std::runtime_error(text), name_(row.name) {}

  // The row's name; empty for a text made elsewhere.
  std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
};

// A format row filled in; the format is checked at compile time against the values.
template <const PlainText& Row, class... T>
PlainError FormatPlain(T&&... args) {
  return PlainError(Row, fmt::format(Row.text, std::forward<T>(args)...));
}

}  // namespace qv
