#pragma once
// Creates missing tables, columns and indexes from Table descriptions, per dialect; never drops
// or alters anything.
#include <span>
#include <string>
#include <vector>

#include "internal/data/db/data.h"
#include "internal/data/db/schema.h"

namespace qv::data {

// The DDL statements run, in order (empty when the database already matches). Index names must
// be unique across the tables (std::logic_error otherwise, before any statement). A database
// failure throws std::runtime_error with the engine's message.
std::vector<std::string> Migrate(Data& data, std::span<const Table* const> tables);

// The column type as written in DDL of the dialect.
std::string ColumnType(Dialect d, const Column& c);

}  // namespace qv::data
