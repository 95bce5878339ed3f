/*
 * Checks the package version commands, throwing on a broken rule. The add check also rewrites its
 * command: it trims the texts first, so one made of blanks counts as empty and the length limit
 * applies to the trimmed version.
 */
#include "internal/model/cmd/version.h"

#include "internal/model/pobj/version.h"
#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"
#include "internal/data/db/paging.h"

namespace qv::cmd {

namespace {

void CheckVersionLength(std::string_view version) {
  if (CharCount(version) > kVersionMax) throw constant::ErrorVersionLen;
}

}  // namespace

void VersionAddCmd::Valid() {
  Version = TrimUnicodeSpace(Version);
  FileDir = TrimUnicodeSpace(FileDir);
  FileName = TrimUnicodeSpace(FileName);
  if (Version.empty() || FileDir.empty() || FileName.empty() || NodeVersion.empty() || ID == 0)
    throw constant::ErrorEmpty;
  CheckVersionLength(Version);
  // Set last, so a caller's own value for Newest is overwritten.
  Newest = kVersionNewest;
}

void VersionUpdateCmd::Valid() const {
  if (ID == 0 && NewestCondition == 0) throw constant::ErrorMissingCondition;
  // 0 passes because it leaves the mark unchanged; 1 and 2 are the marks themselves.
  if (Newest < 0 || Newest > 2) throw constant::ErrorIllegalStatus;
  if (!Version.empty()) CheckVersionLength(Version);
}

void VersionGetCmd::Valid() const {
  if (ID == 0 && Version.empty() && Newest == 0) throw constant::ErrorMissingCondition;
}

void VersionDeleteCmd::Valid() const {
  if (ID == 0) throw constant::ErrorMissingCondition;
}

void VersionQueryCmd::Valid() {
  Query.Validate();
  if (!data::Sortable(pobj::Version::Table(), Query.Sort)) throw constant::ErrorSortIllegal;
}

}  // namespace qv::cmd
