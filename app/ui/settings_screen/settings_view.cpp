/*
 * Shows the app's settings in a wide or a compact layout and runs the support and setup actions.
 * Each edit goes through save(), which writes the settings; the listener on them then builds the
 * whole content anew, so no control is updated by hand. The device name field alone outlives these
 * rebuilds and is moved out of the old content and into the new. Slow actions run as coroutines
 * that hold the view weakly, because it may be gone when they resume. While an export or import
 * runs, a busy flag takes the handlers off both buttons.
 */
#include "app/ui/settings_screen/settings_view.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <variant>

#include "app/services/diagnostics/diagnostics.h"
#include "app/services/setup_service/setup_service.h"
#include "app/services/update_service/update_service.h"
#include "app/services/update_service/update_service_provider.h"
#include "app/state/accounts_notifier.h"
#include "app/state/derived_values.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/ui/design_kit/external_link.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/home_screen/confirm_delete.h"
#include "app/ui/home_screen/home_sync_actions.h"
#include "app/ui/onboarding_screen/setup_error_message.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/settings_screen/settings_pages.h"
#include "app/ui/settings_screen/wrap_row.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "core/errors.h"

namespace tw::ui {
namespace {

using data::AppLocale;
using data::AppSettings;
using data::AppThemeMode;

constexpr int kColumnMaxWidth = 760;
constexpr int kControlWidth = 290;
constexpr int kDeviceFieldMaxWidth = 300;
constexpr int kDescriptionMaxWidth = 560;
constexpr int kRowGap = 14;
constexpr int kButtonGap = 8;

// Returns a function, so the colour comes from the palette passed in when it is called. The line
// height of 1.45 gives the small help texts more room between lines.
StyleFn helpStyle() {
  return [](const NativeColors& c) {
    TextStyle s = plainStyle(12, c.inkTertiary);
    s.height = 1.45;
    return s;
  };
}

// Shows `text` over the window the action started in, if it is still there.
void tell(const QPointer<QWidget>& host, const std::string& text) {
  if (host) showTransientMessage(host, qs(text));
}

// The build label, once it is known; empty while it is worked out and when
// it failed.
QCoro::Task<> fillBuildLine(QPointer<TextBlock> line, app::Container& container) {
  std::string label;
  try {
    auto value = container.read(app::buildLabelProvider);
    // A rebuild during this wait deletes the line, hence the weak pointer and the test below. Each
    // build launches a task of its own for its own new line, so nothing has to be carried over.
    label = co_await app::AsyncValue<std::string>::get(value);
  } catch (...) {
    // The task is launched and not awaited by the layouts, so a failure ends here and the line
    // stays empty.
    co_return;
  }
  if (line) line->setText(qs(label));
}

// The errors of the pairings in their error state, in list order.
std::vector<std::string> pairingErrors(app::Container& container) {
  std::vector<std::string> errors;
  // Held by value, so the loop walks a list of its own while it reads the state of each pairing.
  const std::vector<data::Pairing> pairings = container.read(app::pairingsProvider);
  for (const auto& pairing : pairings) {
    const app::PairingStatus& status = container.read(app::syncControllerProvider(pairing.id));
    // Pairings in another state add nothing, so the list can be shorter than the number of
    // pairings; the report gets that number separately.
    if (const auto* error = std::get_if<app::StatusError>(&status)) errors.push_back(error->message);
  }
  return errors;
}

// Window, catalogue and services are fetched before the first wait, while the view surely exists.
// After each wait the view has to be tested again before anything is done for it.
QCoro::Task<> runUpdateCheck(QPointer<SettingsView> self, app::Container& container) {
  const QPointer<QWidget> host = self->window();
  const l10n::AppLocalizations l = localizationsOf(self);
  const app::AppVersionFn version = container.read(app::appVersionProvider);
  const std::shared_ptr<app::UpdateService> service = container.read(app::updateServiceProvider);
  std::optional<app::ReleaseInfo> release;
  bool failed = false;
  try {
    const std::string current = co_await version();
    release = co_await service->check(current, true);
  } catch (const app::UpdateCheckException&) {
    // Only noted here, so that the test for a vanished view comes before any message. Other kinds
    // of error end the task without one.
    failed = true;
  } catch (...) {
    co_return;
  }
  // With the view gone, neither a message is shown nor a download opened.
  if (!self) co_return;
  if (failed) {
    tell(host, std::string(l.updateCheckError()));
    co_return;
  }
  // No release means there is nothing newer to offer; that is a normal answer and not a failure.
  if (!release) {
    tell(host, std::string(l.upToDateMessage()));
    co_return;
  }
  const bool opened = co_await openExternalLink(qs(release->downloadUrl));
  // Opening the link was another wait, so the view is tested once more.
  if (!opened && self) tell(host, std::string(l.installerOpenError()));
}

QCoro::Task<> runCopyDiagnostics(QPointer<SettingsView> self, app::Container& container) {
  const QPointer<QWidget> host = self->window();
  const l10n::AppLocalizations l = localizationsOf(self);
  const app::AppVersionFn version = container.read(app::appVersionProvider);
  try {
    const std::string current = co_await version();
    // Errors, pairings and accounts are read after the wait for the version, so the report
    // describes the state at the moment of copying.
    const std::vector<std::string> errors = pairingErrors(container);
    const auto pairingCount = static_cast<int64_t>(container.read(app::pairingsProvider).size());
    std::vector<data::ProviderKind> kinds;
    // Of each account only its kind is passed on, in list order; two accounts of one kind give two
    // entries.
    for (const auto& account : container.read(app::accountsProvider)) kinds.push_back(account.kind);
    const std::string text = app::buildDiagnostics(current, errors, pairingCount, kinds);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard the task ends here, so the message below never claims a copy that was
    // not made.
    if (!clipboard) co_return;
    clipboard->setText(qs(text));
  } catch (...) {
    co_return;
  }
  // If the view has gone meanwhile, the text is on the clipboard all the same and only the message
  // is left out.
  if (self) tell(host, std::string(l.diagnosticsCopiedMessage()));
}

QCoro::Task<> runExport(QPointer<SettingsView> self, app::Container& container, std::function<void(bool)> setBusy) {
  // A QCoro task runs at once up to its first wait, so the flag is set before exportSetup()
  // returns to its caller and a second tap already finds the view busy.
  setBusy(true);
  const QPointer<QWidget> host = self->window();
  const l10n::AppLocalizations l = localizationsOf(self);
  const std::shared_ptr<app::SetupService> service = container.read(app::setupServiceProvider);
  try {
    // A result of false is no error and shows nothing. The message depends on the window and not
    // on the view, so it still appears when the view was closed during the export.
    if (co_await service->exportSetup()) tell(host, std::string(l.setupExportedMessage()));
  } catch (...) {
    // The exception can be asked for only inside the handler, so the message is made right here.
    tell(host, setupErrorMessage(std::current_exception(), l));
  }
  // Success and failure both arrive here, because the handler does not return; otherwise the
  // buttons would stay without their handlers.
  if (self) setBusy(false);
}

QCoro::Task<> runImport(QPointer<SettingsView> self, app::Container& container, std::function<void(bool)> setBusy) {
  const l10n::AppLocalizations l = localizationsOf(self);
  // Either pairings or accounts are enough to ask first; with neither, there is nothing to replace
  // and the import starts directly.
  const bool hasSetup =
      !container.read(app::pairingsProvider).empty() || !container.read(app::accountsProvider).empty();
  if (hasSetup &&
      !co_await confirmDelete(self, qs(l.replaceSetupTitle()), qs(l.replaceSetupBody()), qs(l.replaceSetupAction())))
    co_return;
  // The view is not marked busy while the question is open. In that time it may have closed, or an
  // export or another import may have started, so both are tested again before this one goes on.
  if (!self || self->busy()) co_return;
  // Set only after the confirmation, so a declined question never touches the flag or causes a
  // rebuild.
  setBusy(true);
  const QPointer<QWidget> host = self->window();
  const std::shared_ptr<app::SetupService> service = container.read(app::setupServiceProvider);
  try {
    if (co_await service->importSetup()) tell(host, std::string(l.setupImportedMessage()));
  } catch (...) {
    tell(host, setupErrorMessage(std::current_exception(), l));
  }
  if (self) setBusy(false);
}

// The content of the scroll view. The view sizes it by its height at the
// viewport's width, but never below its minimum size hint, which for a
// layout of wrapping texts is their height at their narrowest; so the page
// asks for no minimum height of its own.
class ScrollPage : public QWidget {
 public:
  ScrollPage() { setAutoFillBackground(false); }
  QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

// The plain pieces the layouts are assembled from.
TextBlock* text(const QString& t, StyleFn style, TextLayoutOptions options = {}) {
  return new TextBlock(t, std::move(style), options);
}

QWidget* vertical(std::initializer_list<QWidget*> parts, int spacing) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(spacing);
  for (QWidget* p : parts) col->addWidget(p);
  return w;
}

// A control of a fixed width at the start of its slot.
QWidget* fixedWidth(QWidget* control, int width) {
  // The control keeps this width however wide its slot is; the stretch beside it takes the rest.
  control->setFixedWidth(width);
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(control);
  row->addStretch(1);
  return w;
}

// An empty Action gives a button without a handler, which is how export and import are switched
// off while busy. The height of 36 matches the minimum of the device name field, beside which the
// save button stands.
BlockButton* button(const QString& label, Action onTap, const QString& key = {}, bool accent = false) {
  BlockButtonParams params{.label = label, .onTap = std::move(onTap), .height = 36, .key = key};
  if (accent) params.textColor = &NativeColors::accent;
  return new BlockButton(params);
}

// The content is resized to the viewport's width and its texts wrap there, so no horizontal bar is
// needed. The viewport paints no background of its own, which lets what lies behind show through.
QScrollArea* newScroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setObjectName(QStringLiteral("settings-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

// One on/off setting as both layouts need it. Label and help are views and not copies, so they may
// be used only while the catalogue they come from exists.
struct SwitchSetting {
  std::string_view label;
  std::string_view help;
  bool value;
  // Turns the new position into a change of one field, which save() lays over the current
  // settings; the others keep their values.
  std::function<AppSettings::Changes(bool)> change;
  const char* key;
};

// The single list behind the switches of both layouts: a setting added here appears in each, in
// this order and under the same key.
std::vector<SwitchSetting> switchSettings(const AppSettings& s, const l10n::AppLocalizations& l) {
  return {{l.launchAtLoginLabel(), l.launchAtLoginHelp(), s.launchAtLogin,
           [](bool v) { return AppSettings::Changes{.launchAtLogin = v}; }, "launch-at-login"},
          {l.notificationsLabel(), l.notificationsHelp(), s.notificationsEnabled,
           [](bool v) { return AppSettings::Changes{.notificationsEnabled = v}; }, "notifications"},
          {l.closeToTrayLabel(), l.closeToTrayHelp(), s.closeToTray,
           [](bool v) { return AppSettings::Changes{.closeToTray = v}; }, "close-to-tray"}};
}

}  // namespace

// The default opener ignores its widget and does nothing; a screen appears only where the provider
// is given another opener.
const app::Provider<SetupCodeScreenOpener> setupCodeScreenOpenerProvider("setupCodeScreenOpenerProvider",
                                                                         [](app::Ref&) -> SetupCodeScreenOpener {
                                                                           return [](QWidget*) {};
                                                                         });

// Built on the first call and kept until the program ends, so the reference may be held.
const QUrl& supportUrl() {
  static const QUrl url(QStringLiteral("https://tarnwicker.app/support"));
  return url;
}

// The field is created hidden as a child of the view, because rebuild() uses it right away and
// only the desktop layout shows it. The listener is set up before the first build, and that build
// may still go by the wrong width or language; showEvent corrects it.
SettingsView::SettingsView(app::Container& container, QWidget* parent) : QWidget(parent), container_(container) {
  setObjectName(QStringLiteral("settings-view"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // Filled once from the settings of this moment; it keeps what is typed.
  deviceName_ = new QLineEdit(QString::fromStdString(container_.read(app::settingsProvider).deviceName), this);
  deviceName_->setMaximumWidth(kDeviceFieldMaxWidth);
  deviceName_->setMinimumHeight(36);
  deviceName_->hide();
  connect(deviceName_, &QLineEdit::returnPressed, this, [this] { saveDeviceName(); });
  container_.listen(app::settingsProvider, this, [this] {
    rebuild();
    // The root installs the new language on the same change; should it
    // hear of it after this view, the next turn builds again in it.
    QTimer::singleShot(0, this, [this] { rebuildIfStale(); });
  });
  rebuild();
}

// Layout and language are what a build takes from its surroundings. If both still match, nothing
// is built and the controls on show stay as they are.
void SettingsView::rebuildIfStale() {
  if (builtCompact_ != static_cast<int>(isCompact(this)) || builtLocale_ != localizationsOf(this).localeCode())
    rebuild();
}

SettingsView::~SettingsView() = default;

void SettingsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A resize can change the layout but not the language, so only the first is compared. Resizing
  // within one layout leaves the content alone.
  if (builtCompact_ != static_cast<int>(isCompact(this))) rebuild();
}

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Made before it was placed, the view may have been built in another
  // window's width or language.
  rebuildIfStale();
}

void SettingsView::save(const AppSettings::Changes& changes) {
  // Starts from the settings as they are now and not from those the content was built with. If the
  // theme is changed and then the language, the second save already contains the new theme.
  const AppSettings next = container_.read(app::settingsProvider).copyWith(changes);
  try {
    // Nothing is refreshed here after a success; the listener set in the constructor does that.
    container_.notifier(app::settingsProvider).save(next);
  } catch (...) {
    // The stored row and the shown settings stay as they were.
    showTransientMessage(this, qs(errorText(std::current_exception())));
  }
}

void SettingsView::setBusy(bool busy) {
  // Setting the same value again returns early and saves a rebuild. A real change needs one,
  // because the buttons get or lose their handlers only while they are built.
  if (busy_ == busy) return;
  busy_ = busy;
  rebuild();
}

void SettingsView::saveDeviceName() {
  const QString name = deviceName_->text().trimmed();
  // A blank name is not saved: the stored one stays, and the field keeps what was typed.
  if (name.isEmpty()) return;
  save({.deviceName = name.toStdString()});
}

// The work is done in a free coroutine that gets a weak pointer and not this, so after a wait it
// can find out whether the view still exists.
QCoro::Task<> SettingsView::checkForUpdates() {
  return runUpdateCheck(QPointer<SettingsView>(this), container_);
}

QCoro::Task<> SettingsView::copyDiagnostics() {
  return runCopyDiagnostics(QPointer<SettingsView>(this), container_);
}

QCoro::Task<> SettingsView::exportSetup() {
  // While busy, the caller gets a task that is already finished, so it can launch or await the
  // result in the same way in both cases.
  if (busy_) return []() -> QCoro::Task<> { co_return; }();
  QPointer<SettingsView> self(this);
  // The callback is called again at the end of the work, perhaps after the view is gone; then it
  // does nothing.
  return runExport(self, container_, [self](bool busy) {
    if (self) self->setBusy(busy);
  });
}

QCoro::Task<> SettingsView::importSetup() {
  // Turns away a call made while work is running. Calls made while the question is open pass here
  // and are sorted out by the second test in runImport.
  if (busy_) return []() -> QCoro::Task<> { co_return; }();
  QPointer<SettingsView> self(this);
  return runImport(self, container_, [self](bool busy) {
    if (self) self->setBusy(busy);
  });
}

void SettingsView::showSetupCode() {
  const SetupCodeScreenOpener open = container_.read(setupCodeScreenOpenerProvider);
  if (open) open(this);
}

void SettingsView::showLicenses() {
  pushPage(this, new LicensesPage(localizationsOf(this)));
}

void SettingsView::contactSupport() {
  // The lambda captures nothing on purpose: it is gone after this statement, while its coroutine
  // may still be waiting, and a capture would then be read from a destroyed object.
  launch([]() -> QCoro::Task<> { co_await openExternalLink(supportUrl().toString()); }());
}

void SettingsView::pickTheme(AppThemeMode current) {
  // The picker may outlive this view, so its callback tests a weak pointer. Saving is all it has
  // to do, as the row's new value comes with the rebuild.
  QPointer<SettingsView> self(this);
  pushPage(this, new ThemePickerScreen(current, localizationsOf(this), [self](AppThemeMode mode) {
             if (self) self->save({.themeMode = mode});
           }));
}

void SettingsView::pickLocale(AppLocale current) {
  QPointer<SettingsView> self(this);
  pushPage(this, new LocalePickerScreen(current, localizationsOf(this), [self](AppLocale locale) {
             // A new language reaches the view twice: through the rebuild on the saved settings,
             // and through the check one turn later in case the catalogue was not yet replaced.
             if (self) self->save({.locale = locale});
           }));
}

void SettingsView::renameDevice(const std::string& current) {
  QPointer<SettingsView> self(this);
  const auto& l = localizationsOf(this);
  pushPage(this, new TextEditScreen(qs(l.deviceNameTitle()), QString::fromStdString(current), qs(l.deviceNameHelp()),
                                    qs(l.saveAction()), [self](const QString& name) {
                                      // The editor hands over trimmed text that may be empty; an
                                      // empty name is dropped, the same rule saveDeviceName()
                                      // follows.
                                      if (self && !name.isEmpty()) self->save({.deviceName = name.toStdString()});
                                    }));
}

// Replaces the whole content in a fixed order: note scroll position and focus, rescue the name
// field, retire the old content, build the new one, then put focus and position back.
void SettingsView::rebuild() {
  const bool compact = isCompact(this);
  // Compared before the next line overwrites the old layout. The scroll position is kept only
  // within one layout, since the same offset means another place in the other.
  const bool sameLayout = builtCompact_ == static_cast<int>(compact);
  builtCompact_ = compact;
  builtLocale_ = localizationsOf(this).localeCode();
  const AppSettings settings = container_.read(app::settingsProvider);

  // The old content may hold the control whose tap led here, so it goes
  // later; until then it is hidden and answers to no key.
  const int scrolledTo = sameLayout && scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  // Read before the field is hidden, because hiding a widget takes its focus away.
  const bool fieldHadFocus = deviceName_->hasFocus();
  deviceName_->hide();
  // Makes the field a child of the view again; left inside the old content, it would be deleted
  // along with it.
  deviceName_->setParent(this);
  deviceName_->setObjectName(QString());
  if (content_) {
    content_->hide();
    // Old and new controls exist side by side until the deletion happens. Without their names the
    // old ones cannot be found in place of the new ones.
    for (QWidget* w : content_->findChildren<QWidget*>()) w->setObjectName(QString());
    content_->deleteLater();
  }
  scroll_ = newScroll(this);
  content_ = scroll_;
  // Hidden while it is filled and shown once it is in the layout, so no half-built list appears.
  content_->hide();
  scroll_->setWidget(compact ? buildCompact(settings) : buildDesktop(settings));
  layout()->addWidget(content_);
  content_->show();
  // Gives the focus back after a save by Return, so typing can go on. The compact layout does not
  // show the field and skips this.
  if (!compact && fieldHadFocus) deviceName_->setFocus(Qt::OtherFocusReason);
  if (scrolledTo > 0) {
    QPointer<QScrollArea> scroll = scroll_;
    // Limited to the range the bar has at this moment: if 400 is wanted and the range still ends
    // at 0, this gives 0 and the timer below sets 400.
    scroll_->verticalScrollBar()->setValue(scrolledTo);
    // The range is known once the new list has been laid out.
    QTimer::singleShot(0, scroll_, [scroll, scrolledTo] {
      if (scroll) scroll->verticalScrollBar()->setValue(scrolledTo);
    });
  }
}

QWidget* SettingsView::desktopDeviceRow() {
  const auto& l = localizationsOf(this);
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kButtonGap);
  // Moves the one lasting field into this row. That is safe only after rebuild() has taken it out
  // of the old content, so this is called from a build alone.
  deviceName_->setParent(w);
  deviceName_->setObjectName(QStringLiteral("device-name"));
  row->addWidget(deviceName_, 1);
  auto* saveButton = button(
      qs(l.saveAction()), [this] { saveDeviceName(); }, QStringLiteral("device-name-save"));
  row->addWidget(saveButton);
  auto* help = text(qs(l.deviceNameHelp()), helpStyle());
  // Keeps the help from being squeezed into a very narrow, tall column when space is short.
  help->setMinimumWidth(160);
  row->addSpacing(8);
  row->addWidget(help, 1);
  // Changing its parent hid the field, so it has to be shown explicitly.
  deviceName_->show();
  return w;
}

QWidget* SettingsView::buildDesktop(const AppSettings& settings) {
  const auto& l = localizationsOf(this);
  auto* page = new ScrollPage;
  auto* outer = new QVBoxLayout(page);
  // The layout must not impose its own minimum size on the page, or the height of 0 that
  // ScrollPage asks for would have no effect.
  outer->setSizeConstraint(QLayout::SetNoConstraint);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(new DesktopHeader({.title = qs(l.settingsTitle()), .subtitle = qs(l.desktopSettingsSubtitle())}));

  auto* columnHolder = new QHBoxLayout;
  columnHolder->setContentsMargins(30, 0, 30, 30);
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("settings-column"));
  column->setMaximumWidth(kColumnMaxWidth);
  // No alignment flags: an aligned item gets its plain size hint, which
  // ignores how tall the wrapping rows become at this width.
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The column grows up to its maximum of 760 and the stretch takes what is left. A page 1000 wide
  // has 940 between its margins: 760 for the column and 180 of empty space to its right. At 700
  // the column gets all 640.
  columnHolder->addWidget(column, 1);
  columnHolder->addStretch(0);
  outer->addLayout(columnHolder);
  outer->addStretch(1);

  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(kRowGap);
  auto section = [&](std::string_view title) { col->addWidget(new PrefsSection(qs(title))); };

  section(l.thisDeviceSection());
  col->addWidget(new PrefsRow(qs(l.deviceNameTitle()), desktopDeviceRow()));

  // Comes from the same table and the same labels as the compact layout's picker, so both offer
  // the modes in one order.
  std::vector<Segment<AppThemeMode>> modes;
  for (const auto& entry : data::kAppThemeModeNames.entries)
    modes.push_back({entry.first, themeModeLabel(entry.first, l)});
  const AppThemeMode currentMode = settings.themeMode;
  auto* theme = new SegmentedGrid<AppThemeMode>(
      modes, currentMode, [this](AppThemeMode mode) { save({.themeMode = mode}); },
      [this, currentMode] { save({.themeMode = currentMode}); }, {.key = QStringLiteral("theme-mode")});
  col->addWidget(new PrefsRow(qs(l.themeLabel()), fixedWidth(theme, kControlWidth)));

  std::vector<SelectItem<AppLocale>> locales;
  for (const auto& entry : data::kAppLocaleNames.entries) locales.push_back({entry.first, localeLabel(entry.first, l)});
  auto* language = new SelectField<AppLocale>(
      settings.locale, locales, [this](AppLocale locale) { save({.locale = locale}); }, QStringLiteral("app-locale"));
  col->addWidget(new PrefsRow(qs(l.languageLabel()), fixedWidth(language, kControlWidth)));

  section(l.whileRunningSection());
  for (const SwitchSetting& s : switchSettings(settings, l)) {
    // Copied out of the list, which exists only for this loop, whereas the handler is called much
    // later.
    auto change = s.change;
    auto* toggle = new NativeSwitch(s.value, [this, change](bool v) { save(change(v)); });
    toggle->setObjectName(QString::fromLatin1(s.key));
    // The switch has no text of its own and its label is a separate part of the row, so it is
    // named for assistive technology here.
    toggle->setAccessibleName(qs(s.label));
    auto* control = new QWidget;
    auto* row = new QHBoxLayout(control);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    row->addWidget(text(qs(s.help), helpStyle()), 1, Qt::AlignVCenter);
    col->addWidget(new PrefsRow(qs(s.label), control));
  }

  section(l.supportSection());
  auto* support = new WrapRow(kButtonGap);
  support->add(button(
      qs(l.checkForUpdatesAction()), [this] { launch(checkForUpdates()); }, QStringLiteral("check-for-updates")));
  support->add(button(
      qs(l.copyDiagnosticsAction()), [this] { launch(copyDiagnostics()); }, QStringLiteral("copy-diagnostics")));
  support->add(button(
      qs(l.contactSupportAction()), [this] { contactSupport(); }, QStringLiteral("contact-support")));
  support->add(button(
      qs(l.thirdPartyLicensesAction()), [this] { showLicenses(); }, QStringLiteral("third-party-licenses")));
  col->addWidget(new PrefsRow(qs(l.updateAndSupportLabel()), support));

  section(l.copySetupSection());
  auto* files = new WrapRow(kButtonGap);
  // While busy, export and import have no handler; the rebuild in setBusy() brings it back. The
  // setup code beside them stays available.
  files->add(button(qs(l.exportSetupAction()), busy_ ? Action{} : Action([this] { launch(exportSetup()); }),
                    QStringLiteral("export-setup")));
  files->add(button(qs(l.importSetupAction()), busy_ ? Action{} : Action([this] { launch(importSetup()); }),
                    QStringLiteral("import-setup")));
  files->add(button(
      qs(l.showSetupCodeAction()), [this] { showSetupCode(); }, QStringLiteral("setup-code"), true));
  auto* description = text(qs(l.setupTransferDescription()), helpStyle());
  description->setObjectName(QStringLiteral("setup-description"));
  description->setMaximumWidth(kDescriptionMaxWidth);
  col->addWidget(new PrefsRow(qs(l.setupFileLabel()), vertical({files, description}, 12), true));

  auto* buildLine = text({}, [](const NativeColors& c) { return proseStyle(c, 12); });
  buildLine->setObjectName(QStringLiteral("build-line"));
  col->addSpacing(6);
  col->addWidget(buildLine);
  // Started once the line has its place. The text may arrive much later, or never, so the line
  // begins empty.
  launch(fillBuildLine(buildLine, container_));
  return page;
}

// Offers the same settings and actions as the desktop layout under largely the same keys, but the
// name, the theme and the language open a page of their own instead of being edited in the list.
QWidget* SettingsView::buildCompact(const AppSettings& settings) {
  const auto& l = localizationsOf(this);
  auto* page = new ScrollPage;
  auto* col = new QVBoxLayout(page);
  col->setSizeConstraint(QLayout::SetNoConstraint);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addSpacing(static_cast<int>(compactTopInset(this)));
  col->addWidget(
      new ScreenHeader({.title = qs(l.settingsTitle()), .titleSize = 32, .subtitle = qs(l.syncSettingsSubtitle())}));
  col->addSpacing(20);
  auto eyebrow = [&](std::string_view title) { col->addWidget(new Eyebrow(qs(title))); };
  // Adds one action row. An empty handler makes a row without a tap action, and the optional value
  // is shown only by rows that pass one.
  auto action = [&](std::string_view label, Action onTap, const char* key, std::optional<QString> value = {}) {
    col->addWidget(new SettingRow({.label = qs(label),
                                   .value = std::move(value),
                                   .accentLabel = true,
                                   .onTap = std::move(onTap),
                                   .key = key ? QString::fromLatin1(key) : QString()}));
  };

  eyebrow(l.thisDeviceSection());
  // Copied so that the tap handler owns its value, as with mode and locale below. The copies do
  // not go stale, because any change of the settings builds these rows again.
  const std::string deviceName = settings.deviceName;
  col->addWidget(new SettingRow({.label = qs(l.deviceNameTitle()),
                                 .value = QString::fromStdString(deviceName),
                                 .monoValue = true,
                                 .onTap = [this, deviceName] { renameDevice(deviceName); },
                                 .key = QStringLiteral("device-name")}));
  const AppThemeMode mode = settings.themeMode;
  col->addWidget(new SettingRow({.label = qs(l.themeLabel()),
                                 .value = themeModeLabel(mode, l),
                                 .onTap = [this, mode] { pickTheme(mode); },
                                 .key = QStringLiteral("theme-mode")}));
  const AppLocale locale = settings.locale;
  col->addWidget(new SettingRow({.label = qs(l.languageLabel()),
                                 .value = localeLabel(locale, l),
                                 .onTap = [this, locale] { pickLocale(locale); },
                                 .key = QStringLiteral("app-locale")}));

  eyebrow(l.behaviourSection());
  for (const SwitchSetting& s : switchSettings(settings, l)) {
    // Copied for the same reason as in the desktop layout: the handler outlives the list of
    // switches.
    auto change = s.change;
    col->addWidget(new SwitchRow({.label = qs(s.label),
                                  .help = qs(s.help),
                                  .value = s.value,
                                  .onChanged = [this, change](bool v) { save(change(v)); },
                                  .divided = true,
                                  .key = QString::fromLatin1(s.key)}));
  }

  eyebrow(l.supportSection());
  action(
      l.checkForUpdatesAction(), [this] { launch(checkForUpdates()); }, "check-for-updates");
  action(
      l.copyDiagnosticsAction(), [this] { launch(copyDiagnostics()); }, "copy-diagnostics");
  action(
      l.contactSupportAction(), [this] { contactSupport(); }, "contact-support");
  action(
      l.thirdPartyLicensesAction(), [this] { showLicenses(); }, "third-party-licenses");

  eyebrow(l.copySetupSection());
  action(
      l.setupCodeTitle(), [this] { showSetupCode(); }, "setup-code", qs(l.scanFromAnotherDevice()));
  // Follows the busy flag as the desktop buttons do, so switching layouts during an export does
  // not bring the handlers back.
  action(l.exportSetupAction(), busy_ ? Action{} : Action([this] { launch(exportSetup()); }), "export-setup");
  action(l.importSetupAction(), busy_ ? Action{} : Action([this] { launch(importSetup()); }), "import-setup");

  col->addWidget(new Hairline);
  auto* buildLine = text({}, [](const NativeColors& c) { return proseStyle(c, 12); });
  buildLine->setObjectName(QStringLiteral("build-line"));
  auto* buildHolder = new QWidget;
  auto* holder = new QVBoxLayout(buildHolder);
  holder->setContentsMargins(20, 16, 20, 0);
  holder->addWidget(buildLine);
  col->addWidget(buildHolder);
  // Room below the last line, so it can be scrolled clear of the screen's lower edge. The inset is
  // cut to whole pixels first: 33.5 gives 33 + 24 = 57.
  col->addSpacing(static_cast<int>(bottomInset(this)) + 24);
  col->addStretch(1);
  launch(fillBuildLine(buildLine, container_));
  return page;
}

}  // namespace tw::ui
