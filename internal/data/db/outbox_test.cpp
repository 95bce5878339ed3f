// The journal file an earlier service kept beside its SQLite database: imported into the table at
// start, or set aside with a warning when it cannot be read.
#include "internal/data/db/outbox.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/data/db/data.h"
#include "internal/data/db/migrate.h"
#include "internal/seed/testing.h"
#include "pkg/log/capture.h"

namespace qv::data {
namespace {

namespace fs = std::filesystem;

using LogLines = log::LogCapture;

std::string Key(const SendOutbox& r) {
  return std::to_string(r.ID) + "/" + std::to_string(r.Kind) + "/" + std::to_string(r.SiteID) + "/" +
         std::to_string(r.RegionID) + "/" + r.Body + "/" + std::to_string(r.CreatedAt);
}

class OldJournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = tmp_.OpenMigrated();
    old_ = tmp_.config().DbName + ".outbox";
  }
  // The file as the earlier service wrote it: a database of its own holding only the table.
  std::vector<std::string> WriteOld(const std::vector<SendOutbox>& notes) {
    DBConfig cfg = tmp_.config();
    cfg.DbName = old_;
    auto store = Data::Open(cfg);
    const std::array<const Table*, 1> tables{&SendOutbox::Table()};
    Migrate(*store, tables);
    std::vector<std::string> kept;
    for (auto n : notes) store->DB(Context::Background()).Insert(n);
    for (const auto& r : store->DB(Context::Background()).Find<SendOutbox>({}, Paging{.sort = {"f_id"}, .order = "asc"}))
      kept.push_back(Key(r));
    return kept;
  }
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (const auto& r : data_->DB(Context::Background()).Find<SendOutbox>({}, Paging{.sort = {"f_id"}, .order = "asc"}))
      out.push_back(Key(r));
    return out;
  }

  testing::TempDatabase tmp_{"sqlite"};
  std::unique_ptr<Data> data_;
  std::string old_;
};

TEST_F(OldJournalFile, NotesAreImportedOnceAndRepairedAsBefore) {
  const auto kept = WriteOld({{.ID = 101, .Kind = static_cast<int32_t>(OutboxKind::SiteChange), .SiteID = 7, .RegionID = 3},
                              {.ID = 102, .Kind = static_cast<int32_t>(OutboxKind::DnsNotice), .Body = R"({"Cmd":1})"}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(ImportJournalFile(*data_, tmp_.config().DbName), 2);
  EXPECT_EQ(Rows(), kept);
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_TRUE(fs::exists(old_ + ".imported"));

  // The repair pass takes the site note; the DNS notice is the notifier's.
  Outbox outbox(*data_);
  auto open = outbox.Abandoned();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].ID, 101);
  EXPECT_EQ(open[0].SiteID, 7);

  // The next start finds no file; a file seen again adds no note twice.
  EXPECT_EQ(ImportJournalFile(*data_, tmp_.config().DbName), 0);
  fs::copy_file(old_ + ".imported", old_);
  EXPECT_EQ(ImportJournalFile(*data_, tmp_.config().DbName), 0);
  EXPECT_EQ(Rows(), kept);
  EXPECT_TRUE(fs::exists(old_ + ".imported.2"));
}

TEST_F(OldJournalFile, AnUnreadableFileIsSetAsideWithAWarning) {
  const struct {
    const char* what;
    bool cut;  // a real journal file cut short, else text that is no database
  } cases[] = {{"garbage", false}, {"cut", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cut) {
      std::vector<SendOutbox> many;
      for (int i = 1; i <= 400; ++i)
        many.push_back({.ID = i, .Kind = 2, .SiteID = i, .Body = std::string(200, 'x')});
      WriteOld(many);
      fs::resize_file(old_, fs::file_size(old_) / 2);
    } else {
      std::ofstream(old_) << "this is not a database, only some text that was left here";
    }
    LogLines logs;
    EXPECT_EQ(ImportJournalFile(*data_, tmp_.config().DbName), 0);
    const std::string log = logs.All();
    EXPECT_NE(log.find(old_), std::string::npos) << log;
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(old_));
    EXPECT_TRUE(fs::exists(old_ + ".unreadable")) << "an earlier unreadable file is never overwritten";
    EXPECT_TRUE(Rows().empty());
  }
  EXPECT_TRUE(fs::exists(old_ + ".unreadable.2"));
}

}  // namespace
}  // namespace qv::data
