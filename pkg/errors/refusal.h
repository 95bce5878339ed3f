#pragma once
// For tests: what a call refused with, as one comparable text.
#include <string>

#include "pkg/errors/error.h"

namespace qv {

// The row name of a thrown table value ("ErrorSortIllegal") or named plain text ("AmountInvalid"),
// the message of any other Error, the text of any other exception; "" when the call returns.
template <class F>
std::string Refusal(F&& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.name().empty() ? e.message() : std::string(e.name());
  } catch (const PlainError& e) {
    return e.name().empty() ? e.what() : std::string(e.name());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace qv
