#pragma once
// The console IP access list (`VisitWhiteList`): client IP texts compared exactly; empty means
// no restriction. Replaced as a whole by the settings store and the recovery route; readers see
// either the old or the new list.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::server::middleware {

class AccessList {
 public:
  using List = std::vector<std::string>;
  static std::shared_ptr<const List> Get();
  static void Set(List ips);
  // True when the list is empty or holds the text.
  static bool Allows(std::string_view ip);
};

}  // namespace qv::server::middleware
