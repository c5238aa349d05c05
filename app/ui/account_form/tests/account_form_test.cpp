// The provider chooser and the account form driven through real widgets:
// the controls each kind gets, validation, saving through the shared state,
// and connection tests against the loopback WebDAV, SFTP and S3 servers.
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>

#include "app/state/accounts_notifier.h"
#include "app/state/tests/support/run_task.h"
#include "app/ui/account_form/account_form.h"
#include "app/ui/account_form/tests/screen_fixture.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/theme/localizations_scope.h"
#include "providers/http/tests/support/scripted_http_server.h"

namespace tw::ui {
namespace {

using data::ProviderKind;

QCoro::Task<> runForm(QWidget* context, app::Container& container, std::optional<data::Account> edit,
                      std::shared_ptr<std::optional<bool>> out) {
  *out = co_await showAccountForm(context, container, std::move(edit));
}

// A loopback port nothing listens on.
int closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

QString readFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

class AccountForm : public testing::ScreenFixture {
 protected:
  void SetUp() override { window = testing::makeWindow(QSize(900, 800)); }

  // Starts the form; for a new account picks `kind` in the chooser.
  void open(std::optional<ProviderKind> kind, std::optional<data::Account> edit = std::nullopt) {
    ASSERT_TRUE(testing::waitFor([&] { return form() == nullptr; }));
    outcome = std::make_shared<std::optional<bool>>();
    runForm(window.get(), *container, std::move(edit), outcome);
    if (kind) {
      ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("provider-s3")) != nullptr; }));
      click(QStringLiteral("provider-") + qs(data::kProviderKindNames.name(*kind)));
    }
    ASSERT_TRUE(testing::waitFor([&] { return form() != nullptr; }));
  }
  AccountFormSheet* form() const { return find<AccountFormSheet>(QStringLiteral("account-form")); }

  // Types `text` into the input of a field key, replacing what it held.
  void type(const QString& key, const QString& text) {
    const QString name = QStringLiteral("field-") + key;
    if (auto* multi = find<QPlainTextEdit>(name)) {
      multi->setFocus();
      multi->setPlainText(text);  // a pasted key
      return;
    }
    auto* line = find<QLineEdit>(name);
    ASSERT_NE(line, nullptr) << name.toStdString();
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    QTest::keyClicks(line, text);
  }
  QString textOf(const QString& key) const {
    if (auto* multi = find<QPlainTextEdit>(QStringLiteral("field-") + key)) return multi->toPlainText();
    auto* line = find<QLineEdit>(QStringLiteral("field-") + key);
    return line ? line->text() : QStringLiteral("<none>");
  }

  // Runs the connection test and answers the result line.
  QString testConnection() {
    click(QStringLiteral("account-form-test"));
    EXPECT_TRUE(testing::waitFor([&] { return !form()->testing(); }, 60000));
    EXPECT_TRUE(tappable(QStringLiteral("account-form-test")));
    auto* line = find(QStringLiteral("account-form-result"));
    return line ? line->accessibleName() : QString();
  }

  void save() {
    click(QStringLiteral("account-form-save"));
    ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }, 20000));
  }

  // Fills a new WebDAV form for the Apache server.
  void fillWebDav(const QString& password) {
    type("label", "Apache");
    type("baseUrl", qs(*testing::env("TW_APACHE_WEBDAV_URL")));
    type("username", qs(*testing::env("TW_APACHE_WEBDAV_USER")));
    type("password", password);
  }
  void fillSftp(const QString& host, const QString& port) {
    type("label", "sshd");
    type("host", host);
    type("port", port);
    type("username", qs(*testing::env("SSHD_USER")));
    type("basePath", qs(*testing::env("SSHD_ROOT")));
  }

  std::string knownHosts() const { return dir.path().toStdString() + "/known_hosts"; }
  data::Account onlyAccount() const {
    const auto accounts = container->read(app::accountsProvider);
    EXPECT_EQ(accounts.size(), 1u);
    return accounts.empty() ? data::Account{} : accounts.front();
  }
  std::optional<std::string> storedSecret(const std::string& id) const { return secrets->entry("account." + id); }

  std::shared_ptr<std::optional<bool>> outcome;
};

TEST_F(AccountForm, ChooserOffersThreeKindsAndCancelOpensNothing) {
  for (int how = 0; how < 2; ++how) {
    outcome = std::make_shared<std::optional<bool>>();
    runForm(window.get(), *container, std::nullopt, outcome);
    ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("provider-s3")) != nullptr; }));
    EXPECT_NE(find(QStringLiteral("provider-webdav")), nullptr);
    EXPECT_NE(find(QStringLiteral("provider-sftp")), nullptr);
    EXPECT_EQ(find(QStringLiteral("provider-github")), nullptr);
    auto* s3 = find(QStringLiteral("provider-s3"));
    auto* dav = find(QStringLiteral("provider-webdav"));
    auto* sftp = find(QStringLiteral("provider-sftp"));
    EXPECT_LT(s3->mapTo(window.get(), QPoint()).y(), dav->mapTo(window.get(), QPoint()).y());
    EXPECT_LT(dav->mapTo(window.get(), QPoint()).y(), sftp->mapTo(window.get(), QPoint()).y());
    EXPECT_EQ(s3->accessibleName(), "S3-compatible");
    if (how == 0)
      click(QStringLiteral("provider-cancel"));
    else
      QTest::mouseClick(find(QStringLiteral("nativeSheet")), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));
    EXPECT_FALSE(**outcome);
    EXPECT_EQ(form(), nullptr);
  }
}

TEST_F(AccountForm, NewFormsStartWithTheDescriptorDefaults) {
  open(ProviderKind::s3);
  auto* endpoint = find(QStringLiteral("field-endpoint"));
  auto* port = find(QStringLiteral("field-port"));
  ASSERT_TRUE(endpoint && port);
  // Endpoint and port share a row; the port is 82 wide.
  EXPECT_EQ(endpoint->mapTo(window.get(), QPoint()).y(), port->mapTo(window.get(), QPoint()).y());
  EXPECT_EQ(port->width(), 82);
  auto* https = find<SwitchRow>(QStringLiteral("field-useSsl"));
  ASSERT_NE(https, nullptr);
  EXPECT_TRUE(https->toggle()->value());
  EXPECT_EQ(textOf("region"), "us-east-1");
  EXPECT_EQ(find<QLineEdit>(QStringLiteral("field-secretKey"))->echoMode(), QLineEdit::Password);
  QTest::mouseClick(https, Qt::LeftButton, {}, https->rect().center());
  EXPECT_EQ(form()->values().at("useSsl"), "false");
  click(QStringLiteral("account-form-cancel"));
  ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));

  open(ProviderKind::sftp);
  EXPECT_EQ(textOf("port"), "22");
  EXPECT_EQ(textOf("basePath"), "/");
  auto* key = find<QPlainTextEdit>(QStringLiteral("field-privateKey"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->placeholderText(), "Paste an OpenSSH private key, not a path to one");
  EXPECT_EQ(find(QStringLiteral("field-host"))->mapTo(window.get(), QPoint()).y(),
            find(QStringLiteral("field-port"))->mapTo(window.get(), QPoint()).y());
}

TEST_F(AccountForm, SaveIsRefusedUntilTheFormIsComplete) {
  open(ProviderKind::sftp);
  // Blank label and host: Required under each, nothing saved.
  click(QStringLiteral("account-form-save"));
  EXPECT_NE(find(QStringLiteral("field-label-error")), nullptr);
  EXPECT_NE(find(QStringLiteral("field-host-error")), nullptr);
  EXPECT_EQ(find(QStringLiteral("field-password-error")), nullptr);
  type("label", "Box");
  type("host", "box.example");
  type("username", "ann");
  type("port", "abc");
  const struct {
    const char* port;
    const char* password;
    const char* expected;
  } cases[] = {
      {"abc", "pw", "Port must be a number"},
      {"22", "", "Enter a password or a private key"},
  };
  for (const auto& c : cases) {
    type("port", c.port);
    type("password", c.password);
    click(QStringLiteral("account-form-save"));
    auto* line = find(QStringLiteral("account-form-result"));
    ASSERT_NE(line, nullptr) << c.expected;
    EXPECT_EQ(line->accessibleName(), c.expected);
    EXPECT_FALSE(line->property("ok").toBool());
    EXPECT_EQ(find(QStringLiteral("field-host-error")), nullptr);
  }
  EXPECT_TRUE(container->read(app::accountsProvider).empty());
  // A private key alone is enough.
  type("privateKey", "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n");
  save();
  EXPECT_TRUE(**outcome);
  const data::Account account = onlyAccount();
  EXPECT_EQ(account.label, "Box");
  // Exactly the kind's settings; the key went to the credential store.
  EXPECT_EQ(account.settings,
            (data::StringMap{{"host", "box.example"}, {"port", "22"}, {"username", "ann"}, {"basePath", "/"}}));
  EXPECT_NE(storedSecret(account.id)->find("BEGIN OPENSSH"), std::string::npos);
  EXPECT_FALSE(databaseBytes().contains("BEGIN OPENSSH"));
}

TEST_F(AccountForm, EditingShowsSecretsBlankAndKeepsThemWhenLeftBlank) {
  data::Account stored(
      "acc-1", "Repo", ProviderKind::github,
      {{"owner", "ann"}, {"repo", "notes"}, {"branch", "main"}, {"apiBaseUrl", "https://api.x/"}, {"stale", "gone"}});
  app::testing::runTask(container->notifier(app::accountsProvider).add(stored, {{"token", "tok-123"}}));
  open(std::nullopt, stored);
  for (const char* key : {"owner", "repo", "branch", "apiBaseUrl", "token"})
    EXPECT_NE(find(QStringLiteral("field-") + key), nullptr) << key;
  EXPECT_EQ(textOf("owner"), "ann");
  EXPECT_EQ(textOf("token"), "");
  // A GitHub account cannot be tested.
  EXPECT_EQ(testConnection(), "Failed: The GitHub provider is not connected yet");
  type("label", "Notes");
  save();
  const data::Account account = onlyAccount();
  EXPECT_EQ(account.label, "Notes");
  EXPECT_EQ(account.settings.count("stale"), 0u);
  EXPECT_EQ(*storedSecret("acc-1"), R"({"token":"tok-123"})");
}

// The stored password belongs to the address it was saved with: a test of
// an edited, unsaved address with the field left blank must not send it
// there, and saving such an edit asks for the password again.
TEST_F(AccountForm, AnEditedAddressIsNeverTestedWithTheStoredPassword) {
  tw::testing::ScriptedHttpServer recorder([](const tw::testing::RecordedRequest&) {
    return tw::testing::ScriptedResponse{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"rec\""}}};
  });
  const std::string oldPassword = "old-pw-8d1e";
  data::Account stored(
      "acc-1", "Home", ProviderKind::webdav,
      {{"baseUrl", "http://127.0.0.1:" + std::to_string(closedPort()) + "/dav/"}, {"username", "ann"}});
  app::testing::runTask(container->notifier(app::accountsProvider).add(stored, {{"password", oldPassword}}));
  const auto sentTheOldPassword = [&] {
    const auto basic = QByteArray::fromStdString("ann:" + oldPassword).toBase64().toStdString();
    for (const auto& request : recorder.requests())
      if (request.header("Authorization").value_or("").find(basic) != std::string::npos) return true;
    return false;
  };

  open(std::nullopt, stored);
  type("baseUrl", qs(recorder.baseUrl() + "/dav/"));
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  EXPECT_FALSE(sentTheOldPassword());
  click(QStringLiteral("account-form-save"));
  EXPECT_NE(find(QStringLiteral("field-password-error")), nullptr);
  EXPECT_EQ(onlyAccount().settings.at("baseUrl"), stored.settings.at("baseUrl"));
  // Back at the saved address, a blank field stands for the stored password again.
  type("baseUrl", qs(stored.settings.at("baseUrl")));
  type("label", "Renamed");
  save();
  EXPECT_TRUE(**outcome);
  EXPECT_EQ(*storedSecret("acc-1"), R"({"password":")" + oldPassword + R"("})");
  EXPECT_FALSE(sentTheOldPassword());
}

// User information typed in layers (an address pasted into another, or
// before the scheme) leaves none of itself in what is stored, and what is
// stored reads back as the same address when the account is saved again.
TEST_F(AccountForm, AnAddressWithLayersOfUserInformationIsStoredWithoutAny) {
  open(ProviderKind::webdav);
  type("label", "Home");
  type("baseUrl", "https://x@https://alice:secret@dav.example/files/");
  type("username", "ann");
  type("password", "pw");
  save();
  ASSERT_TRUE(**outcome);
  const data::Account made = onlyAccount();
  EXPECT_EQ(made.settings.at("baseUrl"), "https://https://dav.example/files/");
  // Saved again unchanged: the same address, and the stored password stays.
  open(std::nullopt, made);
  type("label", "Home again");
  save();
  ASSERT_TRUE(**outcome);
  EXPECT_EQ(onlyAccount().settings, made.settings);
  EXPECT_EQ(*storedSecret(made.id), R"({"password":"pw"})");
  // An edit may skip the scheme check; it loses the layers all the same.
  open(std::nullopt, onlyAccount());
  type("baseUrl", "x@https://alice:secret@dav.example/files/");
  type("password", "pw2");
  save();
  ASSERT_TRUE(**outcome);
  EXPECT_EQ(onlyAccount().settings.at("baseUrl"), "https://dav.example/files/");
  EXPECT_FALSE(databaseBytes().contains("secret"));
}

TEST_F(AccountForm, WhileATestRunsTheLinkWaitsAndSavingStaysOpen) {
  // A server that takes the connection and never answers holds the test.
  auto silent = std::make_unique<QTcpServer>();
  ASSERT_TRUE(silent->listen(QHostAddress::LocalHost, 0));
  open(ProviderKind::webdav);
  type("label", "Silent");
  type("baseUrl", QStringLiteral("http://127.0.0.1:%1/dav/").arg(silent->serverPort()));
  type("username", "ann");
  type("password", "pw");
  click(QStringLiteral("account-form-test"));
  ASSERT_TRUE(form()->testing());
  EXPECT_EQ(find(QStringLiteral("account-form-test"))->accessibleName(), "Testing...");
  EXPECT_FALSE(tappable(QStringLiteral("account-form-test")));
  EXPECT_TRUE(tappable(QStringLiteral("account-form-save")));
  EXPECT_TRUE(tappable(QStringLiteral("account-form-cancel")));
  EXPECT_EQ(find(QStringLiteral("account-form-result")), nullptr);
  // The window keeps answering meanwhile.
  type("label", "Still typing");
  EXPECT_TRUE(form()->testing());
  silent.reset();
  ASSERT_TRUE(testing::waitFor([&] { return !form()->testing(); }, 60000));
  EXPECT_TRUE(find(QStringLiteral("account-form-result"))->accessibleName().startsWith("Failed: "));
  EXPECT_EQ(find(QStringLiteral("account-form-test"))->accessibleName(), "Test connection");
  EXPECT_EQ(textOf("label"), "Still typing");
}

TEST_F(AccountForm, WebDavAccountTestedSavedAndTestedAgainWhenEdited) {
  if (testing::withoutServer("TW_APACHE_WEBDAV_URL", "no WebDAV server")) return;
  const QString password = qs(*testing::env("TW_APACHE_WEBDAV_PASSWORD"));
  open(ProviderKind::webdav);
  fillWebDav("wrong-password");
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  EXPECT_FALSE(form()->resultOk());
  type("password", password);
  EXPECT_EQ(testConnection(), "Connected.");
  EXPECT_TRUE(form()->resultOk());
  type("baseUrl", QStringLiteral("http://127.0.0.1:%1/dav/").arg(closedPort()));
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  type("baseUrl", qs(*testing::env("TW_APACHE_WEBDAV_URL")));
  save();
  EXPECT_TRUE(**outcome);
  const data::Account account = onlyAccount();
  EXPECT_FALSE(databaseBytes().contains(password.toUtf8()));
  EXPECT_NE(storedSecret(account.id)->find(password.toStdString()), std::string::npos);

  // Edited with the password left blank, the test uses the stored one.
  open(std::nullopt, account);
  EXPECT_EQ(textOf("password"), "");
  EXPECT_EQ(testConnection(), "Connected.");
  // A typed password still wins over the stored one.
  type("password", "wrong-password");
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  type("password", "");
  save();
  EXPECT_NE(storedSecret(account.id)->find(password.toStdString()), std::string::npos);
}

TEST_F(AccountForm, SftpAccountsWithPasswordAndKeyAndAChangedHostKey) {
  if (testing::withoutServer("SSHD_PORT", "no sshd")) return;
  const QString host = qs(*testing::env("SSHD_HOST"));
  const QString port = qs(*testing::env("SSHD_PORT"));
  const QString password = qs(*testing::env("SSHD_PASSWORD"));

  open(ProviderKind::sftp);
  fillSftp(host, port);
  type("password", "wrong-password");
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  type("password", password);
  EXPECT_EQ(testConnection(), "Connected.");
  // The first successful connection recorded the server's key.
  EXPECT_TRUE(readFile(knownHosts()).contains(QStringLiteral("[%1]:%2").arg(host, port)));
  fillSftp(host, QString::number(closedPort()));
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  type("port", port);
  save();
  const data::Account account = onlyAccount();
  EXPECT_FALSE(databaseBytes().contains(password.toUtf8()));

  // The fault: an edit that leaves the password blank tests with the stored one.
  open(std::nullopt, account);
  EXPECT_EQ(testConnection(), "Connected.");
  click(QStringLiteral("account-form-cancel"));
  ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));

  // A key pasted into the form, with no password.
  const QString key = readFile(*testing::env("SSHD_KEY_ED25519"));
  open(ProviderKind::sftp);
  fillSftp(host, port);
  type("privateKey", key);
  EXPECT_EQ(testConnection(), "Connected.");

  // The server now shows another key than the recorded one.
  QFile file(QString::fromStdString(knownHosts()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  const QStringList stranger =
      readFile(*testing::env("SSHD_KEY_STRANGER") + ".pub").split(QLatin1Char(' '), Qt::SkipEmptyParts);
  file.write(QStringLiteral("[%1]:%2 %3 %4\n").arg(host, port, stranger[0], stranger[1]).toUtf8());
  file.close();
  const QString refused = testConnection();
  EXPECT_TRUE(refused.startsWith("Failed: ")) << refused.toStdString();
  EXPECT_TRUE(refused.contains("Hostkey", Qt::CaseInsensitive)) << refused.toStdString();
  type("label", "sshd key");
  save();
  EXPECT_FALSE(databaseBytes().contains(key.section(QLatin1Char('\n'), 1, 1).toUtf8()));
}

TEST_F(AccountForm, S3AccountTestedAndSaved) {
  if (testing::withoutServer("TW_S3_ENDPOINT", "no S3 server")) return;
  const QString secret = qs(*testing::env("TW_S3_SECRET_KEY"));
  open(ProviderKind::s3);
  type("label", "Bucket");
  type("endpoint", qs(*testing::env("TW_S3_ENDPOINT")));
  type("port", qs(*testing::env("TW_S3_PORT")));
  click(QStringLiteral("field-useSsl"));
  type("region", qs(*testing::env("TW_S3_REGION")));
  type("bucket", qs(*testing::env("TW_S3_BUCKET")));
  type("accessKey", qs(*testing::env("TW_S3_ACCESS_KEY")));
  type("secretKey", "wrong-secret");
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  type("secretKey", secret);
  EXPECT_EQ(testConnection(), "Connected.");
  type("port", QString::number(closedPort()));
  EXPECT_TRUE(testConnection().startsWith("Failed: "));
  type("port", qs(*testing::env("TW_S3_PORT")));
  save();
  const data::Account account = onlyAccount();
  EXPECT_EQ(account.settings.at("useSsl"), "false");
  EXPECT_FALSE(databaseBytes().contains(secret.toUtf8()));
  EXPECT_FALSE(databaseBytes().contains(qs(*testing::env("TW_S3_ACCESS_KEY")).toUtf8()));

  open(std::nullopt, account);
  EXPECT_EQ(testConnection(), "Connected.");
}

// A failed connection test reads in the form's language, as a failed run
// does: no error type's prefix, no exception name. A server that refuses
// the credentials and a port nothing listens on, typed into the real form.
TEST_F(AccountForm, AFailedTestReadsInTheFormsLanguage) {
  tw::testing::ScriptedHttpServer refusing([](const tw::testing::RecordedRequest&) {
    return tw::testing::ScriptedResponse{.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"x\""}}};
  });
  for (const char* code : {"en", "de", "ja", "ru"}) {
    const l10n::AppLocalizations l = l10n::lookupAppLocalizations({code});
    SCOPED_TRACE(code);
    window = testing::makeWindow(QSize(900, 800));
    installLocalizations(window.get(), l);
    open(ProviderKind::webdav);
    type("label", "Home");
    type("username", "ann");
    type("password", "pw");
    struct Case {
      QString baseUrl;
      std::string want;
    };
    const Case cases[] = {
        {qs(refusing.baseUrl() + "/dav/"), l.failedMessage(l.credentialsRejectedError())},
        {QStringLiteral("http://127.0.0.1:%1/dav/").arg(closedPort()), l.failedMessage(l.remoteUnreachableError())},
    };
    for (const Case& tc : cases) {
      type("baseUrl", tc.baseUrl);
      const QString shown = testConnection();
      EXPECT_EQ(shown, qs(tc.want));
      EXPECT_FALSE(form()->resultOk());
      for (const char* raw : {"Bad state", "Exception", "SocketException", "Couldn't connect"})
        EXPECT_FALSE(shown.contains(QLatin1String(raw))) << shown.toStdString();
      // The line the user reads says the same as its accessible name.
      EXPECT_TRUE(showsText(qs(tc.want))) << tc.want;
    }
    click(QStringLiteral("account-form-cancel"));
    ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));
  }
}

// The desktop panel is as tall as the form needs in the language shown, up
// to the window, and scrolls only when the window is too short for it: a
// text that takes a line more at the width beside a scroll bar must not
// keep one (the credentials note in Russian).
TEST_F(AccountForm, TheSheetFitsTheFormInEachLanguage) {
  for (const char* code : {"en", "ru", "ja"}) {
    const l10n::AppLocalizations l = l10n::lookupAppLocalizations({code});
    for (ProviderKind kind : {ProviderKind::webdav, ProviderKind::sftp, ProviderKind::s3}) {
      SCOPED_TRACE(std::string(code) + " " + std::string(data::kProviderKindNames.name(kind)));
      window = testing::makeWindow(QSize(1080, 700));
      installLocalizations(window.get(), l);
      open(kind);
      QApplication::processEvents();
      EXPECT_TRUE(showsText(qs(l.credentialsStorageNote())));
      auto* body = form()->findChild<QScrollArea*>(QStringLiteral("sheetBody"));
      const QRect panel = find(QStringLiteral("sheetPanel"))->geometry();
      const QRectF bounds = desktopPanelBounds(1080, 700);
      const int scroll = body->verticalScrollBar()->maximum();
      if (panel.height() < bounds.height()) {
        EXPECT_EQ(scroll, 0);
        EXPECT_FALSE(body->verticalScrollBar()->isVisible());
        // No room left over either: the note ends where the body does.
        auto* note = form()->findChild<FootNote*>();
        ASSERT_NE(note, nullptr);
        EXPECT_NEAR(note->mapTo(body->viewport(), QPoint(0, note->height())).y(), body->viewport()->height(), 1);
      } else {
        EXPECT_EQ(panel.height(), static_cast<int>(bounds.height()));
        EXPECT_GT(scroll, 0);
      }
      click(QStringLiteral("account-form-cancel"));
      ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));
    }
  }
}

// A connection test's result takes the place the form keeps for it: the
// test and save actions stay where the pointer left them when the result
// comes and when the next test clears it. The address help wraps between
// words (ユーザー名 whole). In German, Russian and Japanese, light and
// dark, desktop and compact.
TEST_F(AccountForm, TheActionsStayPutWhenATestResultComesAndGoes) {
  for (const char* code : {"de", "ru", "ja"}) {
    const l10n::AppLocalizations l = l10n::lookupAppLocalizations({code});
    for (const Brightness brightness : {Brightness::light, Brightness::dark})
      for (const QSize size : {QSize(1000, 820), QSize(390, 844)}) {
        const QString name = QStringLiteral("result-place-%1-%2-%3")
                                 .arg(testing::layoutName(size), testing::brightnessName(brightness), code);
        SCOPED_TRACE(name.toStdString());
        window = testing::makeWindow(size, brightness);
        installLocalizations(window.get(), l);
        open(ProviderKind::webdav);
        type("label", "Home");
        type("baseUrl", QStringLiteral("http://127.0.0.1:%1/dav/").arg(closedPort()));
        type("username", "ann");
        type("password", "pw");
        QApplication::processEvents();
        const auto where = [&](const char* key) {
          // The layouts a change asked for run first, as before the next
          // repaint on screen.
          for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
          QWidget* w = find(QString::fromLatin1(key));
          return w != nullptr ? QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size()) : QRect();
        };
        const QRect test = where("account-form-test");
        const QRect save = where("account-form-save");
        ASSERT_FALSE(test.isNull());
        EXPECT_FALSE(testConnection().isEmpty());
        QApplication::processEvents();
        EXPECT_EQ(where("account-form-test"), test);
        EXPECT_EQ(where("account-form-save"), save);
        DrawnTextRecorder recorder;
        (void)window->grab();
        const QString help = qs(l.helperWebdavUrl());
        bool helpShown = false;
        for (const DrawnText& d : recorder.texts()) {
          if (d.text != help) continue;
          helpShown = true;
          EXPECT_FALSE(d.lines.join('|').contains(QStringLiteral("ユーザー|名"))) << d.lines.join('|').toStdString();
          EXPECT_FALSE(d.splitsWord) << d.lines.join('|').toStdString();
        }
        EXPECT_TRUE(helpShown);
        testing::saveShot(window.get(), "account_form", name);
        // The next test clears the line while it runs, and the place stays.
        click(QStringLiteral("account-form-test"));
        QApplication::processEvents();
        EXPECT_EQ(where("account-form-save"), save);
        ASSERT_TRUE(testing::waitFor([&] { return !form()->testing(); }, 60000));
        EXPECT_EQ(where("account-form-save"), save);
        click(QStringLiteral("account-form-cancel"));
        ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));
      }
  }
}

}  // namespace
}  // namespace tw::ui

namespace tw::ui {
namespace {

class AccountFormShots : public AccountForm {
 protected:
  void SetUp() override {}
  void shoot(const QString& name, bool toEnd = false) {
    QApplication::processEvents();
    if (toEnd && form()) {
      auto* body = form()->findChild<QScrollArea*>();
      body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
      QApplication::processEvents();
    }
    testing::saveShot(window.get(), "account_form", name);
  }
};

TEST_F(AccountFormShots, ChooserAndFormsInBothThemesLayoutsAndTwoLanguages) {
  data::Account sftp("acc-sftp", "Server", ProviderKind::sftp,
                     {{"host", "box.example"}, {"port", "22"}, {"username", "ann"}, {"basePath", "/data"}});
  app::testing::runTask(container->notifier(app::accountsProvider).add(sftp, {{"password", "pw"}}));
  for (auto brightness : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(1000, 820), QSize(390, 844)})
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        const QString suffix =
            QStringLiteral("%1-%2-%3")
                .arg(testing::layoutName(size), testing::brightnessName(brightness), qs(l->localeCode()));
        window = testing::makeWindow(size, brightness);
        installLocalizations(window.get(), *l);
        outcome = std::make_shared<std::optional<bool>>();
        runForm(window.get(), *container, std::nullopt, outcome);
        ASSERT_TRUE(testing::waitFor([&] { return find(QStringLiteral("provider-s3")) != nullptr; }));
        shoot("chooser-" + suffix);
        click(QStringLiteral("provider-s3"));
        ASSERT_TRUE(testing::waitFor([&] { return form() != nullptr; }));
        click(QStringLiteral("account-form-save"));  // the Required checks
        shoot("s3-required-" + suffix);
        click(QStringLiteral("account-form-cancel"));
        ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));
        open(std::nullopt, sftp);
        type("host", "127.0.0.1");
        type("port", QString::number(closedPort()));
        testConnection();
        shoot("sftp-edit-failed-" + suffix, true);
        click(QStringLiteral("account-form-cancel"));
        ASSERT_TRUE(testing::waitFor([&] { return outcome->has_value(); }));
      }
}

}  // namespace
}  // namespace tw::ui
