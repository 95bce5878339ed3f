#include "support/node_model.h"

#include <fmt/format.h>

namespace qv::support {

namespace json = boost::json;

namespace {

std::string IdText(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

const json::object* DataOf(const json::object& m) {
  const auto* d = m.if_contains("data");
  return d && d->is_object() ? &d->as_object() : nullptr;
}

// The document a message carries: "data.data" ({} when absent).
json::object DocOf(const json::object& m) {
  const auto* d = DataOf(m);
  if (!d) return {};
  const auto* inner = d->if_contains("data");
  return inner && inner->is_object() ? inner->as_object() : json::object{};
}

std::string Brief(const std::string& s) { return s.size() > 200 ? s.substr(0, 200) + "..." : s; }

}  // namespace

std::string InstructOf(const json::object& m) {
  const auto* i = m.if_contains("instruct");
  return i && i->is_string() ? std::string(i->as_string()) : "";
}

std::string SiteOf(const json::object& m) {
  const auto* d = DataOf(m);
  if (!d) return "";
  if (const auto* id = d->if_contains("id")) return IdText(*id);
  const auto* inner = d->if_contains("data");
  if (inner && inner->is_object())
    if (const auto* id = inner->as_object().if_contains("id")) return IdText(*id);
  return "";
}

int64_t VersionOf(const json::object& m) {
  const auto* d = DataOf(m);
  if (!d) return -1;
  const json::value* v = d->if_contains("version");
  if (!v) {
    const auto* inner = d->if_contains("data");
    if (inner && inner->is_object()) v = inner->as_object().if_contains("version");
  }
  return v && v->is_number() ? v->to_number<int64_t>() : -1;
}

const HeldSite* NodeModel::Find(const std::string& id) const {
  auto it = sites_.find(id);
  return it == sites_.end() ? nullptr : &it->second;
}

void NodeModel::Apply(const json::object& m) {
  const std::string instruct = InstructOf(m);
  const std::string id = SiteOf(m);
  if (id.empty()) return;
  const int64_t version = VersionOf(m);
  if (version >= 0) {
    const std::string content = instruct + " " + json::serialize(DocOf(m));
    auto [at, fresh] = sent_.emplace(std::pair{id, version}, content);
    if (!fresh && at->second != content)
      faults_.push_back(fmt::format("site {} version {} sent as {} and as {}", id, version, Brief(at->second),
                                    Brief(content)));
    auto last = last_version_.find(id);
    if (last != last_version_.end() && version < last->second)
      faults_.push_back(fmt::format("site {}: {} carries version {} after version {}", id, instruct, version,
                                    last->second));
    if (last == last_version_.end() || version > last->second) last_version_[id] = version;
  }

  if (instruct == "AddSite" || instruct == "UpdateSite") {
    HeldSite& s = sites_[id];
    s.doc = DocOf(m);
    s.version = version;
    if (instruct == "AddSite") s.down = false;
  } else if (instruct == "PatchSite") {
    HeldSite& s = sites_[id];
    for (const auto& [k, v] : DocOf(m)) s.doc[k] = v;
    s.version = version;
  } else if (instruct == "RemoveSite") {
    sites_.erase(id);
  } else if (instruct == "Suspend" || instruct == "Recover") {
    if (auto it = sites_.find(id); it != sites_.end()) it->second.down = instruct == "Suspend";
  }
}

}  // namespace qv::support
