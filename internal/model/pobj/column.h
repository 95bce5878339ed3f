/*
 * Lets a table description be written as a list of chained calls. A factory such as BigInt starts
 * a Col, the setters refine it in place, and the conversion operator yields the data::Column that
 * the table stores. The fixed columns for id and times come from shared helpers, so their names
 * and types stay equal across tables.
 */
#pragma once
// Small builders for the table descriptions of the records in this directory.
#include <string>
#include <utility>

#include "internal/data/db/schema.h"

namespace qv::pobj::col {

// Setters return a reference to the same object, often a temporary, so a chain must be converted
// within its own expression.
class Col {
 public:
  Col(std::string name, data::ColType type, int size = 0) {
    c_.name = std::move(name);
    c_.type = type;
    c_.size = size;
  }
  Col& NotNull() {
    c_.not_null = true;
    return *this;
  }
  // An SQL literal: "0", "-1", "'{}'".
  Col& Default(std::string literal) {
    c_.default_value = std::move(literal);
    return *this;
  }
  Col& Comment(std::string text) {
    c_.comment = std::move(text);
    return *this;
  }
  // Sets NOT NULL too, so IdCol needs no separate call.
  Col& PrimaryKey() {
    c_.primary_key = true;
    c_.not_null = true;
    return *this;
  }
  operator data::Column() const { return c_; }

 private:
  data::Column c_;
};

inline Col BigInt(std::string name) { return Col(std::move(name), data::ColType::BigInt); }
inline Col Int(std::string name) { return Col(std::move(name), data::ColType::Int); }
inline Col SmallInt(std::string name) { return Col(std::move(name), data::ColType::SmallInt); }
inline Col Bool(std::string name) { return Col(std::move(name), data::ColType::Bool); }
inline Col Text(std::string name) { return Col(std::move(name), data::ColType::Text); }
// size 0: "character varying" without a length.
inline Col Varchar(std::string name, int size = 0) {
  return Col(std::move(name), data::ColType::Varchar, size);
}

inline Col IdCol() { return BigInt("f_id").PrimaryKey(); }
inline Col CreatedCol() { return BigInt("f_created_at").NotNull(); }
inline Col UpdatedCol() { return BigInt("f_updated_at").NotNull(); }
inline Col DeletedCol() { return BigInt("f_deleted_at"); }

// The order of columns is the key order of the index.
inline data::Index Idx(std::string name, std::vector<std::string> columns) {
  return data::Index{std::move(name), std::move(columns), false};
}
inline data::Index Unique(std::string name, std::vector<std::string> columns) {
  return data::Index{std::move(name), std::move(columns), true};
}

}  // namespace qv::pobj::col
