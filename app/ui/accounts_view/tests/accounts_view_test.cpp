// The accounts view on a real database: what each row says, the empty
// state, deleting with and without pairings, and pictures of both layouts.
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/state/tests/support/run_task.h"
#include "app/ui/account_form/tests/screen_fixture.h"
#include "app/ui/accounts_view/accounts_view.h"
#include "app/ui/design_kit/actions.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

using data::ProviderKind;

// Name, local path and remote prefix are derived from the id, which keeps several pairings on one
// account distinct from each other.
data::Pairing pairing(const std::string& id, const std::string& accountId) {
  data::Pairing p;
  p.id = id;
  p.name = "Pairing " + id;
  p.localPath = "/tmp/" + id;
  p.accountId = accountId;
  p.remotePrefix = id;
  p.direction = "twoWay";
  return p;
}

// Every show() puts a new view into a new window and drops the previous window, so `view` is valid
// until the next show() or the end of the test. `messages` is not cleared in between and gathers
// the refusals of the whole test.
class AccountsViewTest : public testing::ScreenFixture {
 protected:
  void show(QSize size, Brightness brightness = Brightness::light, const l10n::AppLocalizations* l10n = nullptr) {
    window = testing::makeWindow(size, brightness);
    // Has to come before the view is made, because its constructor already builds the texts.
    if (l10n) installLocalizations(window.get(), *l10n);
    auto* l = new QVBoxLayout(window.get());
    l->setContentsMargins(0, 0, 0, 0);
    view = new AccountsView(*container, window.get());
    // Refusals are collected here instead of appearing on the window, so tests can compare their
    // exact wording.
    view->setMessageSink([this](const QString& m) { messages.push_back(m); });
    l->addWidget(view);
    QApplication::processEvents();
  }
  // The ids sort differently from the labels: "a-nas" is "Home NAS" and "b-s3" is "Backups". A
  // list ordered by id would therefore fail the order check.
  void addAccounts() {
    auto& accounts = container->notifier(app::accountsProvider);
    app::testing::runTask(accounts.add(data::Account("a-nas", "Home NAS", ProviderKind::webdav,
                                                     {{"baseUrl", "https://nas.local/dav/"}, {"username", "ann"}}),
                                       {{"password", "pw"}}));
    app::testing::runTask(accounts.add(
        data::Account("b-s3", "Backups", ProviderKind::s3,
                      {{"endpoint", "s3.example.com"}, {"port", ""}, {"useSsl", "true"}, {"bucket", "photos"}}),
        {{"accessKey", "AK"}, {"secretKey", "SK"}}));
    app::testing::runTask(accounts.add(
        data::Account("c-sftp", "Server", ProviderKind::sftp,
                      {{"host", "box.example"}, {"port", "22"}, {"username", "ann"}, {"basePath", "/data"}}),
        {{"password", "pw"}}));
    auto& pairings = container->notifier(app::pairingsProvider);
    // All three pairings use one account. That one must refuse deletion, while the other two show
    // no use and can be removed.
    for (const char* id : {"p1", "p2", "p3"}) pairings.add(pairing(id, "a-nas"));
  }
  // The texts of a row's cells, in order.
  QStringList rowTexts(const QString& accountId) {
    // A missing row gives an empty list, which fails the comparison in the test rather than
    // crashing it.
    QStringList out;
    auto* row = find(QStringLiteral("account-") + accountId);
    if (!row) return out;
    for (auto* t : row->findChildren<TextBlock*>()) out << t->text();
    return out;
  }
  // Chooses "delete" in the row menu of an account.
  void chooseDelete(const QString& accountId) {
    // Returns with the confirmation sheet open and unanswered; the test then clicks one of its
    // buttons. A failed assertion in here ends this helper but not the test that called it.
    auto* menu = find(QStringLiteral("account-") + accountId)->findChild<RowMenu*>();
    ASSERT_NE(menu, nullptr);
    menu->activate();
    // The menu, and later the sheet, may need turns of the event loop to appear, so both are
    // waited for.
    ASSERT_TRUE(testing::waitFor([&] { return menu->openMenu() != nullptr; }));
    auto* entry = menu->openMenu()->findChild<Tappable*>(QStringLiteral("delete"));
    ASSERT_NE(entry, nullptr);
    entry->activate();
    ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("confirm-delete")) != nullptr; }));
  }

  AccountsView* view = nullptr;
  QStringList messages;
};

TEST_F(AccountsViewTest, NoAccountShowsTheEmptyStateAndTheAddAction) {
  for (QSize size : {QSize(1000, 700), QSize(390, 760)}) {
    show(size);
    EXPECT_NE(find(QStringLiteral("accounts-empty")), nullptr);
    EXPECT_NE(find(QStringLiteral("add-account")), nullptr);
    // The footnote belongs to the list, which is not built when there are no accounts.
    EXPECT_EQ(find(QStringLiteral("accounts-footnote")), nullptr);
    EXPECT_TRUE(showsText("No storage accounts connected"));
  }
}

TEST_F(AccountsViewTest, RowsShowKindLabelEndpointAndUse) {
  addAccounts();
  show(QSize(1100, 700));
  EXPECT_EQ(rowTexts("a-nas"), (QStringList{"WEBDAV", "Home NAS", "https://nas.local/dav/ · ann", "3 pairings"}));
  EXPECT_EQ(rowTexts("b-s3"), (QStringList{"S3-COMPATIBLE", "Backups", "s3.example.com · photos", "Nothing yet"}));
  // User, host, port and base path are joined into one endpoint text; the S3 account above has an
  // empty port, and none is shown for it.
  EXPECT_EQ(rowTexts("c-sftp"), (QStringList{"SFTP", "Server", "ann@box.example:22/data", "Nothing yet"}));
  // The announced name keeps the provider's normal case, though the cell itself reads "WEBDAV".
  EXPECT_EQ(find(QStringLiteral("account-a-nas"))->accessibleName(), "WebDAV: Home NAS");
  // Rows follow the list's order (by label).
  EXPECT_LT(find(QStringLiteral("account-b-s3"))->y(), find(QStringLiteral("account-a-nas"))->y());
  EXPECT_NE(find(QStringLiteral("accounts-footnote")), nullptr);

  // Compact rows show no usage; German keeps WEBDAV and localizes S3.
  static const l10n::AppLocalizationsDe de;
  show(QSize(390, 760), Brightness::light, &de);
  // Three texts here against four in the table: the compact row has no usage entry.
  EXPECT_EQ(rowTexts("a-nas"), (QStringList{"WEBDAV", "Home NAS", "https://nas.local/dav/ · ann"}));
  EXPECT_EQ(rowTexts("b-s3").value(0), qs(de.providerS3Label()).toUpper());
}

TEST_F(AccountsViewTest, DeletingIsRefusedWhilePairingsUseTheAccount) {
  addAccounts();
  show(QSize(1100, 700));
  chooseDelete("a-nas");
  click(QStringLiteral("confirm-delete"));
  // The refusal arrives from a running task after the click, so the message is waited for before
  // anything is compared.
  ASSERT_TRUE(testing::waitFor([&] { return !messages.empty(); }));
  EXPECT_EQ(messages, QStringList{"In use by 3 pairings. Delete those pairings first."});
  EXPECT_EQ(container->read(app::accountsProvider).size(), 3u);
  // A refused deletion must leave the stored credentials as well as the list entry, or the account
  // would stay behind without its password.
  EXPECT_TRUE(secrets->entry("account.a-nas").has_value());

  // Cancelled: nothing changes.
  chooseDelete("b-s3");
  click(QStringLiteral("confirm-cancel"));
  // Waiting for the button to disappear makes sure the sheet is gone before the next one is
  // opened; otherwise the next search could find the old buttons.
  ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("confirm-cancel")) == nullptr; }));
  EXPECT_EQ(container->read(app::accountsProvider).size(), 3u);

  // Confirmed for an unused account: it goes with its row and credentials.
  chooseDelete("b-s3");
  click(QStringLiteral("confirm-delete"));
  // The row vanishes through the view's own listener: the removal changes the account list, and
  // that rebuilds the content.
  ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("account-b-s3")) == nullptr; }));
  EXPECT_EQ(container->read(app::accountsProvider).size(), 2u);
  EXPECT_FALSE(secrets->entry("account.b-s3").has_value());
  // Still the single message from the first refusal; neither the cancelled nor the successful
  // deletion added one.
  EXPECT_EQ(messages.size(), 1);
}

TEST_F(AccountsViewTest, Screenshots) {
  addAccounts();
  for (auto brightness : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(1100, 640), QSize(390, 760)})
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        show(size, brightness, l);
        // Layout, brightness and language together make each picture's name unique within this
        // loop.
        const QString name = QStringLiteral("%1-%2-%3")
                                 .arg(testing::layoutName(size),
                                      testing::brightnessName(brightness), qs(l->localeCode()));
        testing::saveShot(window.get(), "accounts_view", name);
      }
  // The empty state and the refusal.
  container->notifier(app::pairingsProvider);
  show(QSize(1100, 640));
  // An empty sink sends report() down its other path, the transient message on the window, which
  // is what this picture should show.
  view->setMessageSink({});
  chooseDelete("a-nas");
  click(QStringLiteral("confirm-delete"));
  ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("transient-message")) != nullptr; }));
  QApplication::processEvents();
  testing::saveShot(window.get(), "accounts_view", "desktop-light-en-in-use");
}

// Kept apart from the test above because that one fills the database, and the empty state needs
// one without accounts.
TEST_F(AccountsViewTest, EmptyScreenshots) {
  for (auto brightness : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(1100, 640), QSize(390, 760)}) {
      show(size, brightness);
      testing::saveShot(
          window.get(), "accounts_view",
          QStringLiteral("empty-%1-%2")
              .arg(testing::layoutName(size), testing::brightnessName(brightness)));
    }
}

}  // namespace
}  // namespace tw::ui
