#include "internal/module/module.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace qv::module {

namespace {

// The chain from `from` back to `target` through the needs, if there is one.
bool CycleFrom(const std::map<std::string, const Entry*>& by_name, const std::string& from, const std::string& target,
               std::vector<std::string>& path, std::set<std::string>& seen) {
  path.push_back(from);
  auto it = by_name.find(from);
  if (it != by_name.end()) {
    for (const auto& n : it->second->needs) {
      if (n == target) {
        path.push_back(n);
        return true;
      }
      if (seen.insert(n).second && CycleFrom(by_name, n, target, path, seen)) return true;
    }
  }
  path.pop_back();
  return false;
}

std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " -> ") + s;
  return out;
}

}  // namespace

void CheckOrder(const std::vector<Entry>& list) {
  std::map<std::string, const Entry*> by_name;
  for (const auto& e : list)
    if (!by_name.emplace(e.name, &e).second) throw std::runtime_error("module listed twice: " + e.name);
  std::set<std::string> before;
  for (const auto& e : list) {
    for (const auto& n : e.needs) {
      if (!by_name.count(n)) throw std::runtime_error("module " + e.name + " needs " + n + ", which no module is");
      if (before.count(n)) continue;
      std::vector<std::string> path{e.name};
      std::set<std::string> seen;
      if (n == e.name || CycleFrom(by_name, n, e.name, path, seen)) {
        if (n == e.name) path.push_back(n);
        throw std::runtime_error("module cycle: " + Join(path));
      }
      throw std::runtime_error("module " + e.name + " needs " + n + ", which is built after it");
    }
    before.insert(e.name);
  }
}

Module& Builder::Find(std::string_view name) const {
  if (std::find(needs_.begin(), needs_.end(), name) == needs_.end())
    throw std::logic_error("module " + std::string(name_) + " takes " + std::string(name) + " without declaring it");
  Module* m = built_.Find(name);
  if (!m) throw std::logic_error("module " + std::string(name) + " is not built");
  return *m;
}

void Builder::BadType(std::string_view name, const char* type) const {
  throw std::logic_error("module " + std::string(name) + " is not a " + type);
}

Modules::Modules(const std::vector<Entry>& list, Base base, Registry& registry, const std::vector<std::string>& only)
    : base_(std::move(base)) {
  CheckOrder(list);
  std::set<std::string> wanted(only.begin(), only.end());
  // Walking back, a wanted module makes its needs wanted (they all come before it).
  if (!only.empty())
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (wanted.count(it->name)) wanted.insert(it->needs.begin(), it->needs.end());
  try {
    for (const auto& e : list) {
      if (!only.empty() && !wanted.count(e.name)) continue;
      Builder b(base_, registry, *this, e.name, e.needs);
      built_.emplace_back(e.name, e.build(b));
    }
  } catch (...) {
    Stop();
    while (!built_.empty()) built_.pop_back();
    throw;
  }
}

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
