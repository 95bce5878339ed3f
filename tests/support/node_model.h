#pragma once
// What one edge node holds, replayed from the instructions its queue received, in order:
// "AddSite" and "UpdateSite" set a site's document, "PatchSite" replaces the parts it carries,
// "RemoveSite" drops the site, "Suspend" / "Recover" flag it; a document for a site not held (an
// "UpdateSite" after "RemoveSite") holds it again. Faults of the sequence itself are kept as they
// are met: a (site, version) carried by two different messages, and a version below one the node
// already had for that site (an identical message repeated is no fault).
//
//   support::NodeModel node;
//   for (const auto& m : messages) node.Apply(m);
//   EXPECT_TRUE(node.Faults().empty()) << node.Faults().front();
//   if (const auto* s = node.Find(id)) ... s->doc.at("err_page_config") ...
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/json.hpp>

namespace qv::support {

struct HeldSite {
  boost::json::object doc;  // the parts by name, and the identity members (id, domain, ...)
  int64_t version = 0;
  bool down = false;
};

class NodeModel {
 public:
  void Apply(const boost::json::object& message);

  const std::map<std::string, HeldSite>& Sites() const { return sites_; }
  const HeldSite* Find(const std::string& id) const;
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  std::map<std::string, HeldSite> sites_;
  std::map<std::pair<std::string, int64_t>, std::string> sent_;  // (site, version) -> message
  std::map<std::string, int64_t> last_version_;
  std::vector<std::string> faults_;
};

// The site an instruction is about ("data.id", or "data.data.id" for "AddSite"); "" when none.
std::string SiteOf(const boost::json::object& message);
// The version an instruction carries, -1 when it carries none.
int64_t VersionOf(const boost::json::object& message);
std::string InstructOf(const boost::json::object& message);

}  // namespace qv::support
