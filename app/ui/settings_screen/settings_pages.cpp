/*
 * Builds the frame the settings pages share and the pages that let the user choose or type one
 * value. The base constructor lays out header and body, and each derived constructor then fills
 * that body. Both pickers turn a table of values into rows through one template, and a tap closes
 * the page before the value goes to the callback; the text editor does the same when it is
 * submitted. Nothing is stored here: the callback's owner decides what to do with the result.
 */
#include "app/ui/settings_screen/settings_pages.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

constexpr qreal kPageTopDesign = 70;
constexpr int kRowHeight = 52;

// A picker row's content: the label, and the check mark on the current one.
class ChoiceLine : public QWidget {
 public:
  ChoiceLine(const QString& label, bool selected, const QString& selectedName) : label_(label), selected_(selected) {
    // The line paints itself and has no layout to give it a size, so without this minimum it would
    // ask for no height.
    setMinimumHeight(20);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The check mark is only painted, so assistive technology learns of the selection from this
    // description.
    if (selected_) setAccessibleDescription(selectedName);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const NativeColors& c = NativeColors::of(this);
    const TextStyle style = plainStyle(TypeSize::rowTitle, c.ink);
    qreal right = width();
    if (selected_) {
      paintIcon(p, Icon::check, QRectF(right - 18, 0, 18, height()), 18, c.accent);
      right -= 18 + 12;
    }
    // Centres one line of text by its line box. Wrapping is off, so a long label does not grow
    // past its row.
    drawText(p, QRectF(0, (height() - style.lineBox()) / 2, right, style.lineBox()), label_, style, {.wrap = false});
  }

 private:
  QString label_;
  bool selected_;
};

template <typename T>
struct Choice {
  T value;
  QString label;
  QString key;
};

// The rows of a picker, a rule above the first; a tap closes the page with
// that row's value.
template <typename T>
void addChoices(QVBoxLayout* col, SettingsPage* page, const std::vector<Choice<T>>& choices, T current,
                const QString& selectedName, std::function<void(T)> onDone) {
  bool first = true;
  for (const auto& choice : choices) {
    // Marks the row whose value equals the current one; if no choice equals it, no row is marked.
    const bool on = choice.value == current;
    auto* line = new ChoiceLine(choice.label, on, selectedName);
    const T value = choice.value;
    auto* row = new HairlineRow(
        line, {.onTap =
                   [page, value, onDone] {
                     // The page leaves first and the callback runs second, the order
                     // TextEditScreen::submit keeps too. A tap on the row already marked is no
                     // special case: it closes the page and hands back the unchanged value. An
                     // empty callback is allowed.
                     page->leave();
                     if (onDone) onDone(value);
                   },
               .padding = QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::rowPadding),
               .topRule = first,
               .minHeight = kRowHeight,
               .semanticLabel = on ? choice.label + QStringLiteral(", ") + selectedName : choice.label,
               .key = choice.key});
    row->setChecked(on);
    col->addWidget(row);
    first = false;
  }
}

// The prefix brings its own dash, as in "theme-" and "locale-"; nothing is put between the two
// parts.
QString keyOf(std::string_view prefix, std::string_view name) {
  return qs(prefix) + qs(name);
}

}  // namespace

// The system case leaves the switch and shares the last return, so a value outside the enum also
// gets the system label. With no default branch, the compiler can warn when a new mode has no
// case.
QString themeModeLabel(data::AppThemeMode mode, const l10n::AppLocalizations& l) {
  switch (mode) {
    case data::AppThemeMode::light:
      return qs(l.themeLight());
    case data::AppThemeMode::dark:
      return qs(l.themeDark());
    case data::AppThemeMode::system:
      break;
  }
  return qs(l.themeSystem());
}

// Only the fallback comes from the catalogue. A language's own name reads the same whatever
// language the app is shown in, so users can find theirs in a list they cannot otherwise read.
QString localeLabel(data::AppLocale locale, const l10n::AppLocalizations& l) {
  const auto name = data::nativeName(locale);
  return name ? qs(*name) : qs(l.languageSystem());
}

// The body is created here, before any derived constructor runs, which is why those can use body()
// from their first line. It has the only stretch factor, so it gets the height left below the
// header.
SettingsPage::SettingsPage(const QString& title, QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addSpacing(static_cast<int>(compactTopInset(this, kPageTopDesign)));
  col->addWidget(new ScreenHeader({.title = title, .titleSize = 32, .onBack = [this] { leave(); }}));
  col->addSpacing(Metrics::sectionGap);
  body_ = new QWidget;
  col->addWidget(body_, 1);
}

// Only closes the page; no callback runs from here, so the back chevron can use it directly.
void SettingsPage::leave() {
  popPage(this);
}

// Asks for the colours at each paint, so a changed palette shows with the next repaint.
void SettingsPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), NativeColors::of(this).canvas);
}

ThemePickerScreen::ThemePickerScreen(data::AppThemeMode current, const l10n::AppLocalizations& l, Done onDone,
                                     QWidget* parent)
    : SettingsPage(qs(l.themeLabel()), parent) {
  setObjectName(QStringLiteral("theme-picker"));
  auto* col = new QVBoxLayout(body());
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // One choice for each entry of the mode table, in the table's order, so a mode added there shows
  // up here as well.
  std::vector<Choice<data::AppThemeMode>> choices;
  for (const auto& [mode, name] : data::kAppThemeModeNames.entries)
    choices.push_back({mode, themeModeLabel(mode, l), keyOf("theme-", name)});
  addChoices<data::AppThemeMode>(col, this, choices, current, qs(l.selectedSemantics()), std::move(onDone));
  auto* note =
      new FootNote(qs(l.systemThemeHelp()), QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, 0));
  note->setObjectName(QStringLiteral("theme-note"));
  col->addWidget(note);
  col->addStretch(1);
}

// Differs from the theme picker in that rows and note sit in a scroll area, so a list taller than
// the page can still be reached to its end.
LocalePickerScreen::LocalePickerScreen(data::AppLocale current, const l10n::AppLocalizations& l, Done onDone,
                                       QWidget* parent)
    : SettingsPage(qs(l.languageLabel()), parent) {
  setObjectName(QStringLiteral("locale-picker"));
  auto* outer = new QVBoxLayout(body());
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  std::vector<Choice<data::AppLocale>> choices;
  for (const auto& [locale, name] : data::kAppLocaleNames.entries)
    choices.push_back({locale, localeLabel(locale, l), keyOf("locale-", name)});
  addChoices<data::AppLocale>(col, this, choices, current, qs(l.selectedSemantics()), std::move(onDone));
  auto* note = new FootNote(qs(l.languageSystemDescription()),
                            QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::sectionGap));
  note->setObjectName(QStringLiteral("locale-note"));
  col->addWidget(note);
  col->addStretch(1);
  outer->addWidget(plainScrollArea(inner, {.key = QStringLiteral("locale-scroll")}));
}

TextEditScreen::TextEditScreen(const QString& title, const QString& initialText, const QString& help,
                               const QString& saveLabel, Done onDone, QWidget* parent)
    : SettingsPage(title, parent), onDone_(std::move(onDone)) {
  setObjectName(QStringLiteral("text-edit-page"));
  auto* col = new QVBoxLayout(body());
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  field_ = new QLineEdit(initialText);
  field_->setObjectName(QStringLiteral("setting-text"));
  field_->setFont(monoStyle(NativeColors::of(this), TypeSize::lead).font());
  field_->setMinimumHeight(44);
  // Return and the save button both lead to submit(), which lets only the first of them through.
  connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
  // The stack focuses the page it pushes; the field takes that focus.
  setFocusProxy(field_);
  auto* fieldRow = new QVBoxLayout;
  fieldRow->setContentsMargins(Metrics::gutter, 0, Metrics::gutter, 0);
  fieldRow->setSpacing(Metrics::controlGap);
  fieldRow->addWidget(field_);
  fieldRow->addWidget(new TextBlock(help, [](const NativeColors& c) { return proseStyle(c); }));
  col->addLayout(fieldRow);
  // Pushes the rule and the save button down to the page's lower edge.
  col->addStretch(1);
  col->addWidget(new Hairline);
  auto* footer = new QVBoxLayout;
  footer->setContentsMargins(Metrics::gutter, Metrics::itemGap, Metrics::gutter, static_cast<int>(bottomInset(this)));
  footer->addWidget(new BlockButton({.label = saveLabel,
                                     .onTap = [this] { submit(); },
                                     .fill = &NativeColors::accent,
                                     .borderColor = &NativeColors::accent,
                                     .textColor = &NativeColors::onAccent,
                                     .height = 48,
                                     .key = QStringLiteral("setting-save")}));
  col->addLayout(footer);
}

// The focus proxy only redirects focus that is given to the page; this asks for it each time the
// page is shown, so typing can start at once.
void TextEditScreen::showEvent(QShowEvent* event) {
  SettingsPage::showEvent(event);
  field_->setFocus(Qt::OtherFocusReason);
}

void TextEditScreen::submit() {
  if (done_) return;
  // Set before the page leaves, so a second Return or tap that arrives while it is closing returns
  // above and the callback runs at most once.
  done_ = true;
  const QString text = field_->text().trimmed();
  // Text and callback are copied to locals before leave(), so the call below needs nothing from
  // the page any more. "  Desk  " is handed over as "Desk"; a blank field hands over an empty
  // string, and the receiver has to deal with that.
  Done done = onDone_;
  leave();
  if (done) done(text);
}

}  // namespace tw::ui
