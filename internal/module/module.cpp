/*
 * Checks the module list, builds the modules in order and takes them down in reverse. CheckOrder
 * validates the whole graph before the first constructor runs. During the build each module looks
 * up its needs among those already in built_, so the list order is what makes Need work.
 */
#include "internal/module/module.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace qv::module {

namespace {

// {"a", "b", "a"} becomes "a -> b -> a".
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " -> ") + s;
  return out;
}

// Depth-first from `name`; throws naming the chain when a need leads back into `path`.
void WalkNeeds(const std::map<std::string, const Entry*>& by_name, const std::string& name,
               std::vector<std::string>& path, std::set<std::string>& done) {
  // A name in done has had its whole subtree walked without a cycle, so shared needs are walked
  // once.
  if (done.count(name)) return;
  if (auto on = std::find(path.begin(), path.end(), name); on != path.end()) {
    // Drops the lead-in: with path x, a, b and a need for a, the chain reads a -> b -> a, without
    // x.
    std::vector<std::string> cycle(on, path.end());
    cycle.push_back(name);
    throw std::runtime_error("module cycle: " + Join(cycle));
  }
  path.push_back(name);
  // at() cannot throw here, because CheckOrder has already verified that every need is in the map.
  for (const auto& n : by_name.at(name)->needs) WalkNeeds(by_name, n, path, done);
  path.pop_back();
  done.insert(name);
}

}  // namespace

void CheckOrder(const std::vector<Entry>& list) {
  std::map<std::string, const Entry*> by_name;
  for (const auto& e : list)
    if (!by_name.emplace(e.name, &e).second) throw std::runtime_error("module listed twice: " + e.name);
  for (const auto& e : list)
    for (const auto& n : e.needs)
      if (!by_name.count(n)) throw std::runtime_error("module " + e.name + " needs " + n + ", which no module is");
  // The whole graph, so that a cycle among later modules is named as one even when an earlier
  // module reaches it.
  std::set<std::string> done;
  for (const auto& e : list) {
    std::vector<std::string> path;
    WalkNeeds(by_name, e.name, path, done);
  }
  // A name is added only after its own needs are checked, so before holds exactly the modules
  // listed earlier.
  std::set<std::string> before;
  for (const auto& e : list) {
    for (const auto& n : e.needs)
      if (!before.count(n)) throw std::runtime_error("module " + e.name + " needs " + n + ", which is built after it");
    before.insert(e.name);
  }
}

Module& BuildContext::Find(std::string_view need) const {
  Module* m = built_.Find(need);
  if (!m) throw std::logic_error("module " + std::string(name_) + " needs " + std::string(need) + ", which is not built");
  return *m;
}

Modules::Modules(const std::vector<Entry>& list, Base base, Registry& registry, const std::vector<std::string>& only)
    : base_(std::move(base)) {
  CheckOrder(list);
  // For only = {"catalogue"} the backward walk adds edge, then accounts, dns and site_store when
  // it reaches edge. One pass is enough because needs stand earlier in the list.
  std::set<std::string> wanted(only.begin(), only.end());
  for (const auto& name : only)
    if (std::none_of(list.begin(), list.end(), [&](const Entry& e) { return e.name == name; }))
      throw std::logic_error("no module " + name);
  // Walking back, a wanted module makes its needs wanted (they all come before it).
  if (!only.empty())
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (wanted.count(it->name)) wanted.insert(it->needs.begin(), it->needs.end());
  try {
    for (const auto& e : list) {
      if (!only.empty() && !wanted.count(e.name)) continue;
      built_.emplace_back(e.name, e.build(base_, registry, *this));
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the modules built so far are
    // stopped and released here, last first.
    Stop();
    while (!built_.empty()) built_.pop_back();
    throw;
  }
}

// Popping from the back guarantees the reverse order, which the vector's own destruction does not
// promise. Stop() is not called here; the owner calls it beforehand.
Modules::~Modules() {
  while (!built_.empty()) built_.pop_back();
}

void Modules::Stop() {
  for (auto it = built_.rbegin(); it != built_.rend(); ++it) it->second->Stop();
}

Module* Modules::Find(std::string_view name) const {
  for (const auto& [n, m] : built_)
    if (n == name) return m.get();
  return nullptr;
}

}  // namespace qv::module
