// The pairing form on the real application state: creating a pairing (with
// its recommended rules) and editing one through the shared pairing list,
// every required-value message, the schedule and concurrency choices, the
// account-dependent remote folder field and the direction explanations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QUuid>
#include <filesystem>

#include "app/data/filter_presets.h"
#include "app/data/tests/database_probes.h"
#include "app/l10n/app_localizations.h"
#include "app/state/accounts_notifier.h"
#include "app/state/home_folder.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/state/tests/support/linked_home.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/state/tests/support/state_fixture.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/pairing_form/folder_chooser.h"
#include "app/ui/pairing_form/pairing_form.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

using app::testing::runTask;
using data::Pairing;
using data::ScheduleKind;

// Chooses the next scripted directory, or cancels.
class ScriptedFolders : public FolderChooser {
 public:
  // Answers without suspending, so the chosen path reaches the form while the tap that asked for
  // it is still being processed. No dialog appears.
  QCoro::Task<std::optional<QString>> chooseDirectory(QWidget*) override {
    ++asked;
    co_return next;
  }
  // Empty stands for a cancelled chooser. The value stays after an answer, so each later request
  // gets the same folder until a test sets or resets it.
  std::optional<QString> next;
  int asked = 0;
};

// Every test starts with two accounts of different kinds, offered as "Home (WebDAV)" and "Archive
// (S3-compatible)". Tests drive the form by widget key through the helpers below, then compare the
// message, the outcome and the database rows.
struct PairingFormTest : app::testing::StateFixture {
  void SetUp() override {
    testing::prepareUi();
    // The override is not bound to this fixture, so TearDown has to clear it, or later tests in
    // the same process would inherit it.
    setReducedMotionOverride(true);
    folders = std::make_shared<ScriptedFolders>();
    // Installing hands back the chooser that was active before, which TearDown puts in place
    // again.
    previous = installFolderChooser(folders);
    runTask(container->notifier(app::accountsProvider).add(app::testing::webdavAccount("acc-dav", "Home"), {}));
    runTask(container->notifier(app::accountsProvider)
                .add(data::Account("acc-s3", "Archive", data::ProviderKind::s3,
                                   {{"endpoint", "s3.example"}, {"bucket", "b"}}),
                     {}));
  }
  void TearDown() override {
    installFolderChooser(previous);
    setReducedMotionOverride(std::nullopt);
  }

  // Opens a fresh form, for a new pairing by default. It may be called repeatedly in one test:
  // each call replaces both the window and the outcome, so neither an old message nor an old
  // result can satisfy a later check.
  void open(std::optional<std::string> id = {}, QSize size = {1100, 900}) {
    window = testing::makeWindow(size);
    outcome = std::make_shared<Done>();
    // The returned task is dropped on purpose. A QCoro task starts at once and runs on without its
    // handle, so the form stays open while the test goes on.
    capture(showPairingForm(window.get(), *container, std::move(id)), outcome);
    // Lets pending events run before the first lookup. An unknown id has also given its answer by
    // the time this returns.
    QApplication::processEvents();
  }
  // Two flags tell three states apart: neither set means the form is still open, done alone means
  // it closed without saving, and both mean a pairing was saved.
  struct Done {
    bool done = false;
    bool saved = false;
  };
  // Static and with its arguments by value, because a coroutine copies those into its own frame. A
  // form left open by an earlier call therefore writes to its own result, even after the fixture
  // has moved on to a new one.
  static QCoro::Task<> capture(QCoro::Task<bool> task, std::shared_ptr<Done> out) {
    // The answer is written before done is set, so a test that waits for done reads the final
    // value of saved.
    out->saved = co_await std::move(task);
    out->done = true;
  }

  template <typename W = QWidget>
  W* find(const QString& key) {
    // Gives null when the window has no such widget, which the compact layout test relies on.
    return testing::findKey<W>(window.get(), key);
  }
  void tap(const QString& key) {
    testing::clickOn(find(key), key);
    QApplication::processEvents();
  }
  // Replaces the whole text. QLineEdit::setText emits textChanged but not textEdited, which Qt
  // keeps for typing by the user.
  void type(const QString& key, const QString& text) { find<QLineEdit>(key)->setText(text); }
  // Picks an entry by its visible label. A failed ASSERT in here leaves only this helper, and the
  // test that called it carries on.
  void choose(const QString& key, const QString& label) {
    auto* combo = find<QComboBox>(key);
    ASSERT_NE(combo, nullptr) << key.toStdString();
    const int i = combo->findText(label);
    ASSERT_GE(i, 0) << label.toStdString();
    combo->setCurrentIndex(i);
    // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
    // the signal is sent by hand to imitate one.
    emit combo->activated(i);
    QApplication::processEvents();
  }
  void chooseFolder(const QString& path) {
    // Must be set before the tap, since the chooser is asked during it.
    folders->next = path;
    tap("pairing-choose-folder");
  }
  // Presses Save and waits up to two seconds for either ending, a finished form or a message. A
  // timeout is not reported here but shows in the caller's checks. A message still visible from an
  // earlier refusal ends the wait at once, so a second save on one sheet needs its own wait for
  // done.
  void save() {
    tap("pairing-save");
    (void)QTest::qWaitFor([&] { return outcome->done || !transientMessageOf(window.get()).isEmpty(); }, 2000);
  }
  QString explainer() { return find<TextBlock>("pairing-explainer")->text(); }
  // Relies on the caption being the first text block inside the field.
  QString remoteLabel() { return find("pairing-remote-field")->findChildren<TextBlock*>().first()->text(); }
  // Reads the database rather than the shared list, so the tests see what was really stored.
  std::vector<Pairing> stored() { return db->listPairings(); }

  std::shared_ptr<ScriptedFolders> folders;
  std::shared_ptr<FolderChooser> previous;
  // Destroyed before the members of the base fixture, and so before the container that an open
  // form refers to.
  std::unique_ptr<QWidget> window;
  std::shared_ptr<Done> outcome;
};

TEST_F(PairingFormTest, ANewFormStartsAsPushManualWithFourTransfers) {
  open();
  EXPECT_EQ(find<SegmentedGridBase>("pairing-direction")->selectedIndex(), 0);
  EXPECT_EQ(find<QComboBox>("pairing-schedule")->currentText(), "Manual");
  EXPECT_EQ(find<QComboBox>("pairing-concurrency")->currentText(), "4");
  // No account is preselected: -1 is the combo box's index for no choice.
  EXPECT_EQ(find<QComboBox>("pairing-account")->currentIndex(), -1);
  // With no folder chosen yet, the text says "this folder" where it later puts the folder's quoted
  // name.
  EXPECT_EQ(explainer(),
            "On test-host, this folder is the source of truth. New and changed files upload, and files you delete "
            "here are removed there too.");
  chooseFolder("/home/ada/Photos");
  // Only the part after the last slash is named: "/home/ada/Photos" gives 'Photos'.
  EXPECT_TRUE(explainer().startsWith("On test-host, 'Photos' is the source of truth."));
  // A path without a slash is named whole. The form takes a relative path here, and objects to it
  // only when saving.
  chooseFolder("Photos2");
  EXPECT_TRUE(explainer().startsWith("On test-host, 'Photos2' is"));
  folders->next.reset();  // a cancelled chooser changes nothing
  tap("pairing-choose-folder");
  EXPECT_TRUE(explainer().startsWith("On test-host, 'Photos2' is"));
  tap("pairing-direction-1");
  EXPECT_EQ(explainer(),
            "The remote leads. New and changed files download here, and files removed there are removed on test-host "
            "too.");
  // The device name is followed while the form is open.
  auto& settings = container->notifier(app::settingsProvider);
  settings.save(settings.state().copyWith({.deviceName = "ada-laptop"}));
  QApplication::processEvents();
  EXPECT_TRUE(explainer().endsWith("removed on ada-laptop too."));
}

TEST_F(PairingFormTest, EveryMissingValueShowsTheRequiredMessageAndSavesNothing) {
  const struct {
    const char* name;
    bool folder;
    bool account;
  } cases[] = {
      {"", true, true}, {"   ", true, true}, {"Photos", false, true}, {"Photos", true, false}, {"", false, false}};
  // The name of three blanks counts as missing, so the name is trimmed before it is checked. The
  // last case lacks all three values and still gives the one shared message.
  for (const auto& c : cases) {
    open();
    type("pairing-name", c.name);
    if (c.folder) chooseFolder("/home/ada/Photos");
    if (c.account) choose("pairing-account", "Home (WebDAV)");
    save();
    EXPECT_EQ(transientMessageOf(window.get()), "Name, folder and account are required.") << c.name;
    EXPECT_FALSE(outcome->done);
    // The sheet must still be there, so that what was entered can be completed.
    EXPECT_NE(window->findChild<NativeSheet*>("nativeSheet"), nullptr);
    EXPECT_TRUE(stored().empty());
  }
}

TEST_F(PairingFormTest, CreatingStoresThePairingWithItsRecommendedRules) {
  open();
  // The blanks around the name and the remote folder are dropped on saving: "  Photos " is stored
  // as "Photos", " photos/2026 " as "photos/2026".
  type("pairing-name", "  Photos ");
  chooseFolder("/home/ada/Photos");
  choose("pairing-account", "Home (WebDAV)");
  type("pairing-remote-folder", " photos/2026 ");
  tap("pairing-direction-2");
  choose("pairing-schedule", "Every 6 hours");
  choose("pairing-concurrency", "8");
  save();
  ASSERT_TRUE(outcome->done);
  EXPECT_TRUE(outcome->saved);
  auto pairings = stored();
  ASSERT_EQ(pairings.size(), 1u);
  const Pairing& p = pairings[0];
  // A new pairing gets a random (version 4) UUID as its id.
  EXPECT_EQ(QUuid::fromString(QString::fromStdString(p.id)).version(), QUuid::Random);
  EXPECT_EQ(p.name, "Photos");
  EXPECT_EQ(p.localPath, "/home/ada/Photos");
  EXPECT_EQ(p.accountId, "acc-dav");
  EXPECT_EQ(p.remotePrefix, "photos/2026");
  EXPECT_EQ(p.direction, "twoWay");
  EXPECT_EQ(p.scheduleKind, ScheduleKind::interval);
  // Six hours are kept as minutes: 6 * 60 = 360.
  EXPECT_EQ(p.intervalMinutes, 360);
  EXPECT_FALSE(p.paused);
  EXPECT_EQ(p.concurrency, 8);
  // The shared list and the database must agree without a reload, which shows that the save
  // updated both.
  EXPECT_EQ(container->read(app::pairingsProvider), pairings);
  EXPECT_EQ(db->listFilterRules(p.id), data::recommendedRuleRecords(p.id));
  EXPECT_EQ(db->listFilterRules(p.id).size(), 4u);
}

TEST_F(PairingFormTest, CompactLayoutsHaveNoConcurrencyAndKeepTheStoredOne) {
  open({}, {390, 844});
  // At a width of 390 the field is left out altogether rather than hidden, so the form has to
  // supply the value itself: 4 for a new pairing, the stored one for an edit.
  EXPECT_EQ(find("pairing-concurrency"), nullptr);
  type("pairing-name", "Docs");
  chooseFolder("/srv/docs");
  choose("pairing-account", "Home (WebDAV)");
  save();
  ASSERT_TRUE(outcome->saved);
  Pairing p = stored().at(0);
  EXPECT_EQ(p.concurrency, 4);
  // The value is moved off the default of 4 first. If the edit wrote the default instead of
  // keeping the stored value, the last check would find 4 and not 2.
  container->notifier(app::pairingsProvider).setConcurrency(p.id, 2);
  open(p.id, {390, 844});
  save();
  ASSERT_TRUE(outcome->saved);
  EXPECT_EQ(stored().at(0).concurrency, 2);
}

TEST_F(PairingFormTest, EditingKeepsIdPausedAndAnUnlistedInterval) {
  Pairing p = app::testing::pairingNamed("p1", "acc-s3");
  p.scheduleKind = ScheduleKind::interval;
  // 90 minutes is not among the offered schedules, so the combo box shows no choice. Saving
  // without touching it must keep the 90.
  p.intervalMinutes = 90;
  p.paused = true;
  p.concurrency = 2;
  db->insertPairing(p);  // stored as an import would store it
  // The row was inserted past the shared list, and the form looks the id up in that list. Without
  // the reload it would open nothing.
  container->notifier(app::pairingsProvider).reload();
  open("p1");
  EXPECT_EQ(find<QLineEdit>("pairing-name")->text(), "p1");
  EXPECT_EQ(find<QComboBox>("pairing-schedule")->currentIndex(), -1);
  EXPECT_EQ(find<QComboBox>("pairing-concurrency")->currentText(), "2");
  EXPECT_EQ(find<SegmentedGridBase>("pairing-direction")->selectedIndex(), 2);
  EXPECT_EQ(remoteLabel(), "Remote prefix");
  type("pairing-name", "Renamed");
  save();
  ASSERT_TRUE(outcome->saved);
  Pairing after = stored().at(0);
  EXPECT_EQ(after.id, "p1");
  EXPECT_EQ(after.name, "Renamed");
  EXPECT_TRUE(after.paused);
  EXPECT_EQ(after.intervalMinutes, 90);
  EXPECT_EQ(after.concurrency, 2);
  EXPECT_EQ(after.localPath, p.localPath);
}

TEST_F(PairingFormTest, ScheduleChoices) {
  Pairing p = app::testing::pairingNamed("p1", "acc-dav");
  // The minutes stay empty. The form displays such a pairing as "Every hour", but an untouched
  // save must leave them empty and not write the 60 it displayed.
  p.scheduleKind = ScheduleKind::interval;  // an interval pairing without an interval
  db->insertPairing(p);
  container->notifier(app::pairingsProvider).reload();
  open("p1");
  EXPECT_EQ(find<QComboBox>("pairing-schedule")->currentText(), "Every hour");
  save();
  ASSERT_TRUE(outcome->saved);
  EXPECT_EQ(stored().at(0).scheduleKind, ScheduleKind::interval);
  EXPECT_EQ(stored().at(0).intervalMinutes, std::nullopt);

  const struct {
    const char* label;
    ScheduleKind kind;
    std::optional<int64_t> minutes;
  } cases[] = {{"Every 15 minutes", ScheduleKind::interval, 15},
               {"When files change", ScheduleKind::onChange, std::nullopt},
               {"Daily", ScheduleKind::interval, 1440},
               {"Manual", ScheduleKind::manual, std::nullopt}};
  // Each round edits the pairing as the round before left it. "When files change" follows a stored
  // 15 and "Manual" a stored 1440, so both also prove that the old minutes are cleared.
  for (const auto& c : cases) {
    open("p1");
    choose("pairing-schedule", c.label);
    save();
    ASSERT_TRUE(outcome->saved) << c.label;
    EXPECT_EQ(stored().at(0).scheduleKind, c.kind) << c.label;
    EXPECT_EQ(stored().at(0).intervalMinutes, c.minutes) << c.label;
  }
  EXPECT_EQ(scheduleValue(ScheduleKind::interval, std::nullopt), "interval:60");
}

TEST_F(PairingFormTest, TheRemoteFolderFieldFollowsTheAccountKind) {
  open();
  // Without an account the field uses the folder wording. Only the S3 account turns it into a
  // prefix.
  EXPECT_EQ(remoteLabel(), "Remote folder");
  choose("pairing-account", "Archive (S3-compatible)");
  EXPECT_EQ(remoteLabel(), "Remote prefix");
  choose("pairing-account", "Home (WebDAV)");
  EXPECT_EQ(remoteLabel(), "Remote folder");
  // An account added while the form is open is offered at once.
  runTask(container->notifier(app::accountsProvider).add(app::testing::webdavAccount("acc-2", "Attic"), {}));
  QApplication::processEvents();
  EXPECT_GE(find<QComboBox>("pairing-account")->findText("Attic (WebDAV)"), 0);
}

TEST_F(PairingFormTest, CancelAndUnknownIdsSaveNothing) {
  open();
  type("pairing-name", "Photos");
  tap("pairing-cancel");
  // Closing may take further turns of the event loop, so the result is awaited before it is read.
  TW_WAIT(outcome->done);
  EXPECT_FALSE(outcome->saved);
  EXPECT_TRUE(stored().empty());
  open("no-such-pairing");
  // No wait is needed: there is no sheet to close, and the answer came while the form was being
  // opened.
  EXPECT_TRUE(outcome->done);
  EXPECT_FALSE(outcome->saved);
  EXPECT_EQ(window->findChild<NativeSheet*>("nativeSheet"), nullptr);
}

TEST_F(PairingFormTest, ARefusedSaveKeepsTheSheetOpenAndSaysWhy) {
  Pairing p = app::testing::pairingNamed("p1", "acc-dav");
  db->insertPairing(p);
  container->notifier(app::pairingsProvider).reload();
  // The id "p1" takes the update path and the empty one the insert path. Both must treat a refusal
  // alike.
  for (const char* id : {"p1", ""}) {
    // The database refuses every write of a pairing.
    data::testing::refuseWrites(db->connection(), data::testing::RefusedWrite::update, "pairings");
    data::testing::refuseWrites(db->connection(), data::testing::RefusedWrite::insert, "pairings");
    // An empty id becomes no id at all, which opens the form for a new pairing.
    open(*id ? std::optional<std::string>(id) : std::nullopt);
    type("pairing-name", "Renamed");
    if (!*id) {
      chooseFolder("/srv/new");
      choose("pairing-account", "Home (WebDAV)");
      type("pairing-remote-folder", "remote/new");  // beside p1's, not above it
    }
    save();
    EXPECT_FALSE(outcome->done) << id;
    // The message has to carry the database's own reason, not just say that saving failed.
    EXPECT_TRUE(transientMessageOf(window.get()).contains("disk is full"))
        << transientMessageOf(window.get()).toStdString();
    EXPECT_NE(window->findChild<NativeSheet*>("nativeSheet"), nullptr);
    data::testing::allowWrites(db->connection(), data::testing::RefusedWrite::update, "pairings");
    data::testing::allowWrites(db->connection(), data::testing::RefusedWrite::insert, "pairings");
    // Once the database takes it, the same sheet saves.
    tap("pairing-save");
    TW_WAIT(outcome->done);
    EXPECT_TRUE(outcome->saved) << id;
  }
  // One row is the edited p1 and the other the new pairing. A refused attempt that had left a row
  // behind would make the count larger.
  EXPECT_EQ(stored().size(), 2u);
  for (const auto& s : stored()) EXPECT_EQ(s.name, "Renamed");
}

TEST_F(PairingFormTest, TheNativeChooserAnswersTheChosenDirectoryOrNone) {
  // With no chooser installed, folderChooser() falls back to the native one, which is what this
  // test drives.
  installFolderChooser(nullptr);
  auto w = testing::makeWindow({1000, 700});
  const QString chosenDir = QString::fromStdString((dir.path() / "chosen").string());
  std::filesystem::create_directories(chosenDir.toStdString());
  for (bool accept : {false, true}) {
    auto out = std::make_shared<testing::Outcome<QString>>();
    // The task stays suspended while the dialog is open, leaving the test free to operate the
    // dialog and then collect the answer.
    testing::captureInto<QString>(folderChooser().chooseDirectory(w.get()), out);
    QFileDialog* dialog = nullptr;
    // The dialog turns up only after some event processing, so the search is repeated until it
    // exists and is visible.
    TW_WAIT((dialog = w->findChild<QFileDialog*>()) != nullptr && dialog->isVisible());
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->windowTitle().isEmpty());
    if (accept) {
      dialog->setDirectory(chosenDir);
      dialog->selectFile(chosenDir);
      // QFileDialog declares accept as protected, while QDialog has it public. The cast makes the
      // call possible, and being virtual it still runs the file dialog's version.
      static_cast<QDialog*>(dialog)->accept();
    } else {
      dialog->reject();
    }
    TW_WAIT(out->done);
    if (accept) {
      ASSERT_TRUE(out->value);
      // Canonical paths are compared because the temporary directory may itself be reached through
      // a link.
      EXPECT_EQ(QDir(*out->value).canonicalPath(), QDir(chosenDir).canonicalPath());
    } else {
      EXPECT_EQ(out->value, std::nullopt);
    }
    // The closed dialog has to be gone before the next round, or the search there could find it
    // instead of the new one.
    TW_WAIT(w->findChild<QFileDialog*>() == nullptr);
  }
  installFolderChooser(folders);
}

// A pairing's root must name one folder of this device below the top and
// apart from the home folder; its remote folder must not climb out of the
// account's base path. Each refusal keeps the sheet open and stores nothing.
TEST_F(PairingFormTest, FoldersThatMustNotBeAPairingsAreRefusedOnSave) {
  // Fixes the home folder, so that the cases do not depend on the machine running the test. The
  // accounts from SetUp are still offered afterwards.
  rebuildContainer({app::homeFolderProvider.overrideWithValue(std::string("/home/ada"))});
  const QString absolute = "The local folder must be a full path.";
  const QString top = "The top folder of the disk cannot be a pairing's folder. Choose a folder inside it.";
  const QString home = "Your home folder itself cannot be a pairing's folder. Choose a folder inside it.";
  const QString dots = R"(The remote folder cannot contain "." or ".." as a folder name.)";
  const struct {
    const char* folder;
    const char* remote;
    QString message;
  } cases[] = {
      {"", "", absolute},
      {".", "", absolute},
      {"Photos", "", absolute},
      {"../../etc", "", absolute},
      {"/home/ada/../ada", "", absolute},
      {"/", "", top},
      {"//", "", top},
      {"/home/ada", "", home},
      {"/home/ada/", "", home},
      {"/home/ada/Photos", "../bob", dots},
      {"/home/ada/Photos", "photos/./2026", dots},
      {"/home/ada/Photos", " /photos/.. ", dots},
  };
  for (const auto& c : cases) {
    open();
    type("pairing-name", "Photos");
    // An empty path that was chosen counts as a folder given, so it gets the full-path message and
    // not the one for missing values. "/home/ada/../ada" gets the same message although it starts
    // at the root, because of its "..".
    chooseFolder(c.folder);
    choose("pairing-account", "Home (WebDAV)");
    type("pairing-remote-folder", c.remote);
    save();
    EXPECT_EQ(transientMessageOf(window.get()), c.message) << c.folder << " " << c.remote;
    EXPECT_FALSE(outcome->done) << c.folder;
    EXPECT_TRUE(stored().empty()) << c.folder;
  }
}

// The home folder as the platform reports it (HOME) may be a link, or the
// folder a link leads to: the other path is the home folder too, while a
// folder inside it may be linked.
TEST_F(PairingFormTest, TheHomeFolderByItsOtherPathIsRefusedOnSave) {
  const QString refusal = "Your home folder itself cannot be a pairing's folder. Choose a folder inside it.";
  using HomeIs = app::testing::LinkedHome::HomeIs;
  for (HomeIs homeIs : {HomeIs::link, HomeIs::real}) {
    // Each round has its own directory, so the links of one do not meet those of the other. The
    // object must live through the round, as the paths under test are its own.
    app::testing::LinkedHome home(dir.path() / (homeIs == HomeIs::link ? "by-link" : "by-folder"), homeIs);
    // The container is rebuilt after the home has been set up, so that its state is formed with
    // this home and not the previous one.
    rebuildContainer({});
    // The trailing slash must not make the home folder look like a different one.
    for (const std::string& folder : {home.otherPath(), home.otherPath() + "/"}) {
      SCOPED_TRACE("HOME " + home.home() + ", folder " + folder);
      open();
      type("pairing-name", "Everything");
      chooseFolder(QString::fromStdString(folder));
      choose("pairing-account", "Home (WebDAV)");
      save();
      EXPECT_EQ(transientMessageOf(window.get()), refusal);
      EXPECT_FALSE(outcome->done);
      EXPECT_TRUE(stored().empty());
    }
  }
  app::testing::LinkedHome home(dir.path() / "inside", HomeIs::link);
  rebuildContainer({});
  open();
  type("pairing-name", "Photos");
  // HOME is the link here, while the chosen folder is reached through the real directory. Lying
  // inside the home folder it is accepted, and it is stored as chosen, not rewritten to go through
  // the link.
  chooseFolder(QString::fromStdString(home.real + "/Photos"));
  choose("pairing-account", "Home (WebDAV)");
  save();
  ASSERT_TRUE(outcome->done);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].localPath, home.real + "/Photos");
}

// A pairing stored before these rules (an imported "."): editing it cannot
// save it again until a real folder is chosen.
TEST_F(PairingFormTest, EditingAStoredRelativeFolderAsksForAFullPath) {
  Pairing p = app::testing::pairingNamed("p1", "acc-dav");
  p.localPath = ".";
  db->insertPairing(p);
  container->notifier(app::pairingsProvider).reload();
  open("p1");
  save();
  EXPECT_EQ(transientMessageOf(window.get()), "The local folder must be a full path.");
  // The whole row is compared, so a refusal may not change any other field either.
  EXPECT_EQ(stored(), std::vector<Pairing>{p});
  chooseFolder("/srv/photos");
  tap("pairing-save");  // the first refusal may still be showing: wait for the save itself
  ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 2000));
  EXPECT_EQ(stored().at(0).localPath, "/srv/photos");
}

// A pairing whose folders overlap another's, on this device or on one
// storage (also under a second account of the same connection), is refused
// naming that pairing; nothing is stored, and the sheet stays open.
TEST_F(PairingFormTest, AnOverlappingPairingIsRefusedNamingTheOther) {
  runTask(container->notifier(app::accountsProvider)
              .add(data::Account("acc-dav2", "Home again", data::ProviderKind::webdav,
                                 {{"baseUrl", "HTTPS://DAV.example"}, {"username", "ann"}}),
                   {}));
  const std::string work = (dir.path() / "Work").string();
  std::filesystem::create_directories(work + "/shared");
  Pairing workPairing = app::testing::pairingNamed("p1", "acc-dav");
  workPairing.name = "Work";
  workPairing.localPath = work;
  workPairing.remotePrefix = "r08";
  db->insertPairing(workPairing);
  container->notifier(app::pairingsProvider).reload();
  const QString refusal =
      R"(This pairing overlaps the pairing "Work": two pairings cannot share a folder or lie one inside the other.)";
  const struct {
    std::string folder;
    const char* account;
    const char* remote;
    bool refused;
  } cases[] = {
      {work + "/shared", "Home (WebDAV)", "r08/shared", true},
      {work + "/", "Home (WebDAV)", "elsewhere", true},
      {(dir.path() / "Other").string(), "Home (WebDAV)", "/r08/shared/", true},
      {(dir.path() / "Other").string(), "Home again (WebDAV)", "r08", true},
      {(dir.path() / "Other").string(), "Home (WebDAV)", "", true},
      {(dir.path() / "Other").string(), "Archive (S3-compatible)", "r08", false},
      {(dir.path() / "Workshop").string(), "Home (WebDAV)", "r08-old", false},
  };
  // An overlap on either side is enough: "Work/" clashes locally although its remote folder is
  // elsewhere. "/r08/shared/" lies inside "r08" once its outer slashes are ignored, and an empty
  // remote folder is the account's base, which contains "r08". "Workshop" and "r08-old" merely
  // begin with the same letters, so paths are compared by whole folder names. The S3 account is a
  // different storage, where "r08" is free.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.account + " " + c.remote);
    open();
    type("pairing-name", "Shared");
    chooseFolder(QString::fromStdString(c.folder));
    choose("pairing-account", c.account);
    type("pairing-remote-folder", c.remote);
    save();
    if (c.refused) {
      EXPECT_EQ(transientMessageOf(window.get()), refusal);
      EXPECT_FALSE(outcome->done);
      EXPECT_EQ(stored(), std::vector<Pairing>{workPairing});
    } else {
      // An accepted save shows no refusal, so only done marks its end.
      TW_WAIT(outcome->done);
      EXPECT_TRUE(outcome->saved);
      ASSERT_EQ(stored().size(), 2u);
      // The accepted pairing is removed again, so that each case is checked against p1 alone.
      for (const auto& saved : stored())
        if (saved.id != "p1") runTask(container->notifier(app::pairingsProvider).remove(saved.id));
    }
  }
  // The stored pairing itself is no overlap of its own: an edit saves.
  open("p1");
  type("pairing-name", "Work renamed");
  save();
  TW_WAIT(outcome->done);
  EXPECT_EQ(stored().at(0).name, "Work renamed");
}

TEST_F(PairingFormTest, Screenshots) {
  Pairing p = app::testing::pairingNamed("p1", "acc-s3");
  p.localPath = "/home/ada/Pictures/Photography/2026";
  p.direction = "twoWay";
  p.scheduleKind = ScheduleKind::onChange;
  db->insertPairing(p);
  // The folder of p1 lies inside this one's: saving p1 again is refused.
  Pairing archive = app::testing::pairingNamed("p0", "acc-dav");
  archive.name = "Pictures 2025";
  archive.localPath = "/home/ada/Pictures";
  db->insertPairing(archive);
  container->notifier(app::pairingsProvider).reload();
  for (auto brightness : {Brightness::light, Brightness::dark}) {
    for (QSize size : {QSize(390, 844), QSize(1100, 900)}) {
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        for (const char* state : {"new", "required", "edit", "overlap"}) {
          // Set up here rather than through open(), because the brightness and the language must
          // be in place before the form is built.
          window = testing::makeWindow(size, brightness);
          installLocalizations(window.get(), *l);
          outcome = std::make_shared<Done>();
          // Both of these states edit p1. They differ in that "overlap" also presses Save, which
          // the enclosing folder of p0 causes to be refused.
          const bool editing = QString(state) == "edit" || QString(state) == "overlap";
          capture(showPairingForm(window.get(), *container, editing ? std::optional<std::string>("p1") : std::nullopt),
                  outcome);
          QApplication::processEvents();
          if (QString(state) == "required") {
            // Only the name is filled in, so Save brings up the message about required values.
            type("pairing-name", "Photography");
            tap("pairing-save");
          }
          if (QString(state) == "overlap") {
            tap("pairing-save");
            // The other pairing's name is user data and not translated, so this check holds in
            // every language.
            EXPECT_TRUE(transientMessageOf(window.get()).contains("Pictures 2025")) << l->localeCode();
          }
          QApplication::processEvents();
          // State, layout, brightness and language together make each picture's name unique, so no
          // round overwrites another's.
          testing::saveShot(window.get(), "pairing_form",
                            QString("%1-%2-%3-%4")
                                .arg(state)
                                .arg(testing::layoutName(size))
                                .arg(testing::brightnessName(brightness))
                                .arg(QString::fromStdString(l->localeCode())));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::ui
