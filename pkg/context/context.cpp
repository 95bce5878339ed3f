/*
 * Keeps a context as a chain of nodes, newest first, that handles share. With* and Detached put
 * one node in front and leave the old chain as it was, so a parent does not see what its child
 * added. Reads walk from the handle's node towards the root and take the nearest match. Cancel
 * flags are the one thing that changes after a node is built; they are atomic, so one thread may
 * cancel while others poll Done.
 */
#include "pkg/context/context.h"

#include <algorithm>
#include <vector>

#include "pkg/context/errors.h"
#include "pkg/errors/error.h"

namespace qv {

struct Context::Node {
  std::shared_ptr<const Node> parent;
  // One value per node (key empty for nodes that only change deadline/cancel).
  std::string key;
  std::any value;
  std::optional<TimePoint> deadline;
  std::shared_ptr<std::atomic<bool>> cancelled;  // own flag, or null
  // Stops lookups of values and of deadline/cancel flags above this node.
  bool detached = false;
  std::vector<std::string> hidden;
};

Context Context::Background() { return Context(std::make_shared<const Node>()); }

Context Context::WithDeadline(TimePoint deadline) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  auto cur = Deadline();
  // Keeping the earlier one here lets Deadline stop at the first it meets: 5 h under a parent with
  // 1 h left stays 1 h.
  n->deadline = cur ? std::min(*cur, deadline) : deadline;
  return Context(std::move(n));
}

Context Context::WithTimeout(std::chrono::milliseconds timeout) const { return WithDeadline(Clock::now() + timeout); }

Context Context::WithCancel() const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->cancelled = std::make_shared<std::atomic<bool>>(false);
  return Context(std::move(n));
}

Context Context::WithValue(std::string_view key, std::any value) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->key = std::string(key);
  n->value = std::move(value);
  return Context(std::move(n));
}

Context Context::Detached(std::initializer_list<std::string_view> drop) const {
  auto n = std::make_shared<Node>();
  n->parent = node_;
  n->detached = true;
  for (auto d : drop) n->hidden.emplace_back(d);
  return Context(std::move(n));
}

void Context::Cancel() const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    // The nearest flag is set, which may belong to an ancestor: handles below that WithCancel end
    // too, except those behind a Detached. With no flag in reach nothing happens.
    if (n->cancelled) {
      n->cancelled->store(true);
      return;
    }
    if (n->detached) return;
  }
}

std::optional<Context::TimePoint> Context::Deadline() const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->deadline) return n->deadline;  // a node's deadline already folds in its parents'
    if (n->detached) return std::nullopt;
  }
  return std::nullopt;
}

bool Context::Done() const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->detached) break;
    if (n->cancelled && n->cancelled->load()) return true;
  }
  auto d = Deadline();
  return d && Clock::now() >= *d;
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  // Cut towards zero: with 0.9 ms left this gives 0 while Done is still false.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*d - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

void Context::ThrowIfDone() const {
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    if (n->detached) break;
    // Tested before the deadline, so a context that is both cancelled and late reports the
    // cancellation.
    if (n->cancelled && n->cancelled->load()) throw PlainError(context::kContextCanceled);
  }
  auto d = Deadline();
  if (d && Clock::now() >= *d) throw PlainError(context::kContextDeadlineExceeded);
}

const std::any* Context::Find(std::string_view key) const {
  std::vector<std::string_view> hidden;
  for (const Node* n = node_.get(); n; n = n->parent.get()) {
    // The key is compared before this node's hidden list is added, so a value set after Detached
    // is found even under a dropped key. The detached mark itself does not stop this walk; values
    // that were not dropped stay visible.
    if (!n->key.empty() && n->key == key) {
      if (std::find(hidden.begin(), hidden.end(), key) != hidden.end()) return nullptr;
      return &n->value;
    }
    for (auto& h : n->hidden) hidden.push_back(h);
  }
  return nullptr;
}

}  // namespace qv
