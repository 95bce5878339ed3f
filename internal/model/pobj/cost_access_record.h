#pragma once
#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

#include "internal/data/db/schema.h"

namespace qv::pobj {

// One row of the money ledger per money movement; amounts in cents.
struct CostAccessRecord {
  int64_t ID = 0;
  int64_t UserID = 0;
  int64_t Amount = 0;
  int32_t Source = 0;
  int32_t SourceChannel = 0;
  std::string Description;
  int64_t ActualAmount = 0;
  int64_t SurplusBalance = 0;
  int64_t CreatedAt = 0;
  int64_t UpdatedAt = 0;
  int64_t SortAt = 0;  // insert time in milliseconds
  int64_t DeletedAt = 0;

  static const data::Table& Table();
};
BOOST_DESCRIBE_STRUCT(CostAccessRecord, (),
                      (ID, UserID, Amount, Source, SourceChannel, Description, ActualAmount, SurplusBalance,
                       CreatedAt, UpdatedAt, SortAt, DeletedAt))

}  // namespace qv::pobj
