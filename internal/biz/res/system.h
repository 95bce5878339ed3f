#pragma once
// Results of the settings use case.

namespace qv::res {

// Which parts of the platform are set up.
struct ConfigItem {
  bool region = false;
  bool node = false;
  bool assigned_domain = false;
  bool currency = false;
  bool plan = false;
  bool recharge = false;
  bool ns_srv = false;
};

}  // namespace qv::res
