#pragma once
// What the benchmarks share: every figure against a reference is a speed ratio (higher is better,
// 1.00 = as fast as the reference), taken from medians of rounds that alternate between the two
// sides in the same run; the raw SQLite references prepare each statement once, as a minimal
// program keeps its statements.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qv::bench {

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// "what: ours X, reference Y, speed ratio R (higher is better...)" from two times of one unit of
// work (any unit, the same for both), or from two rates when `rates` is set.
inline void PrintRatio(const char* what, double ours, double reference, const char* unit, bool rates = false,
                       double target = 0) {
  if (ours <= 0 && reference <= 0) return;  // neither side ran (a --benchmark_filter)
  if (ours <= 0 || reference <= 0) {
    std::printf("%s: no figure (ours %g, reference %g)\n", what, ours, reference);
    return;
  }
  const double ratio = rates ? ours / reference : reference / ours;
  const int digits = std::max(ours, reference) < 100 ? 2 : 0;
  std::printf("%s: ours %.*f %s, reference %.*f %s, speed ratio %.2f", what, digits, ours, unit, digits, reference, unit,
              ratio);
  if (target > 0) std::printf(" (target >= %.2f)", target);
  std::printf("\n");
}

// The raw SQLite C API as a minimal program uses it: statements prepared on first use and kept
// (reset between uses) until the connection closes.
class RawSqlite {
 public:
  using Arg = std::variant<int64_t, std::string>;

  explicit RawSqlite(const std::string& path, const char* pragmas = "PRAGMA busy_timeout = 5000; PRAGMA journal_mode = WAL;") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) std::fprintf(stderr, "raw: open %s failed\n", path.c_str());
    Exec(pragmas);
  }
  ~RawSqlite() {
    for (auto& [sql, st] : stmts_) sqlite3_finalize(st);
    sqlite3_close(db_);
  }
  RawSqlite(const RawSqlite&) = delete;
  RawSqlite& operator=(const RawSqlite&) = delete;

  sqlite3* db() const { return db_; }

  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::fprintf(stderr, "raw: %s: %s\n", sql, err ? err : "");
      sqlite3_free(err);
    }
  }

  // The statement of `sql`, reset and bound to `args`, ready to step.
  sqlite3_stmt* Bind(const char* sql, std::initializer_list<Arg> args) {
    sqlite3_stmt*& st = stmts_[sql];
    if (!st && sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK)
      std::fprintf(stderr, "raw: prepare %s: %s\n", sql, sqlite3_errmsg(db_));
    sqlite3_reset(st);
    int i = 1;
    for (const auto& a : args) {
      if (const auto* v = std::get_if<int64_t>(&a)) sqlite3_bind_int64(st, i++, *v);
      else sqlite3_bind_text(st, i++, std::get<std::string>(a).c_str(), -1, SQLITE_TRANSIENT);
    }
    return st;
  }

  // Runs the statement; the first column of its first row (0 if none).
  int64_t Step(const char* sql, std::initializer_list<Arg> args) {
    sqlite3_stmt* st = Bind(sql, args);
    int64_t out = 0;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
    else if (rc != SQLITE_DONE) std::fprintf(stderr, "raw: %s: %s\n", sql, sqlite3_errmsg(db_));
    sqlite3_reset(st);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> stmts_;  // by the SQL literal's address
};

// Google Benchmark's console report plus the median time (ns) of each benchmark, by its name
// without the repetition suffixes ("BM_Name" or "BM_Name/arg"). Only the medians are shown (no
// mean or deviation rows), in colour on a terminal only.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      shown.push_back(r);
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      ns_[name] = r.GetAdjustedRealTime() * Scale(r.time_unit);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  double Ns(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? 0 : it->second;
  }
  const std::map<std::string, double>& All() const { return ns_; }

 private:
  static double Scale(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
  std::map<std::string, double> ns_;
};

// Runs the registered benchmarks with five repetitions each, interleaved at random among all of
// them (so that load from other work falls on both sides alike), reporting medians; flags given on
// the command line come later and win.
inline void RunInterleaved(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  std::vector<char*> args(argv, argv + argc);
  static char reps[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  args.insert(args.begin() + 1, {reps, interleave, aggregates});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace qv::bench
