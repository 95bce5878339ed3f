#include "internal/model/cmd/help.h"

#include "api/common/errors/errors.h"
#include "internal/model/cmd/user_group.h"
#include "internal/constant/errors.h"

namespace qv::cmd {

namespace {

void CheckTitle(const std::string& title) {
  if (CharCount(title) > kHelpTitleMax) throw errors::ErrorBadRequest("标题最多30字符");
}
void CheckContent(const std::string& content) {
  if (CharCount(content) > kHelpContentMax) throw errors::ErrorBadRequest("内容最多500字符");
}
void CheckLabel(const std::string& label) {
  if (CharCount(label) > kHelpLabelMax) throw errors::ErrorBadRequest("标签最多30字符");
}
void CheckPriority(int32_t priority) {
  if (priority < 1 || priority > 999) throw errors::ErrorBadRequest("优先级范围1-999");
}

}  // namespace

void HelpAddCmd::Valid() {
  Title = TrimUnicodeSpace(Title);
  if (Title.empty() || Content.empty() || Priority == 0) throw constant::ErrorRequired;
  CheckTitle(Title);
  CheckContent(Content);
  CheckLabel(Label);
  CheckPriority(Priority);
}

void HelpUpdateCmd::Valid() {
  if (ID == 0) throw constant::ErrorMissingCondition;
  Title = TrimUnicodeSpace(Title);
  if (!Title.empty()) CheckTitle(Title);
  if (!Content.empty()) CheckContent(Content);
  if (!Label.empty()) CheckLabel(Label);
  if (Priority != 0) CheckPriority(Priority);
}

void HelpDeleteCmd::Valid() const {
  if (IDs.empty()) throw constant::ErrorMissingCondition;
}

void HelpGetCmd::Valid() const {
  if (ID == 0 && Title.empty() && Label.empty()) throw constant::ErrorMissingCondition;
}

void HelpQueryCmd::Valid() {
  Query.Validate();
  std::string joined;
  for (size_t i = 0; i < Select.size(); ++i) joined += (i ? "," : "") + Select[i];
  if (!joined.empty() && joined != "label") throw errors::ErrorBadRequest("非法的过滤字段");
}

}  // namespace qv::cmd
