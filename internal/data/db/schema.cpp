#include "internal/data/db/schema.h"

#include <cctype>

namespace qv::data {

std::string SnakeCase(std::string_view s) {
  // Word breaks as the usual Go ORM naming: before an upper letter that follows a lower letter or
  // digit, and before the last upper letter of an upper run followed by a lower letter.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isupper(c)) {
      bool prev_lower = i > 0 && (std::islower(static_cast<unsigned char>(s[i - 1])) ||
                                  std::isdigit(static_cast<unsigned char>(s[i - 1])));
      bool next_lower = i + 1 < s.size() && std::islower(static_cast<unsigned char>(s[i + 1]));
      bool prev_upper = i > 0 && std::isupper(static_cast<unsigned char>(s[i - 1]));
      if (i > 0 && (prev_lower || (prev_upper && next_lower)) && out.back() != '_') out += '_';
      out += static_cast<char>(std::tolower(c));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ColumnName(std::string_view member) { return "f_" + SnakeCase(member); }

std::string LiveColumn(std::string_view column) { return std::string(column) + "_live"; }

}  // namespace qv::data
