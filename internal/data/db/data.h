#pragma once
// The database handle: one connection pool over SQLite, PostgreSQL or MySQL/MariaDB, transactions
// carried in the Context, and a small typed mapping of persistent records (see schema.h).
//
//   data.ExecTx(ctx, [&](const Context& tx) {
//     auto db = data.DB(tx);
//     db.Insert(user);                                           // fills id (if 0), created/updated
//     auto u = db.First<pobj::User>(Where("f_name = ? AND f_role = ?", name, 1));
//     db.UpdateWhere<pobj::User>(Where("f_id = ?", id), {{"f_status", 2}});
//     auto page = db.List<pobj::User>(Where("f_role = ?", 2), PagingOf<pobj::User>(query));
//   });
//
// SQL text is only ever a literal of our code (`Sql` is consteval) or built from the columns of a
// Table; every value is bound. Database failures are logged (message and statement with its
// placeholders, never values) and thrown as ErrData() (ErrorData). A passed Context deadline throws
// PlainError("context deadline exceeded"): no statement starts after it, and the engine's own limits
// (SQLite's busy handler and interrupt, PostgreSQL's statement and lock timeouts, MariaDB's
// max_statement_time) end a running statement or lock wait when it passes.
//
// Waits on a server engine (a connection, a statement) and on SQLite's locks are declared with a
// qv::BlockingScope. Inside a qv::NonBlockingScope (an I/O thread) only a SQLite read outside a
// transaction runs, on that thread's own read-only connection, and stops at the scope's budget;
// anything else, or a read that runs out, throws qv::WouldBlock for the caller to run it again
// where it may block.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "internal/data/db/config.h"
#include "internal/data/db/schema.h"
#include "pkg/clock/clock.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace qv::data {

// What a statement that broke a unique index throws: ErrData() (ErrorData) to every catcher of
// Error, so that only a store that expects it answers its own "already exists".
class UniqueViolation : public Error {
 public:
  explicit UniqueViolation(const Error& e) : Error(e) {}
};

// Key of the open transaction in a Context. Background work started inside a transaction should
// take ctx.Detached({contextTxKey}).
inline constexpr std::string_view contextTxKey = "qv.data.contextTxKey";

// A bound value; monostate is SQL NULL.
using Value = std::variant<std::monostate, long long, double, std::string>;

// SQL text written in our code: only string literals convert (consteval), so request data cannot
// become SQL text. "?" marks a bound value.
class Sql {
 public:
  template <size_t N>
  consteval Sql(const char (&s)[N]) : text_(s, N - 1) {}  // NOLINT(google-explicit-constructor)
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
Value ToValue(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::monostate>) {
    return std::monostate{};
  } else if constexpr (std::is_same_v<U, bool>) {
    return static_cast<long long>(v ? 1 : 0);
  } else if constexpr (std::is_enum_v<U>) {
    return static_cast<long long>(v);
  } else if constexpr (std::is_integral_v<U>) {
    return static_cast<long long>(v);
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<double>(v);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return std::string(std::string_view(v));
  } else {
    static_assert(sizeof(U) == 0, "type cannot be bound as an SQL value");
  }
}
}  // namespace detail

// Marks a list value in a Cond's text: kListOpen, the number of values in decimal, kListClose. The
// statement runner binds it as "(?, ?, ...)" or, when long, through a temporary table filled in
// chunks, so that any length costs linear time on every engine.
inline constexpr char kListOpen = '\x01';
inline constexpr char kListClose = '\x02';

// A piece of SQL with its bound values: a condition ("f_name = ? AND f_role = ?") or, through Raw,
// a whole statement. A std::vector value stands for the parenthesised list of its values ("f_id IN
// ?"); an empty one becomes "(NULL)", which matches nothing.
class Cond {
 public:
  Cond() = default;
  template <class... V>
  explicit Cond(Sql text, const V&... values) {
    std::vector<std::vector<Value>> args;
    args.reserve(sizeof...(V));
    (args.push_back(Expand(values)), ...);
    Build(text.text(), args, (detail::IsVector<V>::value || ...) ? Lists<V...>() : std::vector<bool>{});
  }
  // AND of both (either may be empty).
  Cond& And(const Cond& other);
  bool empty() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  const std::vector<Value>& values() const { return values_; }

  // Built by the mapping from checked identifiers.
  static Cond FromTrusted(std::string text, std::vector<Value> values);

 private:
  template <class V>
  static std::vector<Value> Expand(const V& v) {
    if constexpr (detail::IsVector<V>::value) {
      std::vector<Value> out;
      out.reserve(v.size());
      for (const auto& e : v) out.push_back(detail::ToValue(e));
      return out;
    } else {
      return {detail::ToValue(v)};
    }
  }
  template <class... V>
  static std::vector<bool> Lists() {
    return {detail::IsVector<V>::value...};
  }
  void Build(std::string_view text, const std::vector<std::vector<Value>>& args, const std::vector<bool>& lists);

  std::string text_;
  std::vector<Value> values_;
};

template <class... V>
Cond Where(Sql text, const V&... values) {
  return Cond(text, values...);
}
// A whole statement for Db::Exec / Db::Select.
template <class... V>
Cond Raw(Sql text, const V&... values) {
  return Cond(text, values...);
}

// "f_name LIKE ? ESCAPE '!'" with keyword's wildcards escaped; column must be one of R's.
Cond ContainsText(const Table& table, std::string_view column, std::string_view keyword);

// One column assignment of an update: a value, or an expression over literal SQL
// ({"f_balance", Raw("f_balance + ?", cents)}). The column must belong to the record's table.
struct Assign {
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Cond>)
  Assign(std::string_view col, const T& v) : column(col), value(detail::ToValue(v)) {}
  Assign(std::string_view col, Cond e) : column(col), expr(std::move(e)), is_expr(true) {}
  std::string column;
  Value value;
  Cond expr;
  bool is_expr = false;
};

// Checked paging (see paging.h for the builders from request values).
struct Paging {
  int64_t offset = 0;
  int64_t limit = 0;                // 0: every row
  std::vector<std::string> sort;    // column names of the record ("f_...")
  std::string order = "desc";       // "asc" or "desc", applied to every sort column
};

template <class R>
struct Page {
  std::vector<R> list;
  int64_t total = 0;
};

namespace detail {

enum class Kind { Int, Double, Text };

// One fetched row: column i is in ints[i], dbls[i] or texts[i] according to its kind.
struct RowBuffer {
  std::vector<long long> ints;
  std::vector<double> dbls;
  std::vector<std::string> texts;
  std::vector<bool> null;
};
using RowSink = std::function<void(const RowBuffer&)>;

template <class T>
constexpr Kind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_floating_point_v<U>) return Kind::Double;
  else if constexpr (std::is_same_v<U, std::string>) return Kind::Text;
  else {
    static_assert(std::is_integral_v<U> || std::is_enum_v<U>, "unsupported member type of a record");
    return Kind::Int;
  }
}

template <class T>
void Assign(T& dst, const RowBuffer& b, size_t i) {
  using U = std::remove_cvref_t<T>;
  if (b.null[i]) {
    dst = U{};
    return;
  }
  if constexpr (std::is_floating_point_v<U>) dst = static_cast<U>(b.dbls[i]);
  else if constexpr (std::is_same_v<U, std::string>) dst = b.texts[i];
  else if constexpr (std::is_same_v<U, bool>) dst = b.ints[i] != 0;
  else dst = static_cast<U>(b.ints[i]);
}

template <class R>
using Members = boost::describe::describe_members<R, boost::describe::mod_public>;

template <class R, class F>
void ForEachMember(R& r, F&& f) {
  size_t i = 0;
  boost::mp11::mp_for_each<Members<R>>([&](auto D) { f(i++, r.*D.pointer); });
}

// Positions of the columns the mapping fills itself; -1 when absent.
struct RecordInfo {
  const Table* table = nullptr;
  std::vector<Kind> kinds;
  int id = -1, created = -1, updated = -1, deleted = -1;
};
// Checks that the members' column names are the Table's columns in order; throws std::logic_error.
RecordInfo MakeRecordInfo(const Table& table, const std::vector<std::string>& member_names, std::vector<Kind> kinds);

template <class R>
const RecordInfo& InfoOf() {
  static const RecordInfo info = [] {
    std::vector<std::string> names;
    std::vector<Kind> kinds;
    boost::mp11::mp_for_each<Members<R>>([&](auto D) {
      names.emplace_back(D.name);
      kinds.push_back(KindOf<decltype(std::declval<R&>().*D.pointer)>());
    });
    return MakeRecordInfo(R::Table(), names, std::move(kinds));
  }();
  return info;
}

template <class R>
std::vector<Value> ValuesOf(const R& r) {
  std::vector<Value> out;
  ForEachMember(const_cast<R&>(r), [&](size_t, const auto& m) { out.push_back(ToValue(m)); });
  return out;
}

template <class R>
RowSink SinkInto(std::vector<R>& out) {
  return [&out](const RowBuffer& b) {
    R& r = out.emplace_back();
    ForEachMember(r, [&](size_t i, auto& m) { Assign(m, b, i); });
  };
}

template <class T>
struct TupleReader;
template <class... T>
struct TupleReader<std::tuple<T...>> {
  static std::vector<Kind> Kinds() { return {KindOf<T>()...}; }
  static std::tuple<T...> Read(const RowBuffer& b) {
    std::tuple<T...> t;
    size_t i = 0;
    std::apply([&](auto&... e) { (Assign(e, b, i++), ...); }, t);
    return t;
  }
};

}  // namespace detail

struct TxState;
struct DataImpl;

// A statement handle for one Context: the Context's transaction or, statement by statement, a
// pooled connection. Cheap to copy; valid while its Data lives.
class Db {
 public:
  // Soft-deleted rows become visible and Delete removes rows for good.
  Db Unscoped() const {
    Db d = *this;
    d.unscoped_ = true;
    return d;
  }
  Dialect dialect() const;
  bool in_transaction() const { return tx_ != nullptr; }

  // Inserts every column; fills a zero id from the id generator, created/updated with now and
  // the deletion time with 0.
  template <class R>
  void Insert(R& rec) {
    const auto& info = detail::InfoOf<R>();
    Prepare(info, rec, true);
    InsertRow(info, detail::ValuesOf(rec));
  }
  // Writes every column but the id and the creation time of the live row with rec's id; fills
  // the update time. Returns the rows changed.
  template <class R>
  int64_t Update(R& rec) {
    const auto& info = detail::InfoOf<R>();
    Prepare(info, rec, false);
    return UpdateRow(info, detail::ValuesOf(rec), {});
  }
  // The same for the named columns only ("f_name" or "name"); the update time is always written.
  template <class R>
  int64_t Update(R& rec, const std::vector<std::string>& columns) {
    const auto& info = detail::InfoOf<R>();
    Prepare(info, rec, false);
    return UpdateRow(info, detail::ValuesOf(rec), columns);
  }
  // UPDATE ... SET assignments (+ update time) WHERE where [AND f_deleted_at = 0].
  template <class R>
  int64_t UpdateWhere(const Cond& where, const std::vector<Assign>& set) {
    return UpdateSet(detail::InfoOf<R>(), where, set);
  }
  template <class R>
  std::optional<R> Get(int64_t id) {
    return First<R>(Cond::FromTrusted(IdColumn(detail::InfoOf<R>()) + " = ?", {Value(static_cast<long long>(id))}));
  }
  // The first matching row by id, or by the paging's sort when one is given.
  template <class R>
  std::optional<R> First(const Cond& where = {}, Paging order = {}) {
    order.offset = 0;
    order.limit = 1;
    auto rows = Find<R>(where, order);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
  }
  // Matching rows in the paging's window and order. `select` names the columns to read ("f_x" or
  // "x"); the others stay zero.
  template <class R>
  std::vector<R> Find(const Cond& where = {}, const Paging& paging = {}, const std::vector<std::string>& select = {}) {
    std::vector<R> out;
    SelectRows(detail::InfoOf<R>(), where, paging, select, detail::SinkInto(out));
    return out;
  }
  // The page and the total count of matching rows before paging.
  template <class R>
  Page<R> List(const Cond& where, const Paging& paging, const std::vector<std::string>& select = {}) {
    Page<R> p;
    p.total = Count<R>(where);
    if (p.total > 0) p.list = Find<R>(where, paging, select);
    return p;
  }
  template <class R>
  int64_t Count(const Cond& where = {}) {
    return CountRows(detail::InfoOf<R>(), where);
  }
  // Soft delete (deletion time = now) of the matching live rows; unscoped or on a table without
  // soft deletion the rows are removed.
  template <class R>
  int64_t Delete(const Cond& where) {
    return DeleteRows(detail::InfoOf<R>(), where);
  }
  template <class R>
  int64_t DeleteById(int64_t id) {
    return Delete<R>(Cond::FromTrusted(IdColumn(detail::InfoOf<R>()) + " = ?", {Value(static_cast<long long>(id))}));
  }

  // A statement of our own text; returns the rows changed.
  int64_t Exec(const Cond& stmt);
  // A query of our own text, each row read into a tuple (integers, double, std::string).
  template <class... T>
  std::vector<std::tuple<T...>> Select(const Cond& stmt) {
    using Reader = detail::TupleReader<std::tuple<T...>>;
    std::vector<std::tuple<T...>> out;
    Run(stmt.text(), stmt.values(), Reader::Kinds(), [&](const detail::RowBuffer& b) { out.push_back(Reader::Read(b)); });
    return out;
  }

 private:
  friend class Data;
  Db(DataImpl* d, Context ctx, std::shared_ptr<TxState> tx) : d_(d), ctx_(std::move(ctx)), tx_(std::move(tx)) {}

  template <class R>
  void Prepare(const detail::RecordInfo& info, R& rec, bool insert) {
    int64_t now = NowUnix();
    detail::ForEachMember(rec, [&](size_t i, auto& m) {
      using M = std::remove_cvref_t<decltype(m)>;
      if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        int idx = static_cast<int>(i);
        if (insert && idx == info.id && m == 0) m = static_cast<M>(NextId());
        if (insert && idx == info.created && m == 0) m = static_cast<M>(now);
        if (idx == info.updated) m = static_cast<M>(now);
        if (insert && idx == info.deleted) m = 0;
      }
    });
  }
  static std::string IdColumn(const detail::RecordInfo& info);
  int64_t NowUnix() const;
  int64_t NextId() const;
  void InsertRow(const detail::RecordInfo& info, const std::vector<Value>& values);
  int64_t UpdateRow(const detail::RecordInfo& info, const std::vector<Value>& values, const std::vector<std::string>& columns);
  int64_t UpdateSet(const detail::RecordInfo& info, const Cond& where, const std::vector<Assign>& set);
  void SelectRows(const detail::RecordInfo& info, const Cond& where, const Paging& paging,
                  const std::vector<std::string>& select, const detail::RowSink& sink);
  int64_t CountRows(const detail::RecordInfo& info, const Cond& where);
  int64_t DeleteRows(const detail::RecordInfo& info, const Cond& where);
  // Runs one statement ("?" placeholders); returns the rows changed.
  int64_t Run(std::string_view sql, const std::vector<Value>& values, const std::vector<detail::Kind>& kinds,
              const detail::RowSink& sink);

  DataImpl* d_;
  Context ctx_;
  std::shared_ptr<TxState> tx_;
  bool unscoped_ = false;
};

// What factories and aggregates hold.
class TransactionRepo {
 public:
  virtual ~TransactionRepo() = default;
  // The Context's transaction, else the pool.
  virtual Db DB(const Context& ctx) = 0;
  // Joins the Context's transaction, or begins one (BEGIN IMMEDIATE on SQLite), runs fn with a
  // Context carrying it, commits when fn returns and rolls back and rethrows when it throws.
  virtual void ExecTx(const Context& ctx, const std::function<void(const Context&)>& fn) = 0;
  // Begins a transaction of its own (none may be open in the Context), runs fn with a Context
  // carrying it and always rolls it back: a check that needs the writes it then discards. Commit
  // hooks are dropped; a throw of fn is rethrown.
  virtual void CheckTx(const Context& ctx, const std::function<void(const Context&)>& fn) = 0;
  // Runs fn after the outermost commit of the Context's transaction (dropped on rollback), or at
  // once when no transaction is open. A throwing hook is logged; the others still run.
  virtual void OnCommit(const Context& ctx, std::function<void()> fn) = 0;
  // Runs fn(committed) once the outermost transaction of the Context has ended, after the commit
  // hooks; at once with true when no transaction is open.
  virtual void OnEnd(const Context& ctx, std::function<void(bool committed)> fn) {
    OnCommit(ctx, [fn] { fn(true); });
  }
  // Work that must see the whole transaction: fn runs inside it just before its outermost commit,
  // once per key, with every item added under that key (repeats dropped); a throw rolls the
  // transaction back. With no transaction open it runs at once with this item.
  using PreCommitFn = std::function<void(const Context&, const std::vector<int64_t>&)>;
  virtual void BeforeCommit(const Context& ctx, std::string_view key, int64_t item, PreCommitFn fn) {
    fn(ctx, {item});
  }
};

class Data : public TransactionRepo {
 public:
  // Opens the pool and checks one connection. Throws std::runtime_error with the cause
  // ("暂不支持该类型数据库" for an unknown type).
  static std::unique_ptr<Data> Open(const DBConfig& cfg);
  ~Data() override;

  Db DB(const Context& ctx) override;
  void ExecTx(const Context& ctx, const std::function<void(const Context&)>& fn) override;
  void CheckTx(const Context& ctx, const std::function<void(const Context&)>& fn) override;
  void OnCommit(const Context& ctx, std::function<void()> fn) override;
  void OnEnd(const Context& ctx, std::function<void(bool committed)> fn) override;
  void BeforeCommit(const Context& ctx, std::string_view key, int64_t item, PreCommitFn fn) override;

  Dialect dialect() const;
  // Fills zero ids on insert (the snowflake generator in the service).
  void SetIdGenerator(std::function<int64_t()> next_id);
  // "Now" of the created/updated/deleted times.
  void SetClock(const Clock* clock);

  struct PoolStats {
    int open = 0;
    int idle = 0;
  };
  PoolStats Stats() const;

 private:
  explicit Data(std::unique_ptr<DataImpl> impl);
  void RunTx(const Context& ctx, const std::function<void(const Context&)>& fn, bool commit);
  std::unique_ptr<DataImpl> impl_;
};

// An engine's error text fit for the log: first line only, quoted values masked.
std::string ScrubEngineMessage(std::string_view msg);

}  // namespace qv::data
