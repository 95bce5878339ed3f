#pragma once
// A multipart/form-data body read a piece at a time, from memory or from the file the server
// spooled it to: an upload of hundreds of megabytes is never held whole, its parts are ranges of
// the body.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::service::admin {

class FormBody {
 public:
  explicit FormBody(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
  FormBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }
  // The descriptor of a body in a file; -1 for one in memory.
  int fd() const { return fd_; }
  std::string_view bytes() const { return bytes_; }
  // Up to n bytes from `at`.
  std::string Read(std::uint64_t at, std::size_t n) const;
  // Where `needle` starts at or after `from`; npos when nowhere.
  std::uint64_t Find(std::string_view needle, std::uint64_t from) const;

  static constexpr std::uint64_t npos = ~std::uint64_t{0};

 private:
  std::string_view bytes_;
  int fd_ = -1;
  std::uint64_t size_;
};

struct FormPart {
  std::string name;
  std::string filename;  // empty for plain fields
  std::string content_type;
  std::uint64_t offset = 0;  // of its data in the body
  std::uint64_t size = 0;
};

// The parts of a body by its boundary (the Content-Type parameter, without "--"), as
// jsonx::ParseMultipart reads them and with its errors (jsonx::DecodeError).
std::vector<FormPart> ParseFormParts(const FormBody& body, std::string_view boundary);

}  // namespace qv::service::admin
