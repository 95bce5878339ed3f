/*
 * Stores edge and origin certificates in one table, told apart by f_cert_type. Private keys are
 * sealed just before a write and opened after a read, so callers handle plain keys and the table
 * holds sealed ones. The two listings that name their columns leave out certificate text and key
 * and have nothing to open. Database calls run inside Guard, which turns foreign exceptions into
 * ErrorData, and take their handle from the Context so that they join its transaction.
 */
#include "internal/repo/site_cert_repo.h"

#include <stdexcept>

#include "common/encrypt/encrypt.h"
#include "internal/constant/errors.h"
#include "internal/repo/cert_metadata_repo.h"
#include "pkg/errors/error.h"

namespace qv::repo {

namespace {

using data::Where;

// {"a.com", "b.com"} gives "a.com,b.com"; an empty list gives an empty string. Nothing is escaped,
// so the items must not contain a comma themselves.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += items[i];
  }
  return out;
}

class siteCertRepo : public SiteCertRepo {
 public:
  // The length is checked on key_ because data_key has already been moved from. A wrong length
  // stops construction, before any row could be sealed with it.
  siteCertRepo(data::TransactionRepo& data, std::string data_key) : data_(data), key_(std::move(data_key)) {
    if (key_.size() != encrypt::kKeySize) throw std::invalid_argument("site certificates: the data key must be 32 bytes");
  }

  void CreateEdgeCertificate(const Context& ctx, const cmd::ApplyEdgeCertificateCmd& c) override {
    pobj::SiteCert row;
    row.SiteID = c.ID;
    // The type is fixed here rather than taken from the command, because the reads and updates of
    // edge rows select on it.
    row.CertType = entity::EdgeCertType;
    row.Source = c.Source;
    row.Status = c.Status;
    row.Domain = c.Domain;
    row.Certificate = c.Certificate;
    row.PrivateKey = SealPrivateKey(key_, c.PrivateKey);
    row.Brand = c.Brand;
    row.ExpireAt = c.ExpireAt;
    row.ValidDay = c.ValidDay;
    // A second live edge row for the site is refused by the database, and Guard lets that
    // UniqueViolation through under its own type.
    Guard([&] { data_.DB(ctx).Insert(row); });
  }

  entity::SiteCert CreateOriginCertificate(const Context& ctx, const cmd::CreateOriginCertificateCmd& c) override {
    pobj::SiteCert row;
    row.SiteID = c.ID;
    row.CertType = c.CertType;
    row.Source = c.Source;
    row.Status = c.Status;
    row.Domain = Join(c.Host);
    row.Certificate = c.Certificate;
    row.PrivateKey = SealPrivateKey(key_, c.PrivateKey);
    row.Brand = c.Brand;
    row.ExpireAt = c.ExpireAt;
    row.ValidDay = c.ValidDay;
    Guard([&] { data_.DB(ctx).Insert(row); });
    // The row was inserted with the sealed key; the plain one is put back so that the returned
    // record matches what the read methods give.
    row.PrivateKey = c.PrivateKey;
    return entity::SiteCert(std::move(row));
  }

  std::vector<entity::SiteCert> GetCertsBySiteIDs(const Context& ctx, const std::vector<int64_t>& site_ids) override {
    // No sites means no rows, so the empty list never reaches the IN condition.
    if (site_ids.empty()) return {};
    std::vector<entity::SiteCert> out;
    Guard([&] {
      auto rows = data_.DB(ctx).Find<pobj::SiteCert>(
          Where("f_site_id IN ?", site_ids), data::Paging{.sort = {"f_id"}, .order = "asc"},
          {"f_id", "f_site_id", "f_cert_type", "f_source", "f_status", "f_domain", "f_brand", "f_expire_at",
           "f_valid_day", "f_created_at", "f_updated_at"});
      for (auto& r : rows) out.emplace_back(std::move(r));
    });
    return out;
  }

  entity::SiteCert GetEdgeCertificate(const Context& ctx, int64_t site_id) override {
    std::optional<pobj::SiteCert> row;
    Guard([&] {
      // Ordering by id makes the choice stable: if a site holds several edge rows, the one with
      // the lowest id is returned each time.
      row = data_.DB(ctx).First<pobj::SiteCert>(Where("f_site_id = ? AND f_cert_type = ?", site_id,
                                                      static_cast<int16_t>(entity::EdgeCertType)),
                                                data::Paging{.sort = {"f_id"}, .order = "asc"});
    });
    return Opened(row);
  }

  // Looks up by certificate id, not site id. The type condition makes the id of an edge row answer
  // the empty record.
  entity::SiteCert GetOriginCertificate(const Context& ctx, int64_t cert_id) override {
    std::optional<pobj::SiteCert> row;
    Guard([&] {
      row = data_.DB(ctx).First<pobj::SiteCert>(
          Where("f_id = ? AND f_cert_type = ?", cert_id, static_cast<int16_t>(entity::OriginCertType)));
    });
    return Opened(row);
  }

  // Status 0 and ID 0 mean "no filter", so a command with neither lists the edge rows of all
  // sites. A negative offset or limit counts as 0. Unlike the origin listing, this one returns
  // certificates and opened keys.
  std::vector<entity::SiteCert> QueryEdgeCertificate(const Context& ctx, const cmd::QueryEdgeCertificateCmd& c) override {
    data::Cond where = Where("f_cert_type = ?", static_cast<int16_t>(entity::EdgeCertType));
    if (c.Status != 0) where.And(Where("f_status = ?", c.Status));
    if (c.ID != 0) where.And(Where("f_site_id = ?", c.ID));
    data::Paging p{.offset = c.Offset > 0 ? c.Offset : 0, .limit = c.Limit > 0 ? c.Limit : 0, .sort = {"f_id"},
                   .order = "asc"};
    std::vector<entity::SiteCert> out;
    Guard([&] {
      for (auto& r : data_.DB(ctx).Find<pobj::SiteCert>(where, p)) {
        // Opening runs inside Guard, so a standard exception from it ends the whole query as
        // ErrorData.
        r.PrivateKey = OpenPrivateKey(key_, r.PrivateKey);
        out.emplace_back(std::move(r));
      }
    });
    return out;
  }

  std::pair<std::vector<entity::SiteCert>, int64_t> QueryOriginCertificate(
      const Context& ctx, const cmd::QueryOriginCertificateCmd& c) override {
    data::Cond where = Where("f_cert_type = ?", static_cast<int16_t>(entity::OriginCertType));
    if (c.ID != 0) where.And(Where("f_site_id = ?", c.ID));
    // The command's check admits only these two keys and orders.
    const std::string sort = c.Sort == "updated_at" ? "f_updated_at" : "f_created_at";
    // f_id follows the time column to settle rows with equal times; without it, such rows could
    // repeat or go missing between pages. Any order other than "asc" means descending.
    data::Paging p{.offset = c.Offset > 0 ? c.Offset : 0, .limit = c.Limit > 0 ? c.Limit : 0, .sort = {sort, "f_id"},
                   .order = c.Order == "asc" ? "asc" : "desc"};
    std::pair<std::vector<entity::SiteCert>, int64_t> out;
    Guard([&] {
      auto page = data_.DB(ctx).List<pobj::SiteCert>(
          where, p,
          {"f_id", "f_site_id", "f_cert_type", "f_source", "f_status", "f_domain", "f_brand", "f_expire_at",
           "f_valid_day", "f_created_at", "f_updated_at"});
      for (auto& r : page.list) out.first.emplace_back(std::move(r));
      out.second = page.total;
    });
    return out;
  }

  // c.ID is the site id. Zero and empty members mean "leave as stored", so no column can be
  // cleared this way: a command with only Status set changes f_status and keeps the rest.
  void UpdateCertificate(const Context& ctx, const cmd::UpdateCertificateCmd& c) override {
    std::vector<data::Assign> set;
    if (c.Status != 0) set.emplace_back("f_status", c.Status);
    if (c.Source != 0) set.emplace_back("f_source", c.Source);
    if (!c.Domain.empty()) set.emplace_back("f_domain", c.Domain);
    if (!c.Brand.empty()) set.emplace_back("f_brand", c.Brand);
    if (!c.Certificate.empty()) set.emplace_back("f_certificate", c.Certificate);
    if (!c.PrivateKey.empty()) set.emplace_back("f_private_key", SealPrivateKey(key_, c.PrivateKey));
    if (c.ExpireAt != 0) set.emplace_back("f_expire_at", c.ExpireAt);
    if (c.ValidDay != 0) set.emplace_back("f_valid_day", c.ValidDay);
    // With nothing to assign there is no valid UPDATE to send, so the call ends here.
    if (set.empty()) return;
    Guard([&] {
      data_.DB(ctx).UpdateWhere<pobj::SiteCert>(
          Where("f_site_id = ? AND f_cert_type = ?", c.ID, static_cast<int16_t>(entity::EdgeCertType)), set);
    });
  }

  // A compare-and-set in one statement, with no lock held since the read. If the row was read as
  // normal and uploaded, the first call changes one row and returns true; a second call with the
  // same `seen` finds status 1, changes none and returns false. The empty record (ID 0) matches no
  // stored row either.
  bool MarkEdgeApplying(const Context& ctx, const entity::SiteCert& seen) override {
    int64_t changed = 0;
    Guard([&] {
      changed = data_.DB(ctx).UpdateWhere<pobj::SiteCert>(
          Where("f_id = ? AND f_status = ? AND f_source = ?", seen.ID, seen.Status, seen.Source),
          {{"f_status", static_cast<int16_t>(entity::CertApplyStatus)},
           {"f_source", static_cast<int16_t>(entity::ApplyCertType)}});
    });
    return changed > 0;
  }

  // The condition names only the status, so it reaches the rows of all sites. An application still
  // in progress would be marked failed as well, so call it only when none is running.
  void UpdateCertApplyFail(const Context& ctx) override {
    Guard([&] {
      data_.DB(ctx).UpdateWhere<pobj::SiteCert>(Where("f_status = ?", static_cast<int16_t>(entity::CertApplyStatus)),
                                                {{"f_status", static_cast<int16_t>(entity::CertFail)}});
    });
  }

 private:
  // The handler for Error comes first so that errors with their own meaning, such as a unique
  // violation, keep their type; other standard exceptions become ErrorData with their text as
  // detail.
  template <class F>
  static void Guard(F&& fn) {
    try {
      fn();
    } catch (const Error&) {
      throw;
    } catch (const std::exception& e) {
      throw constant::ErrorData.WithDetail(e.what());
    }
  }

  // Moves the content out of `row`, so the caller must not use it afterwards. The key is opened
  // before the move, while the row is still whole.
  entity::SiteCert Opened(std::optional<pobj::SiteCert>& row) {
    if (!row) {
      // Nothing stored: every member empty (not the column defaults).
      entity::SiteCert none;
      none.CertType = 0;
      none.Source = 0;
      none.Status = 0;
      return none;
    }
    row->PrivateKey = OpenPrivateKey(key_, row->PrivateKey);
    return entity::SiteCert(std::move(*row));
  }

  // Held by reference: the transaction repository must outlive this object.
  data::TransactionRepo& data_;
  std::string key_;
};

}  // namespace

std::unique_ptr<SiteCertRepo> NewSiteCertRepo(data::TransactionRepo& data, std::string data_key) {
  return std::make_unique<siteCertRepo>(data, std::move(data_key));
}

}  // namespace qv::repo
