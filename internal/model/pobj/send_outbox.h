#pragma once
#include "internal/data/db/send_outbox.h"

namespace qv::pobj {

// The send journal is data's own table (data::Outbox); listed here among the records.
using SendOutbox = data::SendOutbox;

}  // namespace qv::pobj
