#pragma once
// Every persistent record, in the order in which the migration creates their tables.
#include <boost/mp11/list.hpp>
#include <vector>

#include "internal/data/db/send_outbox.h"
#include "internal/model/pobj/announcement.h"
#include "internal/model/pobj/assigned_domain.h"
#include "internal/model/pobj/bill.h"
#include "internal/model/pobj/cache_rule.h"
#include "internal/model/pobj/cert_account.h"
#include "internal/model/pobj/cert_file.h"
#include "internal/model/pobj/cert_obtain_metadata.h"
#include "internal/model/pobj/cert_operation_incr.h"
#include "internal/model/pobj/compress_rule.h"
#include "internal/model/pobj/cost_access_record.h"
#include "internal/model/pobj/dns_record.h"
#include "internal/model/pobj/help.h"
#include "internal/model/pobj/news.h"
#include "internal/model/pobj/node.h"
#include "internal/model/pobj/node_default.h"
#include "internal/model/pobj/plan.h"
#include "internal/model/pobj/region.h"
#include "internal/model/pobj/site.h"
#include "internal/model/pobj/site_cert.h"
#include "internal/model/pobj/site_page_rule.h"
#include "internal/model/pobj/site_plan.h"
#include "internal/model/pobj/site_transform_rule.h"
#include "internal/model/pobj/system.h"
#include "internal/model/pobj/user.h"
#include "internal/model/pobj/user_group.h"
#include "internal/model/pobj/version.h"
#include "internal/model/pobj/wallet.h"
#include "internal/data/db/schema.h"

namespace qv::pobj {

using MigrationRecords =
    boost::mp11::mp_list<User, UserGroup, LoginLog, System, Node, Region, Site, Announcement, Version,
                         AssignedDomain, CacheRule, DNSRecordLink, DNSRecordOrigin, Help, NodeDefault,
                         UserOperationLog, Plan, BillDetailsFlow, BillDetailsBandwidth, BillDetails,
                         CostAccessRecord, RechargeRebate, SitePlan, News, AnnouncementBullet,
                         CertObtainMetadata, CertFile, CertOperationIncr, CertAccount, Wallet, RechargeRecord,
                         SiteTransFormRule, SiteCert, CompressRule, SitePageRule, data::SendOutbox>;

// The table descriptions of MigrationRecords, in the same order.
const std::vector<const data::Table*>& MigrationOrder();

}  // namespace qv::pobj
