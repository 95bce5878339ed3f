#pragma once
// Paging vocabulary of the list requests: the API message PageFilter, the command part QueryBase,
// their checks, and the reader of the list requests that carry offset, limit, sort and order as
// their own fields.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

namespace qv::paging {

inline constexpr int64_t kMaxPageLimit = 500;

struct PageFilter {
  int32_t offset = 0;
  int32_t limit = 0;  // 0: every row
  std::string sort;
  std::string order;
  int64_t created_from = 0;
  int64_t created_to = 0;
  std::string keyword;
  int64_t updated_from = 0;
  int64_t updated_to = 0;
};
BOOST_DESCRIBE_STRUCT(PageFilter, (),
                      (offset, limit, sort, order, created_from, created_to, keyword, updated_from, updated_to))

// The check of a list that takes a PageFilter (null counts as empty), with the list's own sort
// fields. Throws ErrorSortIllegal, ErrorOrderIllegal, ErrorLimitIllegal (above 500 or negative)
// or ErrorOffset (negative).
void CheckPageFilter(const PageFilter* filter, std::initializer_list<std::string_view> sort_fields);

// Command part of the older domains' list commands.
struct QueryBase {
  int64_t Limit = 0;
  int64_t Offset = 0;
  std::string Sort;   // field names without the column prefix, comma separated
  std::string Order;  // "asc" / "desc"

  // Sort: names of letters, digits and "_" separated by ","; empty becomes "created_at". Order:
  // empty becomes "desc", else exactly "asc" or "desc". Negative offset or limit is refused.
  void Validate();
  // "a,b,c" -> "a,f_b,f_c" (the repository prefixes the first with "f_").
  void Sorts();
};
BOOST_DESCRIBE_STRUCT(QueryBase, (), (Limit, Offset, Sort, Order))

// True for "a", "created_at", "a,b_1": names of [A-Za-z0-9_] separated by single commas.
bool IsSortList(std::string_view sort);


// limit, offset, sort, order of a list request whose message has the members offset, limit, sort
// and order (the account, log, group, announcement, news, help, version and rebate lists); zeros
// and empty texts for any other message.
template <class T>
std::tuple<int64_t, int64_t, std::string, std::string> ListQuery(const T& request) {
  std::tuple<int64_t, int64_t, std::string, std::string> out{0, 0, "", ""};
  if constexpr (boost::describe::has_describe_members<T>::value) {
    using M = boost::describe::describe_members<T, boost::describe::mod_public>;
    std::tuple<int64_t, int64_t, std::string, std::string> r{0, 0, "", ""};
    int hits = 0;
    boost::mp11::mp_for_each<M>([&](auto D) {
      using V = std::remove_cvref_t<decltype(request.*D.pointer)>;
      std::string_view n = D.name;
      if constexpr (std::is_integral_v<V>) {
        if (n == "limit") std::get<0>(r) = request.*D.pointer, ++hits;
        if (n == "offset") std::get<1>(r) = request.*D.pointer, ++hits;
      } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
        if (n == "sort") std::get<2>(r) = std::string(request.*D.pointer), ++hits;
        if (n == "order") std::get<3>(r) = std::string(request.*D.pointer), ++hits;
      }
    });
    if (hits == 4) out = std::move(r);
  }
  return out;
}

}  // namespace qv::paging
