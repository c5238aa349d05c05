/*
 * Builds the list of storage accounts, as a table or as stacked rows on compact windows, and
 * carries out their deletion. A change in the account or pairing list, or a switch between the two
 * layouts, leads to rebuild(), which makes a fresh widget tree from the providers' current values
 * and hands it to the rebuild host. Rows are not updated in place, so their menu actions carry
 * their own copy of the account. Deleting is a coroutine that asks on a sheet, has the accounts
 * notifier remove the account and reports a refusal, and the view may be destroyed while it waits.
 */
#include "app/ui/accounts_view/accounts_view.h"

#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/design_kit/transient_message.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "app/l10n/provider_localizations.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/ui/account_form/account_form.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/table.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

// Wrapping is off so that a long label or endpoint stays on one line and cannot make its row
// taller.
TextBlock* cell(const QString& text, StyleFn style) {
  return new TextBlock(text, std::move(style), {.wrap = false});
}

StyleFn protocolStyle() {
  return [](const NativeColors& c) { return eyebrowStyle(c); };
}
// Used both to draw the cells and to measure their column in accountColumns(); the two have to
// agree or the measured width no longer fits the text.
TextStyle labelStyle(const NativeColors& c) {
  return plainStyle(TypeSize::body, c.ink, 600);
}
TextStyle endpointStyle(const NativeColors& c) {
  return monoStyle(c, TypeSize::caption);
}
TextStyle usageStyle(const NativeColors& c) {
  return plainStyle(TypeSize::body, c.inkSecondary);
}

// What one table row shows.
struct TableRow {
  // The provider is held in upper case, exactly as drawn, because capitals measure differently
  // from the plain label.
  QString provider, label, endpoint, usage;
};

// The table's columns, measured by what its rows show.
std::vector<TableColumn> accountColumns(const l10n::AppLocalizations& l, const std::vector<TableRow>& rows) {
  // A palette is needed just to build the styles that are measured. The cells get the style
  // functions themselves, so this choice does not fix their colours.
  const NativeColors& c = NativeColors::light();
  QStringList providers, labels, endpoints, usages;
  for (const TableRow& r : rows) {
    providers << r.provider;
    labels << r.label;
    endpoints << r.endpoint;
    usages << r.usage;
  }
  // The order here has to match the list of cells given to TableLine in buildContent(). The last
  // column has no title and a fixed width of 44, and holds the row menu.
  return {{.label = qs(l.protocolColumn()),
           .width = 120,
           .fullWidth = widestText(providers, eyebrowStyle(c)),
           .cuts = true},
          {.label = qs(l.accountColumn()), .flex = 0.9, .fullWidth = widestText(labels, labelStyle(c)), .cuts = true},
          {.label = qs(l.endpointColumn()),
           .flex = 1.8,
           .fullWidth = widestText(endpoints, endpointStyle(c)),
           .cuts = true},
          {.label = qs(l.usedByColumn()), .width = 110, .fullWidth = widestText(usages, usageStyle(c)), .cuts = true},
          {.label = QString(), .width = 44, .fixed = true}};
}

// Kind, label and endpoint one above the other, the row menu at the end.
QWidget* compactAccountRow(const QString& provider, const QString& label, const QString& endpoint, Action onEdit,
                           Action onDelete) {
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Metrics::itemGap);
  auto* col = new QVBoxLayout;
  col->setSpacing(0);
  // Callers pass the provider's name in its normal case, so it is raised here; the table's rows
  // get theirs already in capitals.
  col->addWidget(cell(provider.toUpper(), protocolStyle()));
  col->addSpacing(7);
  col->addWidget(cell(label, [](const NativeColors& c) { return plainStyle(TypeSize::rowTitle, c.ink, 600); }));
  col->addSpacing(5);
  col->addWidget(cell(endpoint, [](const NativeColors& c) { return monoStyle(c, TypeSize::note); }));
  // The stretch of 1 gives the texts all the spare width, which leaves the menu at its own size on
  // the right.
  row->addLayout(col, 1);
  row->addWidget(new RowMenu(std::move(onEdit), std::move(onDelete)), 0, Qt::AlignVCenter);
  return new HairlineRow(content, {.padding = QMargins(Metrics::gutter, Metrics::rowPadding, 12, Metrics::rowPadding)});
}

}  // namespace

namespace {

// A plain function: the builder's captures are made outside any coroutine.
NativeSheet::Builder confirmBuilder(QString title, QString body, QString action, QString cancel) {
  // The texts are captured by value because the builder is run later by the sheet, when this
  // function's parameters are gone.
  return [title, body, action, cancel](NativeSheet& sheet) -> QWidget* {
    // The button actions outlive this call and may run once the sheet is destroyed; the guarded
    // pointer turns such a late tap into nothing.
    QPointer<NativeSheet> target(&sheet);
    return new SheetScaffold({.title = title,
                              .intro = new TextBlock(body, [](const NativeColors& c) { return proseStyle(c); }),
                              .actions = {{.label = cancel,
                                           .onTap =
                                               [target] {
                                                 if (target) target->pop(false);
                                               },
                                           .style = SheetActionStyle::outlined,
                                           .key = QStringLiteral("confirm-cancel"),
                                           .weight = 1},
                                          {.label = action,
                                           .onTap =
                                               [target] {
                                                 if (target) target->pop(true);
                                               },
                                           .style = SheetActionStyle::danger,
                                           .key = QStringLiteral("confirm-delete"),
                                           .weight = 1}},
                              .stackActions = true});
  };
}

}  // namespace

// The texts are taken by value: a coroutine's reference parameters could dangle once it is
// suspended, while values are kept in its frame.
QCoro::Task<bool> confirmAccountDelete(QWidget* context, QString title, QString body, QString action) {
  const QString cancel = qs(localizationsOf(context).cancelAction());
  // Held as a named local, the builder lives in the coroutine's frame until the sheet has been
  // answered.
  const NativeSheet::Builder builder = confirmBuilder(title, body, action, cancel);
  const std::optional<bool> answer = co_await showNativeSheet<bool>(context, builder, {.scrimHeight = 240});
  // A sheet that ends without an answer counts as a refusal, the same as the cancel button's
  // false.
  co_return answer.value_or(false);
}

AccountsView::AccountsView(app::Container& container, QWidget* parent) : QWidget(parent), container_(container) {
  setObjectName(QStringLiteral("accounts-view"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // The host has to exist before the first rebuild() at the end of this constructor, which puts
  // the content into it.
  host_ = new RebuildHost(this);
  root->addWidget(host_);
  container_.listen(app::accountsProvider, this, [this] { rebuild(); });
  // Pairings are followed too, because the usage column counts them for each account.
  container_.listen(app::pairingsProvider, this, [this] { rebuild(); });
  rebuild();
}

void AccountsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // builtCompact_ holds 0 or 1 for the layout last built, and -1 before any. Going from a wide to
  // a compact window compares 0 with 1 and rebuilds; a resize within one layout leaves the widgets
  // alone.
  if (builtCompact_ != static_cast<int>(isCompact(this))) rebuild();
}

void AccountsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The constructor may have built the content before the view had its final window and size, so
  // the layout is checked once more when it is shown.
  if (builtCompact_ != static_cast<int>(isCompact(this))) rebuild();
}

void AccountsView::report(const QString& message) {
  if (messages_)
    messages_(message);
  else
    showTransientMessage(this, message);
}

void AccountsView::addAccount() {
  launch(showAccountForm(this, container_));
}

// Passing an account makes the form edit it; addAccount() calls the same form without one.
void AccountsView::editAccount(const data::Account& account) {
  launch(showAccountForm(this, container_, account));
}

// The account is a copy because a successful removal changes the account list, and the rebuild
// that follows replaces the row whose menu action held the original.
QCoro::Task<> AccountsView::deleteAccount(data::Account account) {
  QPointer<AccountsView> self(this);
  const auto& l = localizationsOf(this);
  const QString title = qs(l.deleteAccountTitle(account.label));
  const QString body = qs(l.deleteAccountBody());
  const QString action = qs(l.deleteAccountAction());
  // Bound before the first wait, so that the removal can go on through this reference even if the
  // view is destroyed while the sheet is open.
  app::Container& container = container_;
  const bool confirmed = co_await confirmAccountDelete(this, title, body, action);
  if (!confirmed) co_return;
  // Stays empty when the removal succeeds, so the message below is limited to refusals.
  std::optional<int> inUse;
  try {
    co_await container.notifier(app::accountsProvider).remove(account.id);
  } catch (const app::AccountInUse& refusal) {
    inUse = refusal.count();
  }
  // The view is tested again because it may have gone during either wait. The text is fetched
  // through self for the same reason.
  if (inUse && self) self->report(qs(localizationsOf(self).accountInUseError(*inUse)));
}

void AccountsView::rebuild() {
  const bool compact = isCompact(this);
  builtCompact_ = compact;
  host_->set(buildContent(compact));
}

QWidget* AccountsView::buildContent(bool compact) {
  const auto& l = localizationsOf(this);
  const l10n::ProviderLocalizations texts(l);
  const std::vector<data::Account> accounts = container_.read(app::accountsProvider);
  std::map<std::string, int> uses;
  for (const data::Pairing& p : container_.read(app::pairingsProvider)) ++uses[p.accountId];

  // The old scroll area belongs to content that is about to be replaced. Clearing the pointer here
  // also leaves it null when the empty state returns early.
  scroll_ = nullptr;
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  const QString title = qs(l.accountsTitle());
  const QString subtitle = accounts.empty() ? qs(l.noAccountsConnected())
                                            : qs(l.connectedAccountsSummary(static_cast<int64_t>(accounts.size())));
  const QString addLabel = qs(l.addAccountAction());
  Action onAdd = [this] { addAccount(); };
  if (compact) {
    col->addSpacing(static_cast<int>(compactTopInset(this)));
    col->addWidget(new ScreenHeader({.title = title, .subtitle = subtitle}));
    col->addSpacing(Metrics::headerGap);
    col->addWidget(new ActionStrip(
        {{.icon = Icon::add, .label = addLabel, .onTap = onAdd, .key = QStringLiteral("add-account")}}));
  } else {
    col->addWidget(new DesktopHeader(
        {.title = title,
         .subtitle = subtitle,
         .actions = {new HeaderAction(
             {.icon = Icon::add, .label = addLabel, .onTap = onAdd, .key = QStringLiteral("add-account")})}}));
  }

  // Without accounts there is neither a table nor a footnote; the empty state takes all the height
  // left under the header.
  if (accounts.empty()) {
    auto* empty = new EmptyState(Icon::cloud, qs(l.noAccountsTitle()), qs(l.noAccountsBody()));
    empty->setObjectName(QStringLiteral("accounts-empty"));
    col->addWidget(empty, 1);
    return content;
  }

  const auto usageOf = [&](const data::Account& account) {
    // The count() test keeps the lookup from adding zero entries to the map. Three pairings on one
    // account give the text for 3; an account that is missing from the map gives 0 and the
    // "nothing yet" text.
    const int count = uses.count(account.id) ? uses[account.id] : 0;
    return count > 0 ? qs(l.pairingCount(count)) : qs(l.nothingYet());
  };
  const auto rowOf = [&](const data::Account& account) {
    return TableRow{qs(texts.providerLabel(account.kind)).toUpper(), QString::fromStdString(account.label),
                    qs(data::ProviderDescriptor::of(account.kind).subtitle(account.settings)), usageOf(account)};
  };
  std::vector<TableRow> tableRows;
  // All rows are put into text before the first one is laid out, since each column's full width
  // depends on its widest entry.
  for (const data::Account& account : accounts) tableRows.push_back(rowOf(account));
  const std::vector<TableColumn> columns = accountColumns(l, tableRows);
  if (!compact) col->addWidget(new TableHeader(columns));
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  for (const data::Account& account : accounts) {
    const QString provider = qs(texts.providerLabel(account.kind));
    const QString endpoint = qs(data::ProviderDescriptor::of(account.kind).subtitle(account.settings));
    const QString label = QString::fromStdString(account.label);
    // Captured by value: the local list of accounts is gone by the time the menu is used.
    Action onEdit = [this, account] { editAccount(account); };
    Action onDelete = [this, account] { launch(deleteAccount(account)); };
    QWidget* row = nullptr;
    if (compact) {
      row = compactAccountRow(provider, label, endpoint, onEdit, onDelete);
    } else {
      // Made by the same function as the measured rows, so the drawn text is the text the columns
      // were sized for.
      const TableRow t = rowOf(account);
      row = new TableLine(columns,
                          {cell(t.provider, protocolStyle()), cell(t.label, labelStyle),
                           cell(t.endpoint, endpointStyle), cell(t.usage, usageStyle), new RowMenu(onEdit, onDelete)},
                          {.height = 56, .semanticLabel = provider + QStringLiteral(": ") + label});
    }
    // The id, unlike the label, stays the same when an account is renamed, so rows can be found by
    // this name.
    row->setObjectName(QStringLiteral("account-") + QString::fromStdString(account.id));
    rows->addWidget(row);
  }
  auto* note = new FootNote(
      qs(l.credentialsKeychainNote()),
      compact ? QMargins(Metrics::gutter, Metrics::blockGap, Metrics::gutter, Metrics::sectionGap)
              : QMargins(Metrics::tableGutter, Metrics::blockGap, Metrics::tableGutter, Metrics::sectionGap),
      TypeSize::caption);
  note->setObjectName(QStringLiteral("accounts-footnote"));
  // The limit is 620 + 40 = 660 on compact windows and 620 + 60 = 680 beside the table, which
  // keeps the note's lines short in a wide window.
  note->setMaximumWidth(620 + (compact ? 40 : 60));
  rows->addWidget(note);
  // Takes up the spare height, so that a short list stays at the top instead of spreading out.
  rows->addStretch();
  scroll_ = plainScrollArea(list, {.key = QStringLiteral("accounts-scroll"), .transparentViewport = false});
  col->addWidget(scroll_, 1);
  return content;
}

}  // namespace tw::ui
