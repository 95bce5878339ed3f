#pragma once
// A directed graph over port numbers that refuses every edge which would close a cycle, so that
// forwarding rules can never bounce a request between ports.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv::cmd {

class PortGraph {
 public:
  void AddVertex(int64_t port) { edges_.try_emplace(port); }
  // False (and nothing added) when `to` already reaches `from`.
  bool AddEdge(int64_t from, int64_t to) {
    AddVertex(from);
    AddVertex(to);
    if (from == to || Reaches(to, from)) return false;
    edges_[from].push_back(to);
    return true;
  }

 private:
  bool Reaches(int64_t start, int64_t target) const {
    std::vector<int64_t> stack{start};
    std::unordered_set<int64_t> seen{start};
    while (!stack.empty()) {
      int64_t v = stack.back();
      stack.pop_back();
      if (v == target) return true;
      auto it = edges_.find(v);
      if (it == edges_.end()) continue;
      for (int64_t next : it->second)
        if (seen.insert(next).second) stack.push_back(next);
    }
    return false;
  }

  std::unordered_map<int64_t, std::vector<int64_t>> edges_;
};

}  // namespace qv::cmd
