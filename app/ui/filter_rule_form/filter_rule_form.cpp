/*
 * Shows the sheet for a filter rule and turns its controls into a rule. The form keeps the choices
 * in its own fields; a change to one of them goes through a rebuild that replaces the stateless
 * controls and rewrites the preview sentence, while the text edits stay in place and keep what was
 * typed. Saving reads the edits and the fields, lets the engine create the rule and closes the
 * sheet with it. A thrown error is turned into a localized line and leaves the sheet open. Dates
 * arrive asynchronously from the installed picker and lead to another rebuild.
 */
#include "app/ui/filter_rule_form/filter_rule_form.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/filter_rule_form/byte_size.h"
#include "app/ui/filter_rule_form/date_picker.h"
#include "app/ui/filter_rule_form/rich_line.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "core/errors.h"

namespace tw::ui {

using engine::FilterAction;
using engine::FilterRule;
using engine::FilterTarget;

// Month and day are padded to two digits, so March 5 gives "03-05"; the year is written as it is.
QString dateLabel(const QDate& date) {
  return QStringLiteral("%1-%2-%3")
      .arg(date.year())
      .arg(date.month(), 2, 10, QLatin1Char('0'))
      .arg(date.day(), 2, 10, QLatin1Char('0'));
}

// `both` leaves the switch and shares the final return, so the function has an answer on every
// path.
QString filterTargetText(const l10n::AppLocalizations& l, FilterTarget target) {
  switch (target) {
    case FilterTarget::files:
      return qs(l.filesTarget());
    case FilterTarget::folders:
      return qs(l.foldersTarget());
    case FilterTarget::both:
      break;
  }
  return qs(l.bothTarget());
}

// Rethrows the stored exception to sort it by type, so `error` must not be null. ByteSizeError
// derives from FormatError and has to be caught first; otherwise a bad size would be reported as
// an invalid pattern. An exception not derived from std::exception passes through to the caller.
QString ruleErrorText(const l10n::AppLocalizations& l, const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ByteSizeError&) {
    return qs(l.sizeFormatError());
  } catch (const FormatError&) {
    return qs(l.invalidGlobError());
  } catch (const engine::FilterRuleError& e) {
    switch (e.problem()) {
      case engine::FilterRuleProblem::folderMetadata:
        return qs(l.folderMetadataError());
      case engine::FilterRuleProblem::invalidRanges:
        return qs(l.filterRangeError());
      case engine::FilterRuleProblem::unsafePattern:
        break;
    }
    return qs(l.filterPatternRequired());
  } catch (const ArgumentError&) {  // range errors included
    return qs(l.filterPatternRequired());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
}

namespace {

// These limits serve both as the calendar's range and as the clamp for the day it opens on.
const QDate kFirstDate(1990, 1, 1);
const QDate kLastDate(2100, 1, 1);

// Converts to local time so that the button shows the user's calendar day. The time of day is
// kept, so a bound that is not picked again is saved with the same millisecond it was loaded with.
std::optional<QDateTime> dateOf(std::optional<int64_t> ms) {
  if (!ms) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*ms).toLocalTime();
}

// An absent bound becomes an empty edit, which parseByteSize reads back as no bound.
QLineEdit* sizeEdit(const QString& key, const std::optional<int64_t>& bytes) {
  auto* e = new QLineEdit(QString::fromStdString(formatByteSize(bytes)));
  e->setObjectName(key);
  return e;
}

TextStyle sentenceStyle(const NativeColors& c) {
  TextStyle s = plainStyle(TypeSize::body, c.ink);
  s.height = 1.5;
  return s;
}

// A box with a 1-pixel hairline border.
class RuledBox : public QWidget {
 protected:
  // The half-pixel inset centres the 1-pixel pen on whole pixels: in a box 100 wide the vertical
  // edges run at 0.5 and 99.5, so the line is neither blurred nor cut off at the widget's edge.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(NativeColors::of(this).hairline, 1));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

// The form's state and its controls; lives inside the sheet.
class FilterRuleForm : public QWidget {
 public:
  FilterRuleForm(NativeSheet& sheet, std::optional<FilterRule> edit, app::Clock clock)
      : sheet_(sheet), edit_(std::move(edit)), clock_(std::move(clock)), l_(localizationsOf(sheet.parentWidget())) {
    // A new rule starts as an exclusion of files with no conditions. An edited rule opens with its
    // conditions switched on if it has any, so that existing bounds are visible.
    action_ = edit_ ? edit_->action : FilterAction::exclude;
    target_ = edit_ ? edit_->target : FilterTarget::files;
    after_ = edit_ ? dateOf(edit_->modifiedAfterMs) : std::nullopt;
    before_ = edit_ ? dateOf(edit_->modifiedBeforeMs) : std::nullopt;
    advanced_ = edit_ && edit_->hasMetadataPredicates();

    pattern_ = new QLineEdit(edit_ ? QString::fromStdString(edit_->pattern) : QString());
    pattern_->setObjectName("rule-pattern");
    pattern_->setFont(monoStyle(NativeColors::of(&sheet), 13).font());
    // Connected after the initial text is set and run on each later edit, because the preview
    // sentence quotes the pattern.
    QObject::connect(pattern_, &QLineEdit::textChanged, pattern_, [this] { rebuild(); });
    minSize_ = sizeEdit("rule-min-size", edit_ ? edit_->minSizeBytes : std::nullopt);
    maxSize_ = sizeEdit("rule-max-size", edit_ ? edit_->maxSizeBytes : std::nullopt);

    // The hosts start empty; rebuild() fills them at the end of the constructor.
    actionSlot_ = new RebuildHost;
    targetSlot_ = new RebuildHost;
    sentence_ = new RichLine({});
    sentence_->setObjectName("rule-sentence");
    auto* sentenceBox = new RuledBox;
    auto* sl = new QVBoxLayout(sentenceBox);
    sl->setContentsMargins(15, 15, 15, 15);  // the rule and 14 inside it
    sl->addWidget(sentence_);
    switchSlot_ = new RebuildHost;
    dateSlot_ = new RebuildHost;

    auto* sizes = new QWidget;
    auto* sizesRow = new QHBoxLayout(sizes);
    sizesRow->setContentsMargins(0, 0, 0, 0);
    sizesRow->setSpacing(Metrics::itemGap);
    sizesRow->addWidget(new LabeledField(qs(l_.minSizeField()), minSize_), 1);
    sizesRow->addWidget(new LabeledField(qs(l_.maxSizeField()), maxSize_), 1);
    // The size edits sit directly in the section and only the dates sit in a host, so a rebuild
    // does not discard typed sizes. Hiding the section keeps them too.
    conditions_ = new SheetSection(std::nullopt, {sizes, new FieldGap, dateSlot_});

    error_ = new TextBlock({}, [](const NativeColors& c) { return plainStyle(TypeSize::caption, c.danger); });
    error_->setObjectName("rule-error");
    auto* errorBox = new QWidget;
    auto* el = new QVBoxLayout(errorBox);
    el->setContentsMargins(Metrics::gutter, 0, Metrics::gutter, 0);
    el->addWidget(error_);
    errorBox_ = errorBox;
    auto* gap = new QWidget;
    gap->setFixedHeight(20);

    auto* help = new TextBlock(qs(l_.globHelp()),
                               [](const NativeColors& c) { return plainStyle(TypeSize::note, c.inkTertiary); });
    auto* patternBody = new QWidget;
    auto* pl = new QVBoxLayout(patternBody);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(Metrics::groupGap);
    pl->addWidget(pattern_);
    pl->addWidget(help);
    pl->addSpacing(Metrics::lineGap);
    pl->addWidget(sentenceBox);

    auto* switchBox = new QWidget;
    auto* swl = new QVBoxLayout(switchBox);
    swl->setContentsMargins(0, 0, 0, 0);
    swl->addWidget(switchSlot_);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new SheetSection(qs(l_.actionSection()), {actionSlot_}));
    col->addWidget(new SheetSection(qs(l_.appliesToSection()), {targetSlot_}));
    col->addWidget(new SheetSection(qs(l_.patternSection()), {patternBody}));
    col->addWidget(switchBox);
    col->addWidget(conditions_);
    col->addWidget(errorBox);
    col->addWidget(gap);
    // Must come after all the controls exist, since rebuild() uses the hosts, the sentence, the
    // conditions and the error line.
    rebuild();
    // Focus waits for the next event loop turn, when the constructor has finished and the form can
    // be placed in its sheet. With pattern_ as the context object, the call is dropped if the edit
    // is destroyed first.
    QTimer::singleShot(0, pattern_, [p = pattern_] { p->setFocus(Qt::OtherFocusReason); });
  }

  // Builds the rule and closes the sheet with it, or shows why it was refused.
  void submit() {
    // Parsing the sizes and creating the rule can both throw, so both sit inside the try. The
    // sheet is popped only with a rule that was created; on a failure the user's input stays as it
    // was.
    try {
      const std::string pattern = pattern_->text().trimmed().toStdString();
      // The form has no control for `enabled`, so an edited rule carries its value over; otherwise
      // saving a disabled rule would switch it on.
      engine::FilterRuleOptions options{.enabled = edit_ ? edit_->enabled : true};
      // Conditions count only while they are switched on: a switched-off
      // condition that still reached the rule would filter by a bound the
      // user no longer sees.
      if (target_ != FilterTarget::folders && advanced_) {
        // A blank size gives no bound, while "10 MB" gives 10000000. If both sizes are malformed,
        // the minimum is reported, as it is parsed first.
        options.minSizeBytes = parseByteSize(minSize_->text().toStdString());
        options.maxSizeBytes = parseByteSize(maxSize_->text().toStdString());
        if (after_) options.modifiedAfterMs = after_->toMSecsSinceEpoch();
        if (before_) options.modifiedBeforeMs = before_->toMSecsSinceEpoch();
      }
      sheet_.pop(FilterRule::create(action_, pattern, target_, options));
    } catch (...) {
      error_->setText(ruleErrorText(l_, std::current_exception()));
      // Shown explicitly because rebuild() hides the box while the error text is empty. The extra
      // line changes the content's height, hence the layout request that follows.
      errorBox_->show();
      requestSheetLayout(sheet_.parentWidget());
      // The error line sits below the conditions: bring it into view.
      QTimer::singleShot(0, errorBox_, [box = errorBox_] {
        // Climbs to the nearest enclosing scroll area and scrolls vertically with a margin of 20
        // pixels; without such an area nothing happens. The timer is bound to errorBox_, so it
        // does not fire once the box is gone.
        for (QWidget* w = box->parentWidget(); w != nullptr; w = w->parentWidget()) {
          if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            scroll->ensureWidgetVisible(box, 0, 20);
            break;
          }
        }
      });
    }
  }

 private:
  // Folders take no size or date conditions. The switch row and the visibility of the section
  // follow this rule, and submit() applies the same test before it reads any bound.
  bool conditionsAllowed() const { return target_ != FilterTarget::folders; }

  // Brings everything that depends on the fields up to date. It reads the state without changing
  // it, so callbacks first store their new value and then call this. The pattern and size edits
  // are left alone, which keeps their cursor and text while the user types.
  void rebuild() {
    actionSlot_->set(new SegmentedGrid<FilterAction>(
        {{FilterAction::exclude, qs(l_.excludeAction())}, {FilterAction::include, qs(l_.includeAction())}}, action_,
        [this](FilterAction a) {
          action_ = a;
          rebuild();
        },
        {}, {.cellHeight = 44, .labelSize = 13, .key = "rule-action"}));
    targetSlot_->set(new SegmentedGrid<FilterTarget>({{FilterTarget::files, qs(l_.filesLabel())},
                                                      {FilterTarget::folders, qs(l_.foldersLabel())},
                                                      {FilterTarget::both, qs(l_.bothLabel())}},
                                                     target_,
                                                     [this](FilterTarget t) {
                                                       target_ = t;
                                                       rebuild();
                                                     },
                                                     {}, {.cellHeight = 44, .labelSize = 13, .key = "rule-target"}));

    QString head = filterTargetText(l_, target_);
    // The target text also serves in running text, so its first letter is raised here: "files"
    // starts the sentence as "Files". The check guards the index against an empty translation.
    if (!head.isEmpty()) head[0] = head[0].toUpper();
    const QString trimmed = pattern_->text().trimmed();
    std::vector<TextRun> runs{{qs(l_.filterRuleHead(head.toStdString())), sentenceStyle}};
    // A pattern of blanks counts as missing, matching the trimming in submit(), so the sentence
    // quotes the pattern as it will be saved.
    if (trimmed.isEmpty()) {
      runs.push_back({qs(l_.thisPattern()), sentenceStyle});
    } else {
      runs.push_back({trimmed, [](const NativeColors& c) { return monoStyle(c, TypeSize::prose, c.accent, 1.5); }});
    }
    runs.push_back(
        {qs(action_ == FilterAction::exclude ? l_.filterExcludeTail() : l_.filterIncludeTail()), sentenceStyle});
    sentence_->setRuns(std::move(runs));

    // For folders the row shows off and gets an empty action, but advanced_ keeps its value.
    // Switching on the conditions, then choosing folders and then files again, brings the
    // conditions back.
    auto* row = switchSlot_->set(
        new SwitchRow({.label = qs(l_.advancedConditions()),
                       .help = qs(conditionsAllowed() ? l_.advancedConditionsHelp() : l_.folderConditionsUnavailable()),
                       .value = advanced_ && conditionsAllowed(),
                       .onChanged = conditionsAllowed() ? ToggleAction([this](bool on) {
                         advanced_ = on;
                         rebuild();
                       })
                                                        : ToggleAction(),
                       .divided = true,
                       .key = "rule-advanced"}));
    Q_UNUSED(row);
    conditions_->setVisible(advanced_ && conditionsAllowed());

    auto* dates = new QWidget;
    auto* dl = new QHBoxLayout(dates);
    dl->setContentsMargins(0, 0, 0, 0);
    dl->setSpacing(Metrics::controlGap);
    // The button's label doubles as the display of the bound: the chosen day once there is one,
    // the plain action text before that.
    dl->addWidget(new BlockButton({.label = after_ ? qs(l_.afterDateAction(dateLabel(after_->date()).toStdString()))
                                                   : qs(l_.modifiedAfterAction()),
                                   .onTap = [this] { pickDate(after_, qs(l_.modifiedAfterAction())); },
                                   .height = 44,
                                   .key = "rule-after"}));
    dl->addWidget(new BlockButton({.label = before_ ? qs(l_.beforeDateAction(dateLabel(before_->date()).toStdString()))
                                                    : qs(l_.modifiedBeforeAction()),
                                   .onTap = [this] { pickDate(before_, qs(l_.modifiedBeforeAction())); },
                                   .height = 44,
                                   .key = "rule-before"}));
    // Ignored makes the layout disregard the labels' width, so a long translated label or a date
    // does not widen the row, and the two buttons share the space evenly.
    for (auto* b : dates->findChildren<BlockButton*>()) b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    dateSlot_->set(dates);
    // Once submit() has set an error text, the box stays visible through later rebuilds.
    if (error_->text().isEmpty()) errorBox_->hide();
    requestSheetLayout(sheet_.parentWidget());
  }

  // `bound` is after_ or before_ itself, not a copy. Its address goes into the coroutine, which
  // stores the answer there after this method has returned.
  void pickDate(std::optional<QDateTime>& bound, QString title) {
    QDate initial = bound ? bound->date() : clock_.today();
    // The picker is given a start day within its range: a bound in 1985 opens at 1990-01-01. The
    // stored bound is not changed by this.
    initial = std::clamp(initial, kFirstDate, kLastDate);
    launch(awaitDate(datePicker().pickDate(this, std::move(title), initial, kFirstDate, kLastDate), &bound));
  }

  // Takes the picking task by value, so the coroutine owns it for as long as it waits. `bound`
  // points into this form and may be written only while the form is alive.
  QCoro::Task<> awaitDate(QCoro::Task<std::optional<QDate>> picking, std::optional<QDateTime>* bound) {
    QPointer<QWidget> alive(this);
    const std::optional<QDate> picked = co_await std::move(picking);
    // The order matters: the form may have been destroyed during the wait, and sheet_ is reached
    // through it, so `alive` is tested first. A cancelled picker leaves the earlier bound in
    // place, and a closing sheet is no longer rebuilt.
    if (!alive || !picked || sheet_.closing()) co_return;
    *bound = QDateTime(*picked, QTime(0, 0));  // the day's local start
    rebuild();
  }

  // Not owned; the form lives inside this sheet and closes it through pop().
  NativeSheet& sheet_;
  std::optional<FilterRule> edit_;
  app::Clock clock_;
  const l10n::AppLocalizations& l_;
  FilterAction action_;
  FilterTarget target_;
  // No value means no bound on that side. The bounds survive switching the conditions off and are
  // left out of the rule by submit().
  std::optional<QDateTime> after_;
  std::optional<QDateTime> before_;
  // The user's choice alone; whether conditions apply also depends on target_.
  bool advanced_;
  QLineEdit* pattern_;
  QLineEdit* minSize_;
  QLineEdit* maxSize_;
  RebuildHost* actionSlot_;
  RebuildHost* targetSlot_;
  RichLine* sentence_;
  RebuildHost* switchSlot_;
  RebuildHost* dateSlot_;
  SheetSection* conditions_;
  TextBlock* error_;
  QWidget* errorBox_;
};

// Copies the rule and the clock into the builder, which may run after this function has returned.
// The save action holds a plain pointer to the form, so the form must live as long as the sheet's
// actions.
NativeSheet::Builder ruleFormBuilder(std::optional<FilterRule> edit, app::Clock clock) {
  return [edit, clock](NativeSheet& sheet) {
    const auto& l = localizationsOf(sheet.parentWidget());
    auto* form = new FilterRuleForm(sheet, edit, clock);
    return new SheetScaffold(
        {.title = qs(edit ? l.editFilterRuleTitle() : l.newFilterRuleTitle()),
         .children = {form},
         .actions = {{.label = qs(l.cancelAction()), .onTap = [&sheet] { sheet.pop(); }, .key = "rule-cancel"},
                     {.label = qs(l.saveRuleAction()),
                      .onTap = [form] { form->submit(); },
                      .style = SheetActionStyle::filled,
                      .key = "rule-save",
                      .weight = 1.4}}});
  };
}

}  // namespace

// The result is the rule passed to pop() in submit(); the cancel action pops without a value,
// which gives none. `edit` is taken by value and never written back, so the caller has to replace
// its own copy with the answer.
QCoro::Task<std::optional<FilterRule>> showFilterRuleForm(QWidget* context, std::optional<FilterRule> edit,
                                                          app::Clock clock) {
  return showNativeSheet<FilterRule>(context, ruleFormBuilder(std::move(edit), std::move(clock)), {.scrimHeight = 126});
}

}  // namespace tw::ui
