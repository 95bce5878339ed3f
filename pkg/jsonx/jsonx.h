#pragma once
// JSON of API messages and records by reflection (Boost.Describe). Members are the snake_case wire
// names in declaration order.
//
// Writing: every member, in order; integers (64-bit too) as numbers; an unset std::optional, an unset
// List and an empty Raw as null; Id as a quoted decimal; a OneOf as {"group": {"member": value}}
// (null when none is chosen); Empty as {}. Output is appended to one std::string.
//
// Reading (API message rules): keys in snake_case or lowerCamel; unknown keys ignored; null leaves a
// member as it is; integers from numbers or decimal strings; a wrong JSON type throws DecodeError; a
// OneOf member is given directly in the enclosing object (two members of one group throw).
//
// Other types plug in by specialising jsonx::Codec<T> (see below).
//
// Member names: a trailing "_" is dropped (new_ -> "new"), for wire names that are C++ keywords.
// Documents that leave out empty members declare in the struct
//   static constexpr bool kJsonOmitEmpty = true;                  // false, 0, "", null, [] left out
//   static constexpr std::string_view kJsonAlways[] = {"id"};      // optional: written even when empty
#include <algorithm>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11.hpp>

namespace qv::jsonx {

// A request or document that does not decode; what() is the cause.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A client's text as a decode error quotes it: its first bytes and its full length, never the
// whole of a large value (the error is logged).
std::string QuoteInput(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Field types

// A list that knows unset (written null) from built empty (written []). Any mutation, assignment
// from a vector or MarkSet() makes it set.
template <class T>
class List {
 public:
  using value_type = T;
  using iterator = typename std::vector<T>::iterator;
  using const_iterator = typename std::vector<T>::const_iterator;

  List() = default;
  List(std::vector<T> v) : items_(std::move(v)), set_(true) {}  // NOLINT: implicit on purpose
  List(std::initializer_list<T> v) : items_(v), set_(true) {}
  // A set list with no items: written [].
  static List Empty() {
    List l;
    l.set_ = true;
    return l;
  }

  bool is_set() const noexcept { return set_; }
  void MarkSet() noexcept { set_ = true; }
  // Back to unset (null).
  void Reset() noexcept {
    items_.clear();
    set_ = false;
  }

  void push_back(const T& v) {
    set_ = true;
    items_.push_back(v);
  }
  void push_back(T&& v) {
    set_ = true;
    items_.push_back(std::move(v));
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    set_ = true;
    return items_.emplace_back(std::forward<A>(a)...);
  }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() noexcept { items_.clear(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::vector<T>& items() noexcept {
    set_ = true;
    return items_;
  }
  const std::vector<T>& items() const noexcept { return items_; }

  bool operator==(const List& o) const = default;

 private:
  std::vector<T> items_;
  bool set_ = false;
};

// An optional nested message: written null when unset.
template <class T>
using Msg = std::optional<T>;

// The empty message (replies of operations that return nothing): written {}.
struct Empty {
  bool operator==(const Empty&) const = default;
};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

// JSON text kept as it is (documents passed through); empty text is written null.
struct Raw {
  std::string json;
  bool operator==(const Raw&) const = default;
};

// A record identifier (SFID) in a document: written "42", read from "42" or 42.
class Id {
 public:
  constexpr Id() = default;
  constexpr Id(int64_t v) : v_(v) {}  // NOLINT: implicit on purpose
  constexpr operator int64_t() const noexcept { return v_; }
  constexpr int64_t value() const noexcept { return v_; }

 private:
  int64_t v_ = 0;
};

// Binary data: written as standard base64.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

// A compile-time name for one-of alternatives: Alt<"cache_level", int64_t>.
template <std::size_t N>
struct Name {
  char v[N]{};
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, v); }  // NOLINT
  constexpr std::string_view view() const { return {v, N - 1}; }
};

template <Name N, class T>
struct Alt {
  using type = T;
  static constexpr std::string_view name = N.view();
  T value{};
  bool operator==(const Alt&) const = default;
};

// How a one-of group is keyed in replies: by the declared names ({"setting": {"cache_level": 3}})
// or by upper-camel names ({"Details": {"FlowDetail": {...}}}).
enum class OneOfKeys { kDeclared, kUpperCamel };

// A one-of group: at most one alternative chosen. As a member of a described struct its member name
// is the group's name.
template <OneOfKeys K, class... A>
class BasicOneOf {
 public:
  static constexpr OneOfKeys kKeys = K;
  static constexpr std::size_t kSize = sizeof...(A);
  using Variant = std::variant<std::monostate, A...>;

  // 1-based index of the alternative of that name, 0 when none has it.
  static constexpr std::size_t IndexOf(std::string_view n) {
    constexpr std::string_view names[] = {A::name...};
    for (std::size_t i = 0; i < sizeof...(A); ++i)
      if (names[i] == n) return i + 1;
    return 0;
  }

  bool has_value() const noexcept { return v_.index() != 0; }
  // The chosen alternative's name, "" when none.
  std::string_view which() const noexcept {
    constexpr std::string_view names[] = {std::string_view{}, A::name...};
    return names[v_.index()];
  }
  template <Name N>
  auto* get() noexcept {
    constexpr std::size_t i = IndexOf(N.view());
    static_assert(i != 0, "no such alternative");
    auto* alt = std::get_if<i>(&v_);
    return alt ? &alt->value : nullptr;
  }
  template <Name N>
  const auto* get() const noexcept {
    constexpr std::size_t i = IndexOf(N.view());
    static_assert(i != 0, "no such alternative");
    const auto* alt = std::get_if<i>(&v_);
    return alt ? &alt->value : nullptr;
  }
  template <Name N, class V>
  auto& set(V&& v) {
    constexpr std::size_t i = IndexOf(N.view());
    static_assert(i != 0, "no such alternative");
    return v_.template emplace<i>().value = std::forward<V>(v);
  }
  void reset() noexcept { v_.template emplace<0>(); }
  Variant& variant() noexcept { return v_; }
  const Variant& variant() const noexcept { return v_; }
  bool operator==(const BasicOneOf&) const = default;

 private:
  Variant v_;
};

template <class... A>
using OneOf = BasicOneOf<OneOfKeys::kDeclared, A...>;
template <class... A>
using OneOfUpperCamel = BasicOneOf<OneOfKeys::kUpperCamel, A...>;

// ---------------------------------------------------------------------------------------------
// Writer: appends JSON to one string. Callers place commas themselves.

class Writer {
 public:
  // escape_html: write <, > and & as \u003c, \u003e, \u0026 (replies); off for node documents.
  explicit Writer(std::string& out, bool escape_html = true) : out_(out), escape_html_(escape_html) {}

  std::string& out() noexcept { return out_; }
  void Null() { out_ += "null"; }
  void Bool(bool b) { out_ += b ? "true" : "false"; }
  template <class I>
    requires std::is_integral_v<I>
  void Int(I v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }
  void Double(double v);
  void String(std::string_view s);
  // An identifier-like key that needs no escaping, with its colon.
  void Key(std::string_view k) {
    out_ += '"';
    out_ += k;
    out_ += "\":";
  }
  void EscapedKey(std::string_view k) {
    String(k);
    out_ += ':';
  }
  void Raw(std::string_view json) { out_ += json; }
  void Char(char c) { out_ += c; }

 private:
  std::string& out_;
  bool escape_html_;
};

// ---------------------------------------------------------------------------------------------
// Helpers (jsonx.cpp)

// "enable_http_2" -> "enableHttp2" (the lowerCamel JSON name of a snake_case field).
std::string LowerCamel(std::string_view snake);
// "flow_detail" -> "FlowDetail".
std::string UpperCamel(std::string_view snake);
std::string Base64Encode(std::string_view data);
// Standard or URL alphabet, padding optional; nullopt when not base64.
std::optional<std::string> Base64Decode(std::string_view text);
// Parses JSON text; throws DecodeError with the parser's text.
boost::json::value Parse(std::string_view text);
// The JSON kind of a value for error texts ("string", "number", ...).
std::string_view KindName(const boost::json::value& v);
// Decimal text within the limits of I; nullopt when it does not fit (no spaces, optional sign).
template <class I>
std::optional<I> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  }
  I v{};
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}
std::optional<double> ParseDouble(std::string_view s);
// "1", "t", "T", "TRUE", "true", "True" / "0", "f", "F", "FALSE", "false", "False".
std::optional<bool> ParseBool(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Customisation: specialise Codec<T> with
//   static void Write(Writer&, const T&);
//   static void Read(const boost::json::value&, T&);            // throw DecodeError
//   static void Parse(std::string_view text, T&);                // optional: query/form values
template <class T>
struct Codec;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<List<T>> : std::true_type {};
template <class T, class Al>
struct IsList<std::vector<T, Al>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class Al>
struct IsMap<std::map<K, V, C, Al>> : std::true_type {};
template <class T>
struct IsOneOf : std::false_type {};
template <OneOfKeys K, class... A>
struct IsOneOf<BasicOneOf<K, A...>> : std::true_type {};

template <class T>
concept HasCodec = requires { sizeof(Codec<T>); } && requires(Writer& w, const T& t) { Codec<T>::Write(w, t); };
template <class T>
concept HasCodecParse = HasCodec<T> && requires(std::string_view s, T& t) { Codec<T>::Parse(s, t); };
template <class T>
concept Described = boost::describe::has_describe_members<T>::value;
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
using Members = boost::describe::describe_members<T, boost::describe::mod_public | boost::describe::mod_inherited>;

constexpr std::string_view WireName(std::string_view member) {
  if (member.size() > 1 && member.back() == '_') member.remove_suffix(1);
  return member;
}

// Wire names of T's members: [i] = {snake, camel}; camel empty when equal to snake.
template <class T>
const std::vector<std::pair<std::string_view, std::string>>& FieldNames() {
  static const std::vector<std::pair<std::string_view, std::string>> names = [] {
    std::vector<std::pair<std::string_view, std::string>> v;
    boost::mp11::mp_for_each<Members<T>>([&](auto D) {
      std::string_view wire = WireName(D.name);
      std::string camel = LowerCamel(wire);
      if (camel == wire) camel.clear();
      v.emplace_back(wire, std::move(camel));
    });
    return v;
  }();
  return names;
}

template <class T>
constexpr bool OmitsEmpty() {
  if constexpr (requires { T::kJsonOmitEmpty; })
    return T::kJsonOmitEmpty;
  else
    return false;
}
template <class T>
bool AlwaysWritten(std::string_view wire) {
  if constexpr (requires { T::kJsonAlways; }) {
    for (std::string_view a : T::kJsonAlways)
      if (a == wire) return true;
  }
  return false;
}
template <class O>
const std::vector<std::pair<std::string_view, std::string>>& AltNames() {
  static const std::vector<std::pair<std::string_view, std::string>> names = [] {
    std::vector<std::pair<std::string_view, std::string>> v;
    boost::mp11::mp_for_each<boost::mp11::mp_pop_front<typename O::Variant>>([&](auto a) {
      using A = decltype(a);
      std::string camel = LowerCamel(A::name);
      if (camel == A::name) camel.clear();
      v.emplace_back(A::name, std::move(camel));
    });
    return v;
  }();
  return names;
}

[[noreturn]] void ThrowType(std::string_view want, const boost::json::value& got);
// Prefixes the field name to a nested decode error.
[[noreturn]] void RethrowInField(std::string_view field, const DecodeError& e);
// The value of a field given under its snake or camel name; throws when both are given.
const boost::json::value* Lookup(const boost::json::object& o, std::string_view snake, const std::string& camel);

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Write

template <class T>
void Write(Writer& w, const T& v);

namespace detail {

template <class O>
void WriteOneOf(Writer& w, const O& o) {
  if (!o.has_value()) {
    w.Null();
    return;
  }
  w.Char('{');
  std::visit(
      [&](const auto& alt) {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (!std::is_same_v<A, std::monostate>) {
          if constexpr (O::kKeys == OneOfKeys::kUpperCamel) {
            static const std::string key = UpperCamel(A::name);
            w.Key(key);
          } else {
            w.Key(A::name);
          }
          Write(w, alt.value);
        }
      },
      o.variant());
  w.Char('}');
}

// False, zero, "", unset, no items. Nested messages are never empty.
template <class M>
bool IsEmptyValue(const M& m) {
  if constexpr (std::is_same_v<M, bool>)
    return !m;
  else if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M>)
    return m == M{};
  else if constexpr (std::is_same_v<M, std::string>)
    return m.empty();
  else if constexpr (std::is_same_v<M, Id>)
    return m.value() == 0;
  else if constexpr (std::is_same_v<M, Raw>)
    return m.json.empty();
  else if constexpr (std::is_same_v<M, Bytes>)
    return m.data.empty();
  else if constexpr (IsOptional<M>::value || IsOneOf<M>::value)
    return !m.has_value();
  else if constexpr (IsList<M>::value || IsMap<M>::value)
    return m.empty();
  else
    return false;
}

template <class T>
void WriteMessage(Writer& w, const T& v) {
  w.Char('{');
  bool first = true;
  const auto& names = FieldNames<T>();
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    std::string_view name = names[i++].first;
    using M = std::remove_cvref_t<decltype(v.*D.pointer)>;
    if constexpr (OmitsEmpty<T>()) {
      if (IsEmptyValue(v.*D.pointer) && !AlwaysWritten<T>(name)) return;
    }
    if (!first) w.Char(',');
    first = false;
    if constexpr (IsOneOf<M>::value) {
      if constexpr (M::kKeys == OneOfKeys::kUpperCamel) {
        static const std::string key = UpperCamel(WireName(D.name));
        w.Key(key);
      } else {
        w.Key(name);
      }
      WriteOneOf(w, v.*D.pointer);
    } else {
      w.Key(name);
      Write(w, v.*D.pointer);
    }
  });
  w.Char('}');
}

template <class K>
void WriteMapKey(Writer& w, const K& k) {
  if constexpr (std::is_convertible_v<const K&, std::string_view>) {
    w.EscapedKey(k);
  } else if constexpr (Integer<K>) {
    w.Char('"');
    w.Int(k);
    w.Raw("\":");
  } else {
    static_assert(sizeof(K) == 0, "map keys must be texts or integers");
  }
}

}  // namespace detail

template <class T>
void Write(Writer& w, const T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    Codec<T>::Write(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (Integer<T>) {
    w.Int(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_enum_v<T>) {
    w.Int(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Id>) {
    w.Char('"');
    w.Int(v.value());
    w.Char('"');
  } else if constexpr (std::is_same_v<T, Raw>) {
    if (v.json.empty())
      w.Null();
    else
      w.Raw(v.json);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.String(Base64Encode(v.data));
  } else if constexpr (IsOptional<T>::value) {
    if (v)
      Write(w, *v);
    else
      w.Null();
  } else if constexpr (IsList<T>::value) {
    if constexpr (!std::is_same_v<T, std::vector<typename T::value_type>>) {
      if (!v.is_set()) {
        w.Null();
        return;
      }
    }
    w.Char('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) w.Char(',');
      first = false;
      Write(w, static_cast<const typename T::value_type&>(e));
    }
    w.Char(']');
  } else if constexpr (IsMap<T>::value) {
    w.Char('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) w.Char(',');
      first = false;
      WriteMapKey(w, k);
      Write(w, e);
    }
    w.Char('}');
  } else if constexpr (Described<T>) {
    WriteMessage(w, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form: describe it or specialise jsonx::Codec");
  }
}

// Appends the JSON of v to out.
template <class T>
void AppendJson(std::string& out, const T& v, bool escape_html = true) {
  Writer w(out, escape_html);
  Write(w, v);
}
template <class T>
std::string ToJson(const T& v, bool escape_html = true) {
  std::string out;
  out.reserve(256);
  AppendJson(out, v, escape_html);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Read

template <class T>
void Read(const boost::json::value& j, T& v);

namespace detail {

template <class I>
void ReadInteger(const boost::json::value& j, I& v) {
  if (j.is_int64()) {
    int64_t x = j.get_int64();
    if constexpr (std::is_signed_v<I>) {
      if (x >= static_cast<int64_t>(std::numeric_limits<I>::min()) &&
          x <= static_cast<int64_t>(std::numeric_limits<I>::max())) {
        v = static_cast<I>(x);
        return;
      }
    } else {
      if (x >= 0 && static_cast<uint64_t>(x) <= std::numeric_limits<I>::max()) {
        v = static_cast<I>(x);
        return;
      }
    }
    throw DecodeError("integer out of range: " + std::to_string(x));
  }
  if (j.is_uint64()) {
    uint64_t x = j.get_uint64();
    if (x <= static_cast<uint64_t>(std::numeric_limits<I>::max())) {
      v = static_cast<I>(x);
      return;
    }
    throw DecodeError("integer out of range: " + std::to_string(x));
  }
  if (j.is_double()) {
    double d = j.get_double();
    // 1e3 or 2.0 are integers written as floating numbers; 1.5 is not.
    if (std::isfinite(d) && std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<I>::min()) &&
        d < static_cast<double>(std::numeric_limits<I>::max())) {
      v = static_cast<I>(d);
      return;
    }
    throw DecodeError("invalid integer value");
  }
  if (j.is_string()) {
    const auto& s = j.get_string();
    if (auto x = ParseInt<I>(std::string_view(s.data(), s.size()))) {
      v = *x;
      return;
    }
    throw DecodeError("invalid integer value: " + QuoteInput(std::string_view(s.data(), s.size())));
  }
  ThrowType("integer", j);
}

template <class E>
void ReadEnum(const boost::json::value& j, E& v) {
  using U = std::underlying_type_t<E>;
  if (j.is_string() && boost::describe::has_describe_enumerators<E>::value) {
    const auto& s = j.get_string();
    bool found = false;
    if constexpr (boost::describe::has_describe_enumerators<E>::value) {
      boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto D) {
        if (!found && s == D.name) {
          v = D.value;
          found = true;
        }
      });
    }
    if (!found) throw DecodeError("invalid enum value: " + QuoteInput(std::string_view(s.data(), s.size())));
    return;
  }
  U u{};
  ReadInteger(j, u);
  v = static_cast<E>(u);
}

template <class O>
void ReadOneOf(const boost::json::object& o, std::string_view group, O& one) {
  const auto& names = AltNames<O>();
  std::size_t i = 0;
  boost::mp11::mp_for_each<boost::mp11::mp_pop_front<typename O::Variant>>([&](auto a) {
    using A = decltype(a);
    const auto& [snake, camel] = names[i++];
    const boost::json::value* j = Lookup(o, snake, camel);
    if (!j || j->is_null()) return;
    if (one.has_value())
      throw DecodeError("oneof " + std::string(group) + " has more than one member set: " +
                        std::string(one.which()) + ", " + std::string(snake));
    try {
      Read(*j, one.variant().template emplace<A>().value);
    } catch (const DecodeError& e) {
      RethrowInField(snake, e);
    }
  });
}

template <class T>
void ReadMessage(const boost::json::value& j, T& v) {
  if (!j.is_object()) ThrowType("object", j);
  const auto& o = j.get_object();
  const auto& names = FieldNames<T>();
  std::size_t i = 0;
  boost::mp11::mp_for_each<Members<T>>([&](auto D) {
    const auto& [snake, camel] = names[i++];
    using M = std::remove_cvref_t<decltype(v.*D.pointer)>;
    if constexpr (IsOneOf<M>::value) {
      ReadOneOf(o, snake, v.*D.pointer);
    } else {
      const boost::json::value* f = Lookup(o, snake, camel);
      if (!f || f->is_null()) return;
      try {
        Read(*f, v.*D.pointer);
      } catch (const DecodeError& e) {
        RethrowInField(snake, e);
      }
    }
  });
}

template <class K>
K ParseMapKey(std::string_view s) {
  if constexpr (std::is_same_v<K, std::string>) {
    return std::string(s);
  } else if constexpr (Integer<K>) {
    if (auto k = ParseInt<K>(s)) return *k;
    throw DecodeError("invalid map key: " + QuoteInput(s));
  } else {
    static_assert(sizeof(K) == 0, "map keys must be texts or integers");
  }
}

}  // namespace detail

template <class T>
void Read(const boost::json::value& j, T& v) {
  using namespace detail;
  if constexpr (HasCodec<T>) {
    Codec<T>::Read(j, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_bool()) ThrowType("boolean", j);
    v = j.get_bool();
  } else if constexpr (Integer<T>) {
    ReadInteger(j, v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (j.is_number()) {
      v = static_cast<T>(j.to_number<double>());
    } else if (j.is_string()) {
      auto d = ParseDouble(std::string_view(j.get_string().data(), j.get_string().size()));
      if (!d) throw DecodeError("invalid number value");
      v = static_cast<T>(*d);
    } else {
      ThrowType("number", j);
    }
  } else if constexpr (std::is_enum_v<T>) {
    ReadEnum(j, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) ThrowType("string", j);
    v.assign(j.get_string().data(), j.get_string().size());
  } else if constexpr (std::is_same_v<T, Id>) {
    int64_t x = 0;
    if (j.is_string() || j.is_int64() || j.is_uint64()) {
      ReadInteger(j, x);
    } else {
      ThrowType("identifier", j);
    }
    v = x;
  } else if constexpr (std::is_same_v<T, Raw>) {
    v.json = boost::json::serialize(j);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    if (!j.is_string()) ThrowType("base64 string", j);
    auto d = Base64Decode(std::string_view(j.get_string().data(), j.get_string().size()));
    if (!d) throw DecodeError("invalid base64 value");
    v.data = std::move(*d);
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      v.reset();
    } else {
      if (!v) v.emplace();
      Read(j, *v);
    }
  } else if constexpr (IsList<T>::value) {
    if (j.is_null()) return;
    if (!j.is_array()) ThrowType("array", j);
    const auto& a = j.get_array();
    auto& items = [&]() -> auto& {
      if constexpr (std::is_same_v<T, std::vector<typename T::value_type>>)
        return v;
      else
        return v.items();
    }();
    items.clear();
    items.reserve(a.size());
    for (const auto& e : a) {
      if (e.is_null()) throw DecodeError("null in a list");
      Read(e, items.emplace_back());
    }
  } else if constexpr (IsMap<T>::value) {
    if (j.is_null()) return;
    if (!j.is_object()) ThrowType("object", j);
    v.clear();
    for (const auto& kv : j.get_object()) {
      auto key = ParseMapKey<typename T::key_type>(std::string_view(kv.key().data(), kv.key().size()));
      Read(kv.value(), v[std::move(key)]);
    }
  } else if constexpr (Described<T>) {
    ReadMessage(j, v);
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON form: describe it or specialise jsonx::Codec");
  }
}

// Decodes JSON text into v (members absent from the text keep their values).
template <class T>
void FromJson(std::string_view text, T& v) {
  Read(Parse(text), v);
}
template <class T>
T FromJson(std::string_view text) {
  T v{};
  FromJson(text, v);
  return v;
}

}  // namespace qv::jsonx
