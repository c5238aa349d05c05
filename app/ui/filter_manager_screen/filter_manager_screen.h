#pragma once
// The page on which the ordered filter rules of one pairing are edited:
// listed in the order the engine checks them, switched on and off,
// reordered by a long press and a drag, removed by a swipe (compact) or the
// row's delete action (desktop), added and edited through the rule form,
// and extended by presets. Every change is stored at once through the
// pairing's FilterRulesNotifier; the page keeps no state of its own.
//
//   co_await showFilterManager(this, container, pairingId);  // until Back

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "app/data/filter_presets.h"
#include "app/data/models.h"
#include "app/ui/design_kit/actions.h"

class QScrollArea;

namespace tw::app {
class Container;
}
namespace tw::l10n {
class AppLocalizations;
}

namespace tw::ui {

class RebuildHost;

// Keys: "filter-back", "add-rule", "rule-presets", "filter-summary",
// "filter-empty", "rule-list", "rule-row-<id>", "rule-toggle-<id>",
// "rule-delete-<id>" (desktop), "rule-head-<id>", "rule-facts-<id>"; in
// the presets sheet "preset-<name>" and "preset-cancel". A store the
// database refuses shows its text in the window's transient message and
// the list stays as stored.
class FilterManagerScreen : public QWidget {
  Q_OBJECT
 public:
  FilterManagerScreen(app::Container& container, std::string pairingId, Action onBack, QWidget* parent = nullptr);
  const std::string& pairingId() const { return pairingId_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* ruleRow(const data::FilterRuleRecord& record, int index);
  std::vector<data::FilterRuleRecord> renumbered(std::vector<data::FilterRuleRecord> records) const;
  void replaceAt(int index, const engine::FilterRule& rule);
  void append(const std::vector<engine::FilterRule>& rules);
  void removeAt(int index);
  void move(int from, int to);
  void addRule();
  void editRule(int index);
  void showPresets();
  void store(const std::vector<data::FilterRuleRecord>& records);
  QCoro::Task<> awaitRule(QCoro::Task<std::optional<engine::FilterRule>> form, std::optional<int> index);
  QCoro::Task<> awaitPreset(QCoro::Task<std::optional<std::vector<engine::FilterRule>>> sheet);

  app::Container& container_;
  std::string pairingId_;
  Action onBack_;
  std::vector<data::FilterRuleRecord> records_;  // as of the last build
  RebuildHost* header_;
  RebuildHost* actions_;
  RebuildHost* body_;
  bool compact_ = false;
};

// Opens the page over `context`'s window, filling it, for the pairing; the
// task completes when its back chevron closed it.
QCoro::Task<> showFilterManager(QWidget* context, app::Container& container, std::string pairingId);

// The presets sheet: the chosen preset's rules, none when cancelled.
QCoro::Task<std::optional<std::vector<engine::FilterRule>>> choosePreset(QWidget* context);

// "Hidden files" -> its label in the catalogue; an unknown name unchanged.
QString presetLabel(const l10n::AppLocalizations& l, const std::string& name);
// "Active · min 10.0 MB · modified before".
QString ruleFacts(const l10n::AppLocalizations& l, const engine::FilterRule& rule);

}  // namespace tw::ui
