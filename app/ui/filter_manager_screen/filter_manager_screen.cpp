/*
 * Builds the page that lists a pairing's filter rules and lets the user add, edit, switch, reorder
 * and remove them. The provider holds the rules: rebuild() copies them into records_ and recreates
 * the widgets, and the row callbacks carry an index into that copy. Changes go the other way, as a
 * changed copy or a new order of ids handed to the notifier, and the listener on the provider then
 * rebuilds the page. If the notifier throws, a message appears and the page is rebuilt from what
 * is stored. The form and the preset sheet are awaited in coroutines that first check that the
 * page still exists.
 */
#include "app/ui/filter_manager_screen/filter_manager_screen.h"

#include <qcoro/qcorosignal.h>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/state/container.h"
#include "app/state/clock.h"
#include "app/state/sync_values.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/filter_manager_screen/rule_list.h"
#include "app/ui/filter_rule_form/byte_size.h"
#include "app/ui/filter_rule_form/filter_rule_form.h"
#include "app/ui/filter_rule_form/rich_line.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {

using data::FilterRuleRecord;
using engine::FilterAction;
using engine::FilterRule;

// The preset names act as fixed English keys that are matched exactly. A name without a
// translation here is shown as it stands, so a new preset works before it has a label.
QString presetLabel(const l10n::AppLocalizations& l, const std::string& name) {
  if (name == "Hidden files") return qs(l.presetHiddenFiles());
  if (name == "Temporary files") return qs(l.presetTemporaryFiles());
  if (name == "System files") return qs(l.presetSystemFiles());
  if (name == "Git repositories") return qs(l.presetGitRepositories());
  if (name == "Recycle bin") return qs(l.presetRecycleBin());
  return QString::fromStdString(name);
}

// The state comes first, then the limits that are set; unset ones are left out. A rule with just a
// minimum size gives two parts joined by " · ". For the date limits the line says that they exist,
// not which date they hold.
QString ruleFacts(const l10n::AppLocalizations& l, const FilterRule& rule) {
  QStringList facts{qs(rule.enabled ? l.activeStatus() : l.disabledStatus())};
  if (rule.minSizeBytes) facts << qs(l.minimumShort(formatByteSize(rule.minSizeBytes)));
  if (rule.maxSizeBytes) facts << qs(l.maximumShort(formatByteSize(rule.maxSizeBytes)));
  if (rule.modifiedAfterMs) facts << qs(l.modifiedAfterShort());
  if (rule.modifiedBeforeMs) facts << qs(l.modifiedBeforeShort());
  return facts.join(QStringLiteral(" · "));
}

namespace {

// Makes a new rule through FilterRule::create() and carries the other fields over by hand. A field
// added to the rule's options must be added here too, or flipping the switch would drop it.
FilterRule withEnabled(const FilterRule& rule, bool enabled) {
  return FilterRule::create(rule.action, rule.pattern, rule.target,
                            {.enabled = enabled,
                             .minSizeBytes = rule.minSizeBytes,
                             .maxSizeBytes = rule.maxSizeBytes,
                             .modifiedAfterMs = rule.modifiedAfterMs,
                             .modifiedBeforeMs = rule.modifiedBeforeMs});
}

// A random UUID in its 36-character form, so new records need no counter and no look at the
// existing ids.
std::string newRuleId() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// A small trailing delete control of a desktop row.
class RowDelete : public Tappable {
 public:
  // The control shows only an icon, so the name goes to both the tooltip and the accessible name.
  RowDelete(QString name, Action onTap, QString key) {
    setObjectName(key);
    setAccessibleName(name);
    setToolTip(name);
    setOnTap(std::move(onTap));
    setFixedSize(32, 32);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, so the icon lies on top of what it draws.
    Tappable::paintEvent(event);
    QPainter p(this);
    paintIcon(p, Icon::trash, rect(), 15, NativeColors::of(this).inkTertiary);
  }
};

// Returns a function that fills the sheet once it exists, because the rows and the cancel button
// need the sheet itself to close it. Tapping a row pops the sheet with that preset's rules; cancel
// pops it without a value.
NativeSheet::Builder presetsBuilder() {
  return [](NativeSheet& sheet) {
    const auto& l = localizationsOf(sheet.parentWidget());
    std::vector<QWidget*> rows;
    for (const auto& preset : data::filterPresets()) {
      QStringList patterns;
      // The second line of the row lists the patterns, so the user sees what a preset adds before
      // choosing it.
      for (const auto& r : preset.rules) patterns << QString::fromStdString(r.pattern);
      auto* content = new QWidget;
      auto* line = new QHBoxLayout(content);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(Metrics::itemGap);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(Metrics::lineGap);
      texts->addWidget(new TextBlock(presetLabel(l, preset.name),
                                     [](const NativeColors& c) { return plainStyle(TypeSize::rowTitle, c.ink, 600); }));
      texts->addWidget(new TextBlock(patterns.join(QStringLiteral(" · ")),
                                     [](const NativeColors& c) {
                                       TextStyle s = monoStyle(c, TypeSize::note);
                                       s.tabular = true;
                                       return s;
                                     },
                                     {.wrap = false}));
      line->addLayout(texts, 1);
      line->addWidget(new Chevron);
      // Copied because the tap comes long after this loop, when the reference to the preset is no
      // longer in scope.
      auto rules = preset.rules;
      rows.push_back(new HairlineRow(
          content, {.onTap = [&sheet, rules] { sheet.pop(rules); },
                    .padding = QMargins(Metrics::gutter, Metrics::controlGap, Metrics::gutter, Metrics::controlGap),
                    .minHeight = 44,
                    .semanticLabel = presetLabel(l, preset.name),
                    .key = "preset-" + QString::fromStdString(preset.name)}));
    }
    return new SheetScaffold(
        {.title = qs(l.filterPresetsTitle()),
         .children = {new SheetSection(std::nullopt, rows, true),
                      new FootNote(qs(l.filterPresetHelp()),
                                   QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::blockGap),
                                   TypeSize::caption)},
         .actions = {{.label = qs(l.cancelAction()), .onTap = [&sheet] { sheet.pop(); }, .key = "preset-cancel"}}});
  };
}

// Disabled rules keep the same size and weight and differ by colour alone, so switching a rule
// does not change the measure of its head text.
TextStyle headStyle(const NativeColors& c, bool enabled) {
  return plainStyle(TypeSize::lead, enabled ? c.ink : c.inkTertiary, 600);
}

}  // namespace

// Ends with the rules of the chosen preset, or with an empty optional when the sheet is left
// without a choice. It stores nothing; awaitPreset() does that.
QCoro::Task<std::optional<std::vector<FilterRule>>> choosePreset(QWidget* context) {
  return showNativeSheet<std::vector<FilterRule>>(context, presetsBuilder(), {.scrimHeight = 158});
}

FilterManagerScreen::FilterManagerScreen(app::Container& container, std::string pairingId, Action onBack,
                                         QWidget* parent)
    : QWidget(parent), container_(container), pairingId_(std::move(pairingId)), onBack_(std::move(onBack)) {
  setObjectName("filter-manager");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The three hosts stay for the life of the page. rebuild() only swaps what they hold, so the
  // outer layout is set up once.
  header_ = new RebuildHost;
  actions_ = new RebuildHost;
  body_ = new RebuildHost;
  col->addWidget(header_);
  col->addSpacing(Metrics::titleGap);
  col->addWidget(actions_);
  col->addWidget(body_, 1);
  container_.listen(app::filterRulesProvider(pairingId_), this, [this] { rebuild(); });
  // Fills the page for the first time; the listener above serves later changes.
  rebuild();
}

void FilterManagerScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), NativeColors::of(this).canvas);
}

void FilterManagerScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The rows depend on the compact flag and not on the exact width, so only a resize that crosses
  // the limit pays for a rebuild.
  if (isCompact(this) != compact_) rebuild();
}

// Recreates the content of all three hosts from the provider. compact_ and records_ are set before
// any row is made, because ruleRow() reads the flag and the row callbacks use positions in
// records_. Widgets from an earlier call must not be kept, as the next call replaces them.
void FilterManagerScreen::rebuild() {
  const auto& l = localizationsOf(this);
  compact_ = isCompact(this);
  records_ = container_.read(app::filterRulesProvider(pairingId_));

  auto* header = new QWidget;
  auto* hl = new QVBoxLayout(header);
  // The page covers the whole window, so the header itself keeps clear of the safe area at the
  // top, with 12 more above the title.
  hl->setContentsMargins(0, static_cast<int>(safeAreaOf(this).top()) + 12, 0, 0);
  auto* screenHeader = new ScreenHeader(
      {.title = qs(l.filtersTitle()), .titleSize = 32, .subtitle = qs(l.filtersOrderHelp()), .onBack = onBack_});
  hl->addWidget(screenHeader);
  header_->set(header);
  // ScreenHeader creates the chevron itself, so it is looked up by type to give it this page's
  // key.
  if (auto* back = header->findChild<BackChevron*>()) back->setObjectName("filter-back");

  actions_->set(new ActionStrip(
      {{.icon = Icon::add, .label = qs(l.addRuleAction()), .onTap = [this] { addRule(); }, .key = "add-rule"},
       {.label = qs(l.presetsAction()), .onTap = [this] { showPresets(); }, .muted = true, .key = "rule-presets"}}));

  // With no rules, the message is centred between two stretches and the list is skipped. The
  // header and the actions are already in place, so a first rule can still be added.
  if (records_.empty()) {
    auto* empty = new TextBlock(qs(l.noFiltersMessage()),
                                [](const NativeColors& c) { return plainStyle(TypeSize::body, c.inkTertiary); },
                                {.align = Qt::AlignHCenter});
    empty->setObjectName("filter-empty");
    auto* box = new QWidget;
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(Metrics::gutter, 0, Metrics::gutter, 0);
    bl->addStretch();
    bl->addWidget(empty);
    bl->addStretch();
    body_->set(box);
    return;
  }

  auto* column = new QWidget;
  auto* cl = new QVBoxLayout(column);
  cl->setContentsMargins(0, 0, 0, 0);
  cl->setSpacing(0);
  auto* summary =
      new Eyebrow(qs(l.filterRulesSummary(static_cast<int64_t>(records_.size()))),
                  QMargins(Metrics::gutter, Metrics::blockGap, Metrics::gutter, Metrics::controlGap), false);
  summary->setObjectName("filter-summary");
  cl->addWidget(summary);
  cl->addWidget(new Hairline);
  std::vector<QWidget*> rows;
  // The index given to a row is its place in records_, the same numbering that RuleList reports in
  // onMove and onRemove.
  for (int i = 0; i < static_cast<int>(records_.size()); ++i)
    rows.push_back(ruleRow(records_[static_cast<size_t>(i)], i));
  cl->addWidget(new RuleList(
      std::move(rows), compact_,
      {.onMove = [this](int from, int to) { move(from, to); }, .onRemove = [this](int index) { removeAt(index); }}));
  cl->addWidget(new FootNote(qs(l.filterReorderHelp()),
                             QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::sectionGap),
                             TypeSize::caption));
  // Takes up the spare height, so a short list stays at the top.
  cl->addStretch();

  body_->set(plainScrollArea(column));
}

// Builds the widget for one rule. Its callbacks hold the index and not the record, which works
// because rebuild() replaces records_ and the rows together. The object names use the record's id
// instead, so they stay with the rule when it moves.
QWidget* FilterManagerScreen::ruleRow(const FilterRuleRecord& record, int index) {
  const auto& l = localizationsOf(this);
  const FilterRule& rule = record.rule;
  const QString id = QString::fromStdString(record.id);
  const bool enabled = rule.enabled;

  auto* content = new QWidget;
  auto* line = new QHBoxLayout(content);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(Metrics::controlGap);
  // Shown from one: the rule at index 0 carries the number 1.
  auto* number = new TextBlock(QString::number(index + 1),
                               [](const NativeColors& c) { return monoStyle(c, TypeSize::caption, c.inkTertiary); },
                               {.wrap = false});
  number->setFixedWidth(16);
  line->addWidget(number, 0, Qt::AlignTop);

  const QString action = qs(rule.action == FilterAction::exclude ? l.excludeAction() : l.includeAction());
  const QString headText = action + " " + qs(l.filterRuleHead(filterTargetText(l, rule.target).toStdString()));
  // The style functions are kept by the widget and called later, so they capture `enabled` by
  // value and not the record, which belongs to records_ and goes with the next rebuild.
  auto* head = new RichLine(
      {{headText, [enabled](const NativeColors& c) { return headStyle(c, enabled); }},
       {QString::fromStdString(rule.pattern),
        [enabled](const NativeColors& c) { return monoStyle(c, TypeSize::body, enabled ? c.ink : c.inkTertiary); }}},
      2);
  head->setObjectName("rule-head-" + id);
  auto* facts = new TextBlock(ruleFacts(l, rule),
                              [](const NativeColors& c) { return plainStyle(TypeSize::note, c.inkTertiary); });
  facts->setObjectName("rule-facts-" + id);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(head);
  texts->addWidget(facts);
  line->addLayout(texts, 1);
  // Only the wide layout has a delete button in the row; otherwise removal comes through the
  // onRemove callback given to RuleList. Both end in removeAt().
  if (!compact_) {
    line->addWidget(new RowDelete(
                        qs(l.deleteAction()), [this, index] { removeAt(index); }, "rule-delete-" + id),
                    0, Qt::AlignVCenter);
  }
  // Holds its own copy of the rule, so the new state is applied to the rule as this row showed it,
  // and the whole rule is written back.
  auto* toggle = new NativeSwitch(enabled, [this, index, rule](bool on) { replaceAt(index, withEnabled(rule, on)); });
  toggle->setObjectName("rule-toggle-" + id);
  line->addWidget(toggle, 0, Qt::AlignVCenter);

  return new HairlineRow(
      content, {.onTap = [this, index] { editRule(index); },
                .padding = QMargins(Metrics::gutter, Metrics::controlGap, Metrics::gutter, Metrics::controlGap),
                .minHeight = 44,
                .semanticLabel = head->text(),
                .key = "rule-row-" + id});
}

// Makes the positions run from 0 without gaps, in the order of the vector. After the middle of
// three records is removed, positions 0 and 2 become 0 and 1. It works on its own copy and leaves
// records_ alone.
std::vector<FilterRuleRecord> FilterManagerScreen::renumbered(std::vector<FilterRuleRecord> records) const {
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].pairingId = pairingId_;
    records[i].position = static_cast<int64_t>(i);
  }
  return records;
}

// Replaces the pairing's whole list. The callers pass a changed copy, so records_ keeps matching
// the rows on screen until rebuild() reads the provider again. When replace() throws, only the
// first line of the error text is shown, as the message has little room.
void FilterManagerScreen::store(const std::vector<FilterRuleRecord>& records) {
  try {
    container_.notifier(app::filterRulesProvider(pairingId_)).replace(records);
  } catch (const std::exception& e) {
    // The stored list is unchanged; show it again (a swiped row comes back).
    showTransientMessage(this, QString::fromUtf8(e.what()).section('\n', 0, 0));
    rebuild();
  }
}

// Swaps the rule and keeps the record's id and place. The index is not checked here and must lie
// within records_.
void FilterManagerScreen::replaceAt(int index, const FilterRule& rule) {
  auto records = renumbered(records_);
  records[static_cast<size_t>(index)].rule = rule;
  store(records);
}

// Adds the rules at the end, with new ids and positions that carry on from the current count: with
// three records stored, two new rules get 3 and 4. They go in with one replace() call, so a preset
// of several rules is a single change.
void FilterManagerScreen::append(const std::vector<FilterRule>& rules) {
  auto records = records_;
  for (size_t i = 0; i < rules.size(); ++i)
    records.push_back({newRuleId(), pairingId_, static_cast<int64_t>(records_.size() + i), rules[i]});
  store(records);
}

void FilterManagerScreen::removeAt(int index) {
  auto records = records_;
  records.erase(records.begin() + index);
  // Renumbered after the erase, since the records behind the removed one have each moved up by
  // one.
  store(renumbered(std::move(records)));
}

// `to` counts in the list from which the moved rule has already been taken. With a, b, c, d, a
// move from 0 to 2 first leaves b, c, d and then gives b, c, a, d. Only the order of the ids is
// sent; the records themselves do not change.
void FilterManagerScreen::move(int from, int to) {
  std::vector<std::string> ids;
  for (const auto& r : records_) ids.push_back(r.id);
  // Copied before the erase, which destroys the element it is read from.
  const std::string moved = ids[static_cast<size_t>(from)];
  ids.erase(ids.begin() + from);
  ids.insert(ids.begin() + to, moved);
  try {
    container_.notifier(app::filterRulesProvider(pairingId_)).reorder(ids);
  } catch (const std::exception& e) {
    showTransientMessage(this, QString::fromUtf8(e.what()).section('\n', 0, 0));
    // The rows may already stand in the new order, so they are built again in the stored one.
    rebuild();
  }
}

void FilterManagerScreen::addRule() {
  // The first nullopt opens the form without a rule to start from; the second tells awaitRule() to
  // append the result.
  launch(awaitRule(showFilterRuleForm(this, std::nullopt, container_.read(app::clockProvider)), std::nullopt));
}

// Opens the form with the current rule and passes the index along, so that the result replaces
// that rule and does not add another.
void FilterManagerScreen::editRule(int index) {
  launch(awaitRule(
      showFilterRuleForm(this, records_[static_cast<size_t>(index)].rule, container_.read(app::clockProvider)), index));
}

void FilterManagerScreen::showPresets() {
  launch(awaitPreset(choosePreset(this)));
}

// Waits for the form, then replaces the rule at `index` or, without an index, appends a new one.
// The task is taken by value, so the coroutine owns it for as long as it waits.
QCoro::Task<> FilterManagerScreen::awaitRule(QCoro::Task<std::optional<FilterRule>> form, std::optional<int> index) {
  QPointer<QWidget> alive(this);
  const std::optional<FilterRule> rule = co_await std::move(form);
  // The page can be deleted while the form is open, so no member may be touched before this check.
  // An empty result means the form was left without a rule, and nothing is stored.
  if (!alive || !rule) co_return;
  if (index && *index < static_cast<int>(records_.size())) {
    replaceAt(*index, *rule);
  } else if (!index) {
    append({*rule});
  }
}

// The counterpart of awaitRule() for presets: a chosen preset is added behind the existing rules
// and does not replace them.
QCoro::Task<> FilterManagerScreen::awaitPreset(QCoro::Task<std::optional<std::vector<FilterRule>>> sheet) {
  QPointer<QWidget> alive(this);
  const std::optional<std::vector<FilterRule>> rules = co_await std::move(sheet);
  if (!alive || !rules) co_return;
  append(*rules);
}

namespace {

// Keeps the page the size of its window.
class FillWindow : public QObject {
 public:
  // A child of the page, so it is deleted along with it. The page must already have its parent,
  // since the filter is installed there.
  explicit FillWindow(QWidget* page) : QObject(page), page_(page) { page->parentWidget()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == page_->parentWidget() && event->type() == QEvent::Resize)
      page_->setGeometry(page_->parentWidget()->rect());
    // The window still has to handle its own resize, so the event is passed on.
    return false;
  }

 private:
  QWidget* page_;
};

// Puts the page over the whole window as a direct child, in front of the content that is already
// there.
QWidget* openPage(QWidget* context, app::Container& container, std::string pairingId) {
  QWidget* window = context->window();
  // The back chevron closes the page; its destruction ends the wait.
  auto self = std::make_shared<QPointer<QWidget>>();
  // The back callback has to exist before the page does, so it shares a pointer that is filled in
  // after the constructor returns. As a QPointer it becomes null once the page is deleted, and a
  // later call then does nothing.
  auto* page = new FilterManagerScreen(
      container, std::move(pairingId),
      [self] {
        if (*self) {
          (*self)->hide();
          (*self)->deleteLater();
        }
      },
      window);
  *self = page;
  new FillWindow(page);
  // FillWindow acts only on later resizes, so the first size is set here.
  page->setGeometry(window->rect());
  page->show();
  page->raise();
  return page;
}

}  // namespace

// The page opens during this call, and the returned task covers just the wait until the page is
// gone. `container` must outlive the page, which keeps a reference to it.
QCoro::Task<> showFilterManager(QWidget* context, app::Container& container, std::string pairingId) {
  return whenPageGone(openPage(context, container, std::move(pairingId)));
}

}  // namespace tw::ui
