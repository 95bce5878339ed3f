/*
 * Adapts a SystemBase to the UserSystemPort interface, through which account code sends mail,
 * checks codes and reads settings. One SystemBase is made from the factory at construction and
 * kept for the life of the port. Code checks bypass it and go straight to the free function
 * CodeCheck.
 */
#include "internal/biz/aggr/system_user_port.h"

#include "internal/biz/aggr/email.h"

namespace qv::aggr {

namespace {

class SystemUserPort final : public UserSystemPort {
 public:
  explicit SystemUserPort(SystemFactory& f) : system_(f.NewSystemBase()) {}

  void EmailSend(const Context& ctx, std::string_view address, int32_t category) override {
    system_->EmailSend(ctx, cmd::EmailDebugCmd{.EmailAddr = std::string(address), .Category = category});
  }

  // The aggr:: prefix is needed: a plain CodeCheck here would find this member and call itself
  // without end.
  void CodeCheck(std::string_view address, std::string_view code) override { aggr::CodeCheck(address, code); }

  void ClearWhiteList(const Context& ctx) override {
    system_->Update(ctx, std::string(entity::kKeyWhiteList), R"({"ips":""})");
  }

  std::optional<entity::PortProtocol> GetPortProtocol(const Context& ctx) override {
    auto rec = system_->Get(ctx, 0, std::string(entity::kKeyPortProtocol));
    if (!rec) return std::nullopt;
    return rec->PortProtocol;
  }

 private:
  std::unique_ptr<SystemBase> system_;
};

}  // namespace

std::unique_ptr<UserSystemPort> NewSystemUserPort(SystemFactory& factory) {
  return std::make_unique<SystemUserPort>(factory);
}

}  // namespace qv::aggr
