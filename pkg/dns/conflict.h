#pragma once
// Which zone records may share a name: a new record against one existing record of the site.
#include <initializer_list>
#include <string>

#include <fmt/format.h>

#include "pkg/dns/errors.h"
#include "pkg/errors/error.h"
#include "pkg/dns/dns.h"

namespace qv::dns {

struct ConflictRecord {
  dns::Type Type = dns::Type::UNKNOWN;
  std::string Name;
  std::string Content;
};

// Same type, name and content as an existing record.
class RecordAlreadyExists : public PlainError {
 public:
  RecordAlreadyExists() : PlainError(dns::kRecordExists) {}
};
inline const RecordAlreadyExists ErrRecordAlreadyExists{};

namespace detail {
inline bool In(Type t, std::initializer_list<Type> set) {
  for (Type s : set)
    if (s == t) return true;
  return false;
}

// Types of existing records that a new record of type `t` cannot share a name with.
inline bool ConflictRules(Type t, Type existing) {
  using enum Type;
  switch (t) {
    case A:
    case AAAA:
    case MX:
    case TXT:
    case CAA:
      return In(existing, {CNAME, NS});
    case CNAME:
      return In(existing, {A, AAAA, MX, NS, TXT, CAA});
    case NS:
      return In(existing, {A, AAAA, CNAME, MX, TXT, CAA});
    default:
      return false;
  }
}

// The same at "@", where the zone's own NS, MX and TXT records live beside a CNAME.
inline bool ConflictRulesOfAT(Type t, Type existing) {
  using enum Type;
  switch (t) {
    case A:
    case AAAA:
    case CAA:
      return existing == CNAME;
    case CNAME:
      return In(existing, {A, AAAA, CAA});
    default:
      return false;
  }
}
}  // namespace detail

// Throws ErrRecordAlreadyExists for an equal record, PlainError("存在<existing>记录与<new>记录冲突")
// for a conflicting one; returns when both may coexist.
inline void ConflictCheck(const ConflictRecord& rec, const ConflictRecord& existing) {
  if (rec.Name != existing.Name) return;
  if (rec.Type == existing.Type && rec.Content == existing.Content) throw ErrRecordAlreadyExists;
  bool conflict = rec.Name == "@" ? detail::ConflictRulesOfAT(rec.Type, existing.Type)
                                  : detail::ConflictRules(rec.Type, existing.Type);
  if (conflict) throw FormatPlain<dns::kRecordTypeConflict>(TypeName(existing.Type), TypeName(rec.Type));
}

}  // namespace qv::dns
