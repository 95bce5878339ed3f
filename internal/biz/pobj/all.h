#pragma once
// Every persistent record, in the order in which the migration creates their tables.
#include <boost/mp11/list.hpp>
#include <vector>

#include "internal/biz/pobj/announcement.h"
#include "internal/biz/pobj/assigned_domain.h"
#include "internal/biz/pobj/bill.h"
#include "internal/biz/pobj/cache_rule.h"
#include "internal/biz/pobj/cert_account.h"
#include "internal/biz/pobj/cert_file.h"
#include "internal/biz/pobj/cert_obtain_metadata.h"
#include "internal/biz/pobj/cert_operation_incr.h"
#include "internal/biz/pobj/compress_rule.h"
#include "internal/biz/pobj/cost_access_record.h"
#include "internal/biz/pobj/dns_record.h"
#include "internal/biz/pobj/help.h"
#include "internal/biz/pobj/news.h"
#include "internal/biz/pobj/node.h"
#include "internal/biz/pobj/node_default.h"
#include "internal/biz/pobj/plan.h"
#include "internal/biz/pobj/region.h"
#include "internal/biz/pobj/send_outbox.h"
#include "internal/biz/pobj/site.h"
#include "internal/biz/pobj/site_cert.h"
#include "internal/biz/pobj/site_page_rule.h"
#include "internal/biz/pobj/site_plan.h"
#include "internal/biz/pobj/site_transform_rule.h"
#include "internal/biz/pobj/system.h"
#include "internal/biz/pobj/user.h"
#include "internal/biz/pobj/user_group.h"
#include "internal/biz/pobj/version.h"
#include "internal/biz/pobj/wallet.h"
#include "internal/data/db/schema.h"

namespace qv::pobj {

using MigrationRecords =
    boost::mp11::mp_list<User, UserGroup, LoginLog, System, Node, Region, Site, Announcement, Version,
                         AssignedDomain, CacheRule, DNSRecordLink, DNSRecordOrigin, Help, NodeDefault,
                         UserOperationLog, Plan, BillDetailsFlow, BillDetailsBandwidth, BillDetails,
                         CostAccessRecord, RechargeRebate, SitePlan, News, AnnouncementBullet,
                         CertObtainMetadata, CertFile, CertOperationIncr, CertAccount, Wallet, RechargeRecord,
                         SiteTransFormRule, SiteCert, CompressRule, SitePageRule, SendOutbox>;

// The table descriptions of MigrationRecords, in the same order.
const std::vector<const data::Table*>& MigrationOrder();

}  // namespace qv::pobj
