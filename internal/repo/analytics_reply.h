#pragma once
// Reading the analytics service's replies into the described reply records of analytics_repo.h.
// The service's encoder is stricter than our API clients, and so is this reader (jsonx's API rules
// would accept replies the service never sends and refuse ones it does):
//   - keys match the member names exactly; unknown keys are ignored;
//   - an absent key or a null value leaves the member as it is, a null list item a zero item, a
//     null body the zero record;
//   - integers only as JSON integers within the field's range (no decimal strings, no 2.0);
//     floats as any JSON number within float's range; texts only as strings;
//   - anything else throws ReplyError "json: cannot unmarshal <value> into field <key> of type <t>"
//     (the node summary shows that text to the caller).
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11.hpp>

namespace qv::repo::analytics {

struct ReplyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace reply {

[[noreturn]] void Wrong(std::string_view key, std::string_view want, const boost::json::value& v);
void Read(std::string_view key, const boost::json::value& v, int64_t& out);
void Read(std::string_view key, const boost::json::value& v, int32_t& out);
void Read(std::string_view key, const boost::json::value& v, float& out);
void Read(std::string_view key, const boost::json::value& v, std::string& out);
template <class T>
void Read(std::string_view key, const boost::json::value& v, std::vector<T>& out);
template <class T>
  requires boost::describe::has_describe_members<T>::value
void Read(std::string_view key, const boost::json::value& v, T& out);

template <class T>
void Read(std::string_view key, const boost::json::value& v, std::vector<T>& out) {
  if (v.is_null()) return;
  if (!v.is_array()) Wrong(key, "array", v);
  out.clear();
  out.reserve(v.get_array().size());
  for (const auto& e : v.get_array()) Read(key, e, out.emplace_back());
}

template <class T>
  requires boost::describe::has_describe_members<T>::value
void Read(std::string_view key, const boost::json::value& v, T& out) {
  if (v.is_null()) return;
  if (!v.is_object()) Wrong(key, "object", v);
  const auto& o = v.get_object();
  boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>([&](auto D) {
    if (const boost::json::value* f = o.if_contains(D.name)) Read(D.name, *f, out.*D.pointer);
  });
}

// The parsed body; throws ReplyError when it is no JSON.
boost::json::value Parse(std::string_view body);

}  // namespace reply

// The whole reply body into a record, a list of records or a number; throws ReplyError.
template <class T>
T ReadReply(std::string_view body) {
  T out{};
  reply::Read("", reply::Parse(body), out);
  return out;
}

}  // namespace qv::repo::analytics
