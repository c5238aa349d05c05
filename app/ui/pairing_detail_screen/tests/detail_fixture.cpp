/*
 * Sets up a pairing page that tests can open, drive and inspect. The constructor swaps the sync
 * runner for one working on a folder under the fixture's directory, and the page's resolver gets a
 * provider on that same tree, so both see the same remote files. A test adds a pairing, may sync
 * it or turn files into conflicts, then opens the page. Hooks record what the page asks for, and
 * the helpers pump the event loop so that queued work lands before a test looks.
 */
#include "app/ui/pairing_detail_screen/tests/detail_fixture.h"

#include "app/ui/design_kit/transient_message.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include "app/state/accounts_notifier.h"
#include "app/state/pairings_notifier.h"
#include "app/services/sync_controller/sync_controller.h"
#include "app/state/tests/support/folder_runner.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/metrics.h"
#include "engine/tests/support/folder_provider.h"

namespace tw::ui::testing {

namespace fs = std::filesystem;
using app::testing::runTask;
using engine::testing::FolderProvider;
using engine::testing::writeFile;

namespace {

// confirmDelete as a sheet with its two answers; the destructive one is
// keyed "confirm-delete".
NativeSheet::Builder confirmBuilder(QString title, QString body, QString action) {
  // The strings are captured by value because the builder can outlive this call. The buttons hold
  // the sheet by reference, so they are usable only while it exists.
  return [title, body, action](NativeSheet& sheet) -> QWidget* {
    auto* text = new TextBlock(body, [](const NativeColors& c) { return proseStyle(c); });
    return new SheetScaffold(
        {.title = title,
         .intro = text,
         .actions = {{.label = "Cancel", .onTap = [&sheet] { sheet.pop(); }, .key = "confirm-cancel"},
                     {.label = action,
                      .onTap = [&sheet] { sheet.pop(true); },
                      .style = SheetActionStyle::danger,
                      .key = "confirm-delete"}}});
  };
}

QCoro::Task<bool> confirmSheet(QWidget* context, QString title, QString body, QString action) {
  auto sheet = showNativeSheet<bool>(context, confirmBuilder(title, body, action));
  auto answer = co_await std::move(sheet);
  // Cancel pops without a value, so it counts as a no; only the danger button yields true.
  co_return answer.value_or(false);
}

}  // namespace

DetailFixture::DetailFixture() {
  prepareUi();
  setReducedMotionOverride(true);
  // runHook is read when a run builds its provider, so a test sets it
  // before it starts the run.
  rebuildContainer({app::syncRunnerProvider.overrideWithValue(
      app::testing::folderSyncRunner(remoteRoot(), [this](FolderProvider& p) {
        if (runHook) p.hook = runHook;
      }))});
}

DetailFixture::~DetailFixture() {
  // The page goes first, while the container it refers to and the fixture its hooks capture still
  // exist.
  closePage();
  setReducedMotionOverride(std::nullopt);
}

data::Pairing DetailFixture::addPairing(const std::string& id, const std::string& direction) {
  runTask(container->notifier(app::accountsProvider)
              .add(app::testing::webdavAccount("acc-" + id, "Home NAS"), data::StringMap{{"password", "pw"}}));
  // The account id must match the one added above: id "p1" gives account "acc-p1", local folder
  // local/p1 and remote folder remote/backup/p1.
  auto p = app::testing::pairingNamed(id, "acc-" + id);
  p.name = "Documents " + id;
  p.localPath = (dir.path() / "local" / id).string();
  p.remotePrefix = "backup/" + id;
  p.direction = direction;
  p.concurrency = 1;
  fs::create_directories(p.localPath);
  fs::create_directories(remoteRoot() / p.remotePrefix);
  container->notifier(app::pairingsProvider).add(p);
  return p;
}

bool DetailFixture::sync(const std::string& id) {
  return runTask(container->notifier(app::syncControllerProvider(id)).syncNow());
}

void DetailFixture::makeConflicts(const data::Pairing& p, const std::vector<std::string>& names) {
  for (const auto& n : names) writeFile(p.localPath, n, "base " + n);
  ASSERT_TRUE(sync(p.id));
  for (const auto& n : names) {
    // For "a.txt" the base has 10 bytes, this side 18 and the remote 12, so the versions differ in
    // size even if their timestamps are equal.
    writeFile(p.localPath, n, "mine, longer " + n);
    writeFile(remoteOf(p), n, "theirs " + n);
  }
  ASSERT_TRUE(sync(p.id));
}

PairingDetailScreen* DetailFixture::open(const data::Pairing& p, QSize size, Brightness brightness) {
  closePage();
  window = makeWindow(size, brightness);
  auto* l = new QVBoxLayout(window.get());
  l->setContentsMargins(0, 0, 0, 0);
  PairingDetailHooks hooks;
  hooks.runNow = [this](QWidget*, const data::Pairing& pairing) { calls.push_back("run " + pairing.id); };
  hooks.previewAndRun = [this](QWidget*, const data::Pairing& pairing) { calls.push_back("preview " + pairing.id); };
  hooks.editPairing = [this](QWidget*, const data::Pairing& pairing) { calls.push_back("edit " + pairing.id); };
  hooks.openFilters = [this](QWidget*, const data::Pairing& pairing) { calls.push_back("filters " + pairing.id); };
  // Unlike the hooks above, this one also carries out the request, so the pairing really leaves
  // the provider's state.
  hooks.deletePairing = [this](QWidget*, data::Pairing pairing) -> QCoro::Task<> {
    calls.push_back("delete " + pairing.id);
    return container->notifier(app::pairingsProvider).remove(pairing.id);
  };
  hooks.confirmDelete = confirmSheet;
  hooks.pop = [this] { ++pops; };
  hooks.showMessage = [this](QWidget* host, QString text) {
    messages.push_back(text);
    if (showMessages) showTransientMessage(host, text);
  };
  hooks.buildProvider = [this](const data::ProviderSpec& spec) -> std::unique_ptr<engine::RemoteProvider> {
    auto provider = std::make_unique<FolderProvider>(remoteRoot() / spec.remotePrefix);
    // Read when the provider is built, so setting resolverHook later does not affect an existing
    // provider.
    auto hook = resolverHook;
    if (hook) provider->hook = hook;
    return provider;
  };
  page = new PairingDetailScreen(*container, p, std::move(hooks));
  // The layout makes the page a child of the window, which then owns it; the page member is only a
  // borrowed pointer.
  l->addWidget(page);
  settle();
  // A bulk review's rows show their versions once the files are checked.
  waitFor([this] { return !page->checkingFiles(); });
  settle();
  return page;
}

void DetailFixture::closePage() {
  window.reset();
  page = nullptr;
  settle();
}

void DetailFixture::settle() {
  // Handling one event can post more, hence several rounds. Deferred deletes are sent explicitly
  // because processEvents leaves them queued. This does not wait for other threads; waitFor does.
  for (int i = 0; i < 3; ++i) {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

QStringList DetailFixture::textsOf(const QWidget* w) {
  QStringList out;
  if (!w) return out;
  // Visibility is judged relative to the window, so text in a hidden parent is skipped even though
  // the window itself need not be shown.
  for (auto* t : w->findChildren<TextBlock*>())
    if (t->isVisibleTo(w->window())) out << t->text();
  return out;
}

void DetailFixture::tap(QWidget* w) {
  clickOn(w, {});
  settle();
}

void DetailFixture::answerConfirmation(bool yes) {
  const QString key = yes ? "confirm-delete" : "confirm-cancel";
  ASSERT_TRUE(waitFor([&] { return find(key) != nullptr; }));
  tap(find(key));
  // Waiting for the sheet to go keeps a later lookup from finding its old buttons.
  ASSERT_TRUE(waitFor([&] { return find<NativeSheet>("nativeSheet") == nullptr; }));
  settle();
}

bool DetailFixture::waitFor(const std::function<bool()>& done) {
  // The condition is polled while events are processed, so it may run many times and should have
  // no side effects.
  return QTest::qWaitFor(done, 20000);
}

}  // namespace tw::ui::testing
