/*
 * Stores per-domain certificate issuing state, issued files, ACME accounts and operation counters,
 * and turns rows into entities on the way out. Private keys go through SealPrivateKey before a
 * write and OpenPrivateKey after a read, so callers deal in clear text while new rows hold the
 * sealed form. The obtain state doubles as a per-domain lock: RequireObtaining takes it and
 * ReleaseObtainingWithState replaces it with the outcome. Counting needs TouchNewOperation first,
 * because IncrOperation only adds to a window that is already open.
 */
#include "internal/repo/cert_metadata_repo.h"

#include <stdexcept>

#include "common/encrypt/encrypt.h"
#include "internal/model/pobj/cert_account.h"
#include "internal/model/pobj/cert_file.h"
#include "internal/model/pobj/cert_obtain_metadata.h"
#include "internal/model/pobj/cert_operation_incr.h"
#include "internal/constant/errors.h"
#include "internal/constant/plain_errors.h"
#include "pkg/date/date.h"
#include "pkg/log/log.h"

namespace qv::repo {

namespace {

using data::Where;

// Passed to First so that the lowest id wins when several rows match; without a fixed order the
// choice would be left to the database.
data::Paging ById() {
  data::Paging p;
  p.sort = {"f_id"};
  p.order = "asc";
  return p;
}

entity::CertMetadata PobjCertObtainMetadataToEntity(const pobj::CertObtainMetadata& r) {
  entity::CertMetadata m;
  m.ID = r.ID;
  m.Domain = r.Domain;
  m.Brand = r.Brand;
  m.Algorithm = r.Algorithm;
  m.AutoObtain = r.AutoObtain;
  m.ObtainState = static_cast<entity::ObtainState>(r.ObtainState);
  m.CertState = static_cast<entity::PureCertState>(r.CertState);
  // The combined state is computed here from the two stored ones; no method of this repo writes
  // it.
  m.State = entity::CombineCertState(r.ObtainState, r.CertState);
  m.LastObtainAt = r.ObtainAt;
  m.ExpiresAt = r.ExpiresAt;
  return m;
}

entity::CertOperationIncr PobjCertOperationIncrToEntity(const pobj::CertOperationIncr& r) {
  return entity::CertOperationIncr{r.ID, static_cast<entity::CertBrand>(r.Brand), r.Ty, r.BID, r.X, r.CreatedAt};
}

class certMetadataRepo : public CertObtainMetadata {
 public:
  certMetadataRepo(data::TransactionRepo& data, const Clock& clock, std::string data_key)
      : data_(data), clock_(clock), key_(std::move(data_key)) {
    // Checks key_ because data_key has already been moved from. Failing in the constructor stops a
    // key of the wrong size before anything is sealed with it.
    if (key_.size() != encrypt::kKeySize) throw std::invalid_argument("certificate store: the data key must be 32 bytes");
  }

  entity::CertFile AddCertFileToMetadata(const Context& ctx, int64_t metadata_id, const cmd::CertFilesAddCmd& c) override {
    pobj::CertFile row;
    row.Certificate = c.Certificate;
    row.PrivateKey = SealPrivateKey(key_, c.PrivateKey);
    row.Brand = c.Brand;
    // One transaction ties the file to its pointer, so a failed update leaves no unlinked file row
    // behind. The insert must come first, since row.ID is read afterwards for f_cert_file_id.
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto db = data_.DB(tx);
      db.Insert(row);
      db.UpdateWhere<pobj::CertObtainMetadata>(Where("f_id = ?", metadata_id), {{"f_cert_file_id", row.ID}});
    });
    // Built from the command because row holds only the sealed key.
    return entity::CertFile{row.ID, c.Certificate, c.PrivateKey, c.Brand};
  }

  entity::CertMetadata AddMetadata(const Context& ctx, const std::string& domain,
                                   const cmd::CertObtainMetadataAddCmd& c) override {
    pobj::CertObtainMetadata row;
    row.Domain = domain;
    row.Brand = c.Brand;
    row.Algorithm = c.Algorithm;
    row.AutoObtain = c.AutoObtain;
    row.ObtainState = c.ObtainState;
    row.CertState = c.CertState;
    data_.DB(ctx).Insert(row);
    return PobjCertObtainMetadataToEntity(row);
  }

  std::optional<entity::CertAccount> GetAccount(const Context& ctx, int32_t brand, const std::string& email) override {
    auto row = data_.DB(ctx).First<pobj::CertAccount>(Where("f_brand = ? AND f_bid = ?", brand, email), ById());
    if (!row) return std::nullopt;
    return entity::CertAccount{row->ID, OpenPrivateKey(key_, row->UserPrivateKey), row->Registration};
  }

  std::optional<entity::CertMetadata> GetByDomain(const Context& ctx, const std::string& domain) override {
    auto row = data_.DB(ctx).First<pobj::CertObtainMetadata>(Where("f_domain = ?", domain), ById());
    if (!row) return std::nullopt;
    return PobjCertObtainMetadataToEntity(*row);
  }

  std::optional<entity::CertFile> GetCertFileByMetadataID(const Context& ctx, int64_t metadata_id) override {
    auto db = data_.DB(ctx);
    auto md = db.Get<pobj::CertObtainMetadata>(metadata_id);
    // A CertFileID of 0 means that no file is linked. A missing metadata row, an unlinked one and
    // a missing file row all give the same empty result.
    if (!md || md->CertFileID == 0) return std::nullopt;
    auto f = db.Get<pobj::CertFile>(md->CertFileID);
    if (!f) return std::nullopt;
    return entity::CertFile{f->ID, f->Certificate, OpenPrivateKey(key_, f->PrivateKey),
                            static_cast<entity::CertBrand>(f->Brand)};
  }

  std::optional<int64_t> GetCreatedAtForOperationIncr(const Context& ctx, int32_t brand, const std::string& ty,
                                                      const std::string& bid) override {
    auto row = data_.DB(ctx).First<pobj::CertOperationIncr>(Current(brand, ty, bid), ById());
    if (!row) return std::nullopt;
    return row->CreatedAt;
  }

  // The update and the read are separate statements, so the returned count can include increments
  // made by others. With the window at 4 and n = 1 the result is 5, or 6 if another call added 1
  // in between.
  entity::CertOperationIncr IncrOperation(const Context& ctx, int32_t brand, const std::string& ty,
                                          const std::string& bid, int n) override {
    auto db = data_.DB(ctx);
    // One statement, so that concurrent attempts never lose a count.
    db.UpdateWhere<pobj::CertOperationIncr>(Current(brand, ty, bid), {{"f_x", data::Raw("f_x + ?", n)}});
    auto row = db.First<pobj::CertOperationIncr>(Current(brand, ty, bid), ById());
    // Reached when no window is open: the update above matched nothing, and neither does the read.
    if (!row) throw PlainError(constant::plain::RecordNotFound);
    return PobjCertOperationIncrToEntity(*row);
  }

  void ObtainingTurnToObtainFailed(const Context& ctx) override {
    // Matches every domain in the obtaining state, whoever holds it, so it belongs before any
    // issuing starts; run later, it would also drop locks still in use.
    data_.DB(ctx).UpdateWhere<pobj::CertObtainMetadata>(Where("f_obtain_state = ?", entity::ObtainStateObtaining),
                                                        {{"f_obtain_state", entity::ObtainStateFailed}});
  }

  std::vector<entity::CertMetadata> QueryMetadata(const Context& ctx, const cmd::CertQueryMetadataCmd& c) override {
    data::Cond where;
    // 0 means any certificate state. AutoObtain is an optional instead, so an explicit false still
    // filters.
    if (c.CertState != 0) where.And(Where("f_cert_state = ?", c.CertState));
    if (c.AutoObtain) where.And(Where("f_auto_obtain = ?", *c.AutoObtain));
    std::vector<entity::CertMetadata> out;
    for (const auto& r : data_.DB(ctx).Find<pobj::CertObtainMetadata>(where)) out.push_back(PobjCertObtainMetadataToEntity(r));
    return out;
  }

  void ReleaseObtainingWithState(const Context& ctx, const std::string& domain, entity::ObtainState state) override {
    // Obtaining is not an outcome; writing it would leave the lock taken.
    if (state == entity::ObtainStateObtaining) return;
    std::lock_guard lock(obtainMu);
    // A success recorded before the release survives it: if the row already reads successful, a
    // later release with the failed state changes nothing.
    data_.DB(ctx).UpdateWhere<pobj::CertObtainMetadata>(
        Where("f_domain = ? AND f_obtain_state <> ?", domain, entity::ObtainStateSuccessful), {{"f_obtain_state", state}});
  }

  void RemoveMetadata(const Context& ctx, const std::string& domain) override {
    // Only the metadata row is addressed; the file row it points at is not deleted here.
    data_.DB(ctx).Delete<pobj::CertObtainMetadata>(Where("f_domain = ?", domain));
  }

  // Of two calls on an idle domain, the first changes one row and gets true; the second finds the
  // state already obtaining, changes none and gets false. An unknown domain also gives false. A
  // domain that reads successful or failed can be taken again.
  bool RequireObtaining(const Context& ctx, const std::string& domain) override {
    std::lock_guard lock(obtainMu);
    // The condition is what excludes other processes sharing the database.
    int64_t n = data_.DB(ctx).UpdateWhere<pobj::CertObtainMetadata>(
        Where("f_domain = ? AND f_obtain_state <> ?", domain, entity::ObtainStateObtaining),
        {{"f_obtain_state", entity::ObtainStateObtaining}});
    return n > 0;
  }

  std::optional<entity::CertMetadata> SetMetadataCertState(const Context& ctx, const std::string& domain,
                                                           entity::PureCertState state) override {
    data_.DB(ctx).UpdateWhere<pobj::CertObtainMetadata>(Where("f_domain = ?", domain), {{"f_cert_state", state}});
    return GetByDomain(ctx, domain);
  }

  std::optional<entity::CertMetadata> SetMetadataObtainState(const Context& ctx, const std::string& domain,
                                                             entity::ObtainState state) override {
    // Writes the state without the mutex or the condition used by RequireObtaining, so a returned
    // row is no proof that the caller took the lock.
    data_.DB(ctx).UpdateWhere<pobj::CertObtainMetadata>(Where("f_domain = ?", domain), {{"f_obtain_state", state}});
    return GetByDomain(ctx, domain);
  }

  entity::CertAccount SetOrCoverAccount(const Context& ctx, int32_t brand, const std::string& email,
                                        const cmd::CertAccountAddCmd& c) override {
    // The lookup and the write share a transaction. An existing account is overwritten in place
    // and keeps its id; otherwise a new row is inserted.
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto db = data_.DB(tx);
      auto existing = db.First<pobj::CertAccount>(Where("f_brand = ? AND f_bid = ?", brand, email), ById());
      std::string sealed = SealPrivateKey(key_, c.UserPrivateKey);
      if (existing) {
        db.UpdateWhere<pobj::CertAccount>(Where("f_id = ?", existing->ID),
                                          {{"f_user_private_key", sealed}, {"f_registration", c.Registration}});
      } else {
        pobj::CertAccount row;
        row.Brand = brand;
        row.BID = email;
        row.UserPrivateKey = sealed;
        row.Registration = c.Registration;
        db.Insert(row);
      }
    });
    // Reading back gives the caller the stored id and the opened key, whichever branch ran.
    auto acc = GetAccount(ctx, brand, email);
    if (!acc) throw constant::ErrorData.WithDetail("certificate account vanished after writing");
    return *acc;
  }

  void TouchNewOperation(const Context& ctx, int32_t brand, const std::string& ty, const std::string& bid) override {
    // Retiring and opening happen in one transaction, so a failed insert does not leave the key
    // without a current window. The update must precede the insert, or it would retire the new row
    // as well. Old windows stay in the table, marked invalid.
    data_.ExecTx(ctx, [&](const Context& tx) {
      auto db = data_.DB(tx);
      db.UpdateWhere<pobj::CertOperationIncr>(Current(brand, ty, bid), {{"f_is_valid", false}});
      pobj::CertOperationIncr row;
      row.Brand = brand;
      row.Ty = ty;
      row.BID = bid;
      row.X = 0;
      // This is the window start that GetCreatedAtForOperationIncr returns.
      row.CreatedAt = clock_.NowUnix();
      row.IsValid = true;
      db.Insert(row);
    });
  }

  std::optional<entity::CertMetadata> UpdateMetadata(const Context& ctx, const std::string& domain,
                                                     const cmd::CertObtainMetadataUpdateCmd& c) override {
    // Every listed column is overwritten, so c must carry the complete state. That includes
    // f_obtain_state, which means this call can also take or drop the domain's lock.
    data_.DB(ctx).UpdateWhere<pobj::CertObtainMetadata>(Where("f_domain = ?", domain),
                                                        {{"f_brand", c.Brand},
                                                         {"f_algorithm", c.Algorithm},
                                                         {"f_auto_obtain", c.AutoObtain},
                                                         {"f_obtain_at", c.LastObtainAt},
                                                         {"f_obtain_state", c.ObtainState},
                                                         {"f_cert_state", c.CertState},
                                                         {"f_expires_at", c.ExpiresAt}});
    return GetByDomain(ctx, domain);
  }

  // The order of the three updates matters: the first resets later expiries to valid, and the last
  // then picks the near ones out of the valid rows. With days = 30, a certificate expiring 10 days
  // after start becomes valid, then "will expire"; one expiring 40 days after stays valid.
  void UpdateMetadataState(const Context& ctx, int days) override {
    const int64_t start = date::GetFirstDateOfDay(clock_.NowUnix());
    // The last second of today, start + 86399. A certificate that expires earlier today is
    // therefore marked expired by this pass already.
    const int64_t end = start + 86400 - 1;
    auto db = data_.DB(ctx);
    db.UpdateWhere<pobj::CertObtainMetadata>(Where("f_expires_at <> 0 AND f_expires_at > ?", end),
                                             {{"f_cert_state", entity::PureCertStateValid}});
    db.UpdateWhere<pobj::CertObtainMetadata>(Where("f_expires_at <> 0 AND f_expires_at < ?", end),
                                             {{"f_cert_state", entity::PureCertStateExpired}});
    // Rows without an expiry keep their state.
    db.UpdateWhere<pobj::CertObtainMetadata>(
        Where("f_cert_state = ? AND f_expires_at <> 0 AND f_expires_at < ?", entity::PureCertStateValid,
              start + static_cast<int64_t>(days) * 86400),
        {{"f_cert_state", entity::PureCertStateWillExpired}});
  }

 private:
  // Selects the key's open window; retired ones have f_is_valid false. The counter methods share
  // this condition so that they agree on which row is current.
  static data::Cond Current(int32_t brand, const std::string& ty, const std::string& bid) {
    return Where("f_brand = ? AND f_ty = ? AND f_bid = ? AND f_is_valid = ?", brand, ty, bid, true);
  }

  // Both references are borrowed, so the store and the clock must outlive this object.
  data::TransactionRepo& data_;
  const Clock& clock_;
  std::string key_;
  // Serializes RequireObtaining and ReleaseObtainingWithState within this object; the other
  // methods that write the obtain state do not take it.
  std::mutex obtainMu;
};

}  // namespace

std::string SealPrivateKey(std::string_view data_key, std::string_view pem) {
  if (pem.empty()) return "";
  return encrypt::Encrypt(data_key, pem);
}

std::string OpenPrivateKey(std::string_view data_key, std::string_view stored) {
  // The stored text itself tells the two forms apart, so clear and sealed rows can share a column.
  // Empty text that does not count as encrypted comes back empty.
  if (!encrypt::IsEncrypted(stored)) return std::string(stored);
  try {
    return encrypt::Decrypt(data_key, stored);
  } catch (const std::exception&) {
    // The cause is dropped: neither the log line nor the error carries the exception's text or any
    // part of the key.
    log::Error("证书私钥无法解密", {});
    throw constant::ErrorData.WithDetail("a stored private key does not open under the data key");
  }
}

std::unique_ptr<CertObtainMetadata> NewCertMetadataRepo(data::TransactionRepo& data, const Clock& clock,
                                                        std::string data_key) {
  return std::make_unique<certMetadataRepo>(data, clock, std::move(data_key));
}

}  // namespace qv::repo
