#pragma once
// Messages from URL query strings and form bodies, by the same descriptions as the JSON of jsonx.h.
//
// Each key is split at "." into a path; a segment names a member by its snake_case or lowerCamel
// name (a trailing "[]" is tried without it); a key naming no member is ignored. Segments before the
// last must name a nested message (created when absent) or a map (the next segment is the key). A
// list takes every value of its key; a single member takes exactly one; a one-of member refuses a
// second member of its group. Failures throw DecodeError with the cause.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/jsonx/jsonx.h"

namespace qv::jsonx {

// Decoded key/values, keys in order of first appearance, values in order.
struct FormValues {
  std::vector<std::pair<std::string, std::vector<std::string>>> entries;
  void Add(std::string key, std::string value);
  const std::vector<std::string>* Find(std::string_view key) const;
};

// "a=1&b=x+y&a=2": percent-decoding, "+" as a space; a malformed pair is dropped.
FormValues ParseQuery(std::string_view raw);

// One part of a multipart/form-data body.
struct MultipartPart {
  std::string name;
  std::string filename;  // empty for plain fields
  std::string content_type;
  std::string data;
};
// Splits a multipart body by its boundary (the Content-Type parameter, without "--"). Throws
// DecodeError for a body that is not multipart with that boundary.
std::vector<MultipartPart> ParseMultipart(std::string_view body, std::string_view boundary);
// The value of a Content-Type parameter ("boundary"), unquoted; empty when absent.
std::string MediaTypeParam(std::string_view content_type, std::string_view param);
// ASCII case-insensitive equality (header names, media types).
bool IEquals(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------

namespace detail {

// Parses one text value into a scalar member; throws DecodeError with the parser's cause.
template <class T>
void ParseScalar(std::string_view s, T& v) {
  if constexpr (HasCodecParse<T>) {
    Codec<T>::Parse(s, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    auto b = ParseBool(s);
    if (!b) throw DecodeError("invalid boolean " + QuoteInput(s));
    v = *b;
  } else if constexpr (Integer<T>) {
    auto x = ParseInt<T>(s);
    if (!x) throw DecodeError("invalid integer " + QuoteInput(s));
    v = *x;
  } else if constexpr (std::is_floating_point_v<T>) {
    auto d = ParseDouble(s);
    if (!d) throw DecodeError("invalid number " + QuoteInput(s));
    v = static_cast<T>(*d);
  } else if constexpr (std::is_enum_v<T>) {
    using U = std::underlying_type_t<T>;
    if (auto x = ParseInt<U>(s)) {
      v = static_cast<T>(*x);
      return;
    }
    bool found = false;
    if constexpr (boost::describe::has_describe_enumerators<T>::value) {
      boost::mp11::mp_for_each<boost::describe::describe_enumerators<T>>([&](auto D) {
        if (!found && s == D.name) {
          v = D.value;
          found = true;
        }
      });
    }
    if (!found) throw DecodeError("invalid enum value " + QuoteInput(s));
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.assign(s);
  } else if constexpr (std::is_same_v<T, Id>) {
    auto x = ParseInt<int64_t>(s);
    if (!x) throw DecodeError("invalid identifier " + QuoteInput(s));
    v = *x;
  } else if constexpr (std::is_same_v<T, Bytes>) {
    auto d = Base64Decode(s);
    if (!d) throw DecodeError("invalid base64 " + QuoteInput(s));
    v.data = std::move(*d);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type x{};
    ParseScalar(s, x);
    v = std::move(x);
  } else {
    throw DecodeError("not a scalar field");
  }
}

template <class T>
constexpr bool kScalar = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, std::string> ||
                         std::is_same_v<T, Id> || std::is_same_v<T, Bytes> || HasCodecParse<T>;
template <class T>
struct ScalarOf {
  static constexpr bool value = kScalar<T>;
};
template <class T>
struct ScalarOf<std::optional<T>> {
  static constexpr bool value = kScalar<T>;
};
template <class T>
struct OptionalMessage : std::false_type {};
template <class T>
struct OptionalMessage<std::optional<T>> : std::bool_constant<Described<T>> {};

std::string Quote(std::string_view s);
std::string JoinValues(const std::vector<std::string>& values);

using Path = std::vector<std::string_view>;

template <class T>
bool SetPath(T& msg, const Path& path, std::size_t at, const std::vector<std::string>& values);

// A member named by a path segment takes the rest of the path.
template <class M>
void SetMember(std::string_view name, M& m, const Path& path, std::size_t at, const std::vector<std::string>& values) {
  const bool last = at + 1 == path.size();
  if (!last) {
    if constexpr (Described<M>) {
      SetPath(m, path, at + 1, values);
    } else if constexpr (OptionalMessage<M>::value) {
      if (!m) m.emplace();
      SetPath(*m, path, at + 1, values);
    } else if constexpr (IsMap<M>::value) {
      using V = typename M::mapped_type;
      if (at + 2 != path.size()) throw DecodeError("invalid path: " + Quote(path[at + 1]) + " is not a message");
      if constexpr (ScalarOf<V>::value) {
        auto key = ParseMapKey<typename M::key_type>(path[at + 1]);
        V v{};
        try {
          ParseScalar(values.back(), v);
        } catch (const DecodeError& e) {
          throw DecodeError("parsing map " + Quote(name) + ": " + e.what());
        }
        m[std::move(key)] = std::move(v);
      } else {
        throw DecodeError("invalid path: " + Quote(name) + " map values are not scalars");
      }
    } else {
      throw DecodeError("invalid path: " + Quote(name) + " is not a message");
    }
    return;
  }
  if constexpr (IsList<M>::value) {
    using E = typename M::value_type;
    if constexpr (ScalarOf<E>::value) {
      auto& items = [&]() -> auto& {
        if constexpr (std::is_same_v<M, std::vector<E>>)
          return m;
        else
          return m.items();
      }();
      for (const auto& s : values) {
        E e{};
        try {
          ParseScalar(s, e);
        } catch (const DecodeError& err) {
          throw DecodeError("parsing list " + Quote(name) + ": " + err.what());
        }
        items.push_back(std::move(e));
      }
    } else {
      throw DecodeError("parsing list " + Quote(name) + ": not a list of scalars");
    }
  } else if constexpr (ScalarOf<M>::value) {
    if (values.size() > 1) throw DecodeError("too many values for field " + Quote(name) + ": " + JoinValues(values));
    try {
      ParseScalar(values.front(), m);
    } catch (const DecodeError& e) {
      throw DecodeError("parsing field " + Quote(name) + ": " + e.what());
    }
  } else {
    throw DecodeError("parsing field " + Quote(name) + ": not a scalar field");
  }
}

inline bool SegmentIs(std::string_view seg, std::string_view snake, const std::string& camel) {
  return seg == snake || (!camel.empty() && seg == camel);
}

// Finds the member (or one-of member) of T named by seg; true when one took the values.
template <class T>
bool SetSegment(T& msg, std::string_view seg, const Path& path, std::size_t at, const std::vector<std::string>& values) {
  const auto& names = FieldNames<T>();
  bool done = false;
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    const auto& [snake, camel] = names[i++];
    if (done) return;
    using M = std::remove_cvref_t<decltype(msg.*D.pointer)>;
    if constexpr (IsOneOf<M>::value) {
      auto& one = msg.*D.pointer;
      const auto& alts = AltNames<M>();
      std::size_t k = 0;
      boost::mp11::mp_for_each<boost::mp11::mp_pop_front<typename M::Variant>>([&](auto a) {
        using A = decltype(a);
        const auto& [asnake, acamel] = alts[k++];
        if (done || !SegmentIs(seg, asnake, acamel)) return;
        done = true;
        if (one.has_value() && one.which() != A::name)
          throw DecodeError("field already set for oneof " + Quote(snake));
        auto* cur = std::get_if<A>(&one.variant());
        if (!cur) cur = &one.variant().template emplace<A>();
        SetMember(asnake, cur->value, path, at, values);
      });
    } else {
      if (!SegmentIs(seg, snake, camel)) return;
      done = true;
      SetMember(snake, msg.*D.pointer, path, at, values);
    }
  });
  return done;
}

template <class T>
bool SetPath(T& msg, const Path& path, std::size_t at, const std::vector<std::string>& values) {
  std::string_view seg = path[at];
  if (SetSegment(msg, seg, path, at, values)) return true;
  if (seg.size() > 2 && seg.ends_with("[]")) return SetSegment(msg, seg.substr(0, seg.size() - 2), path, at, values);
  return false;
}

Path SplitPath(std::string_view key);

}  // namespace detail

// Decodes form values into a described message.
template <class T>
void DecodeForm(const FormValues& form, T& msg) {
  static_assert(detail::Described<T>, "form values decode into described messages");
  for (const auto& [key, values] : form.entries) {
    if (values.empty()) continue;
    auto path = detail::SplitPath(key);
    if (path.empty()) continue;
    detail::SetPath(msg, path, 0, values);
  }
}

template <class T>
void DecodeQuery(std::string_view raw_query, T& msg) {
  DecodeForm(ParseQuery(raw_query), msg);
}

}  // namespace qv::jsonx
