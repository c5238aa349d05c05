#pragma once
// The sheet in which one filter rule is written, new or edited. It checks
// the rule with the engine's own validation and answers the finished rule;
// it stores nothing.
//
//   auto rule = co_await showFilterRuleForm(this, existing);  // none: cancelled

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>
#include <optional>

#include "app/state/clock.h"
#include "engine/src/model/filter_rule.h"

class QWidget;

namespace tw::l10n {
class AppLocalizations;
}

namespace tw::ui {

// Opens the form (empty for a new rule). Keys: "rule-pattern",
// "rule-action" (cells "rule-action-0" exclude, "-1" include), "rule-target"
// (cells "-0" files, "-1" folders, "-2" both), "rule-advanced",
// "rule-min-size", "rule-max-size", "rule-after", "rule-before",
// "rule-error", "rule-cancel", "rule-save", "rule-sentence". The date
// pickers start at `clock`'s today for an empty bound (the container's
// clock, see clockProvider).
QCoro::Task<std::optional<engine::FilterRule>> showFilterRuleForm(QWidget* context,
                                                                  std::optional<engine::FilterRule> edit = {},
                                                                  app::Clock clock = {});

// 5 March 2024 -> "2024-03-05".
QString dateLabel(const QDate& date);
// The target as the rule rows and the sentence write it ("files",
// "folders", "files and folders").
QString filterTargetText(const l10n::AppLocalizations& l, engine::FilterTarget target);
// The localized text of a refused rule: the error thrown while the form
// builds it (a byte size that does not parse or the rule's validation).
QString ruleErrorText(const l10n::AppLocalizations& l, const std::exception_ptr& error);

}  // namespace tw::ui
