// The activity view on a real database: day groups across midnight,
// daylight-saving changes and time zones, the row texts, and pictures of
// both layouts.
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/state/pairings_notifier.h"
#include "app/state/sync_values.h"
#include "app/ui/account_form/tests/screen_fixture.h"
#include "app/ui/activity_view/activity_view.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

using engine::SyncStatus;

int64_t at(const char* local, const char* zone) {
  return QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate).toTimeZone(QTimeZone(zone)).toMSecsSinceEpoch();
}
// A local wall-clock time in a zone, as epoch milliseconds.
int64_t wall(const char* local, const char* zone) {
  // Keeps just the date and time fields of the parsed text and pairs them with `zone`: 09:05 on 5
  // March in Berlin becomes 08:05 UTC.
  QDateTime t = QDateTime::fromString(QString::fromLatin1(local), Qt::ISODate);
  return QDateTime(t.date(), t.time(), QTimeZone(zone)).toMSecsSinceEpoch();
}

// Builds one recorded run with its id both on the entry and inside the report, because `record`
// stores under the entry's id. The defaults let the grouping tests name just a start time.
data::PairingReport run(const std::string& pairingId, int64_t startedAtMs, SyncStatus status = SyncStatus::ok,
                        int64_t durationMs = 1500, int64_t transferred = 3, int64_t deleted = 0) {
  engine::SyncReport r;
  r.pairingId = pairingId;
  r.startedAtMs = startedAtMs;
  r.durationMs = durationMs;
  r.filesTransferred = transferred;
  r.filesDeleted = deleted;
  r.status = status;
  return {pairingId, r};
}

// Captures the time by value, so every read gives the same instant and "today" cannot change while
// a test is running.
ActivityClock clockAt(int64_t nowMs, const char* zone) {
  return {.nowMs = [nowMs] { return nowMs; }, .zone = QTimeZone(zone)};
}

struct Labels {
  std::vector<QString> labels;
  std::vector<std::size_t> sizes;
};
// Flattens the groups into two parallel lists, where index i of both describes the same group, so
// that one comparison checks names, order and count. The default catalogue is a temporary that
// lasts for the call; the result holds its own strings.
Labels groups(const std::vector<data::PairingReport>& entries, const ActivityClock& clock,
              const l10n::AppLocalizations& l = l10n::AppLocalizationsEn()) {
  Labels out;
  for (const auto& g : groupActivityByDay(entries, l, clock)) {
    out.labels.push_back(g.label);
    out.sizes.push_back(g.entries.size());
  }
  return out;
}

TEST(ActivityGroups, DaysAcrossMidnightDaylightSavingAndZones) {
  const char* berlin = "Europe/Berlin";
  {
    // Two runs today, one yesterday, in English on 5 March.
    const auto g = groups({run("p", wall("2026-03-05T09:05:00", berlin)), run("p", wall("2026-03-05T08:00:00", berlin)),
                           run("p", wall("2026-03-04T17:00:00", berlin))},
                          clockAt(wall("2026-03-05T12:00:00", berlin), berlin));
    EXPECT_EQ(g.labels, (std::vector<QString>{"Today · Mar 5", "Yesterday · Mar 4"}));
    EXPECT_EQ(g.sizes, (std::vector<std::size_t>{2, 1}));
  }
  // The clock-change cases fail for code that counts hours instead of calendar days. In spring, 24
  // hours before 00:30 on 30 March is 23:30 on 28 March, because the 29th has 23 hours, yet
  // yesterday is the 29th. In autumn, 00:10 on 25 October lies 48 hours and 20 minutes before the
  // time now and still counts as yesterday.
  const struct {
    const char* name;
    const char* zone;
    const char* now;
    const char* runs[2];
    std::vector<QString> expected;
  } cases[] = {
      {"minute before and after midnight",
       berlin,
       "2026-03-05T00:30:00",
       {"2026-03-05T00:01:00", "2026-03-04T23:59:00"},
       {"Today · Mar 5", "Yesterday · Mar 4"}},
      {"day after the spring change (23-hour day)",
       berlin,
       "2026-03-30T00:30:00",
       {"2026-03-29T00:30:00", "2026-03-28T23:30:00"},
       {"Yesterday · Mar 29", "Mar 28"}},
      {"day after the autumn change (25-hour day)",
       berlin,
       "2026-10-26T23:30:00",
       {"2026-10-25T00:10:00", "2026-10-24T23:50:00"},
       {"Yesterday · Oct 25", "Oct 24"}},
      {"a later date keeps its plain label",
       berlin,
       "2026-03-05T10:00:00",
       {"2026-03-06T10:00:00", "2026-03-03T10:00:00"},
       {"Mar 6", "Mar 3"}},
      {"same month and day a year apart share a group",
       berlin,
       "2026-06-01T10:00:00",
       {"2025-03-05T10:00:00", "2024-03-05T10:00:00"},
       {"Mar 5"}},
  };
  for (const auto& c : cases) {
    const auto g = groups({run("p", wall(c.runs[0], c.zone)), run("p", wall(c.runs[1], c.zone))},
                          clockAt(wall(c.now, c.zone), c.zone));
    // Only the labels are compared, which also settles the grouping: the two runs a year apart
    // must give one "Mar 5", not two.
    EXPECT_EQ(g.labels, c.expected) << c.name;
  }

  // The same two instants fall on one day in one zone and on two in another.
  const int64_t first = at("2026-03-05T07:30:00Z", "UTC");
  // In Berlin (UTC+1) the runs start at 08:30 and 10:30 on 5 March. In Los Angeles (UTC-8) they
  // start at 23:30 on the 4th and 01:30 on the 5th, with the time now at 04:00 on the 5th.
  const int64_t second = at("2026-03-05T09:30:00Z", "UTC");
  const int64_t now = at("2026-03-05T12:00:00Z", "UTC");
  EXPECT_EQ(groups({run("p", second), run("p", first)}, clockAt(now, "Europe/Berlin")).labels,
            (std::vector<QString>{"Today · Mar 5"}));
  EXPECT_EQ(groups({run("p", second), run("p", first)}, clockAt(now, "America/Los_Angeles")).labels,
            (std::vector<QString>{"Today · Mar 5", "Yesterday · Mar 4"}));
  // At UTC+14 it is already 6 March: both ran yesterday.
  EXPECT_EQ(groups({run("p", second), run("p", first)}, clockAt(now, "Pacific/Kiritimati")).labels,
            (std::vector<QString>{"Yesterday · Mar 5"}));
  EXPECT_EQ(activityTime(first, QTimeZone("America/Los_Angeles")), "23:30");

  // Labels are in the catalogue's language.
  const auto de = groups({run("p", wall("2026-03-05T09:05:00", berlin))},
                         clockAt(wall("2026-03-05T12:00:00", berlin), berlin), l10n::AppLocalizationsDe());
  // The expected text comes from the same catalogue, so this checks the German date form and the
  // choice of the "today" label, not the wording around the date.
  EXPECT_EQ(de.labels.front(), qs(l10n::AppLocalizationsDe().todayWithDate("5. März")));
}

TEST(ActivityTexts, DurationDetailAndStatus) {
  EXPECT_EQ(activityDuration(0), "");
  EXPECT_EQ(activityDuration(1234), "1.2 s");
  EXPECT_EQ(activityDuration(12345), "12.3 s");
  // 1.25 lies exactly between two results, so this line fixes that a half rounds up: 1.3, not 1.2.
  EXPECT_EQ(activityDuration(1250), "1.3 s");
  const l10n::AppLocalizationsEn en;
  EXPECT_EQ(activityDetail(run("p", 0, SyncStatus::ok, 1500, 3, 0).report, en), "3 transferred · 0 deleted · 1.5 s");
  // With a duration of 0 the separator before it must go too, or the text would end in a stray
  // dot.
  EXPECT_EQ(activityDetail(run("p", 0, SyncStatus::ok, 0, 3, 2).report, en), "3 transferred · 2 deleted");
  EXPECT_EQ(activityStatusLabel(SyncStatus::failed, en), "Failed");
  // A colour role is a pointer to a member of NativeColors, so the comparison holds for the light
  // and the dark palette alike.
  EXPECT_EQ(statusDotColor(SyncStatus::failed), &NativeColors::danger);
  EXPECT_EQ(statusDotColor(SyncStatus::attention), &NativeColors::warn);
}

class ActivityViewTest : public testing::ScreenFixture {
 protected:
  // Stores three runs over two days before any view exists. Only "p1" is added as a pairing;
  // "gone" has runs but no pairing, which is the state a deleted pairing leaves behind.
  void SetUp() override {
    container->notifier(app::pairingsProvider).add(pairingFor("p1", "Photos"));
    const int64_t now = wall("2026-03-05T12:00:00", zone);
    clock = clockAt(now, zone);
    record(run("p1", wall("2026-03-05T09:05:00", zone), SyncStatus::failed, 1234, 0, 0));
    record(run("p1", wall("2026-03-05T08:00:00", zone), SyncStatus::ok, 0, 4, 1));
    record(run("gone", wall("2026-03-04T23:59:00", zone), SyncStatus::partial, 61000, 12, 3));
  }
  static data::Pairing pairingFor(const std::string& id, const std::string& name) {
    data::Pairing p;
    p.id = id;
    p.name = name;
    p.localPath = "/tmp/" + id;
    p.accountId = "acc";
    p.remotePrefix = id;
    p.direction = "push";
    return p;
  }
  // Writes straight to the database and notifies nobody. A test that records after `show` must
  // also refresh the activity revision, or the view keeps its old rows.
  void record(const data::PairingReport& entry) { db->insertReport(entry.pairingId, entry.report); }
  // Can be called repeatedly in a test: each call makes a new window and points `view` at the view
  // inside it. The catalogue is installed before the view is created, so the first build already
  // uses that language; null installs none. The layout has no margins, so the view gets the full
  // window size, on which the choice between table and list depends.
  void show(QSize size, Brightness brightness = Brightness::light, const l10n::AppLocalizations* l10n = nullptr) {
    window = testing::makeWindow(size, brightness);
    if (l10n) installLocalizations(window.get(), *l10n);
    auto* l = new QVBoxLayout(window.get());
    l->setContentsMargins(0, 0, 0, 0);
    view = new ActivityView(*container, window.get(), clock);
    l->addWidget(view);
    QApplication::processEvents();
  }
  // The day bands and the runs under them, top to bottom, each below the
  // one before it and as tall as it asks to be.
  void expectBandsAndRowsStacked() {
    std::vector<QWidget*> shown;
    for (auto* w : window->findChildren<QWidget*>())
      if ((w->objectName().startsWith("day-band-") || w->objectName().startsWith("activity-row-")) &&
          w->isVisibleTo(window.get()))
        shown.push_back(w);
    // Without a minimum the loop below would pass on a window that shows nothing.
    ASSERT_GE(shown.size(), 4u);
    // y() is relative to the parent, so both this order and the gap check below rely on bands and
    // rows sharing one parent.
    std::sort(shown.begin(), shown.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    for (std::size_t i = 0; i < shown.size(); ++i) {
      QWidget* w = shown[i];
      // Rows whose text wraps are asked for their height at the width they really got; the plain
      // size hint would not account for the extra lines.
      const int wanted = w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
      // A layout keeps a widget within its minimum and maximum height, so the wanted height is
      // limited in the same way before comparing.
      EXPECT_EQ(w->height(), std::clamp(wanted, w->minimumHeight(), w->maximumHeight()))
          << w->objectName().toStdString();
      if (i > 0) {
        // bottom() is the last pixel inside the widget, hence the + 1: a band at y 0 that is 40
        // high has bottom 39, and the next row must start at 40. This catches gaps as well as
        // overlaps.
        EXPECT_EQ(w->y(), shown[i - 1]->geometry().bottom() + 1)
            << w->objectName().toStdString() << " after " << shown[i - 1]->objectName().toStdString();
      }
    }
  }
  // Collects the texts in child order, which is what the index-based checks count on. An unknown
  // key gives an empty list, so `value(n)` then returns an empty string.
  QStringList texts(const QString& key) {
    QStringList out;
    if (auto* w = find(key))
      for (auto* t : w->findChildren<TextBlock*>()) out << t->text();
    return out;
  }

  const char* zone = "Europe/Berlin";
  // Set in SetUp and handed to the view by `show`, so the day labels do not depend on when the
  // tests run.
  ActivityClock clock;
  ActivityView* view = nullptr;
};

// Row numbers run on across the day bands: row 2 is the first run under the second band. In the
// table the duration has a column of its own, so the detail text leaves it out and a run of 0 ms
// has an empty last cell.
TEST_F(ActivityViewTest, TableRowsUnderDayBands) {
  show(QSize(1100, 640));
  EXPECT_EQ(find<DayBand>(QStringLiteral("day-band-0"))->accessibleName(), "Today · Mar 5");
  EXPECT_EQ(find<DayBand>(QStringLiteral("day-band-1"))->accessibleName(), "Yesterday · Mar 4");
  EXPECT_EQ(texts("activity-row-0"), (QStringList{"09:05", "Photos", "Failed", "0 transferred · 0 deleted", "1.2 s"}));
  EXPECT_EQ(texts("activity-row-1"), (QStringList{"08:00", "Photos", "Completed", "4 transferred · 1 deleted", ""}));
  // A run of a deleted pairing shows its id.
  EXPECT_EQ(texts("activity-row-2").value(1), "gone");
  // Index 2 is the status, after the time and the pairing name.
  auto* failed = find(QStringLiteral("activity-row-0"))->findChildren<TextBlock*>().value(2);
  EXPECT_EQ(failed->currentStyle().weight, 600);
  EXPECT_EQ(failed->currentStyle().color, NativeColors::light().danger);
  auto* ok = find(QStringLiteral("activity-row-1"))->findChildren<TextBlock*>().value(2);
  EXPECT_EQ(ok->currentStyle().weight, 400);
  EXPECT_TRUE(showsText("3 runs in the last three days · Most recent first"));
}

TEST_F(ActivityViewTest, CompactRowsAndNewRuns) {
  show(QSize(390, 760));
  EXPECT_EQ(texts("activity-row-0"), (QStringList{"Photos", "Failed", "0 transferred · 0 deleted · 1.2 s", "09:05"}));
  // An ok run has no status word; no duration part for 0 ms.
  EXPECT_EQ(texts("activity-row-1"), (QStringList{"Photos", "4 transferred · 1 deleted", "08:00"}));
  // A new run shows after the activity revision moves.
  record(run("p1", wall("2026-03-05T11:00:00", zone)));
  // The insert alone does not reach the view; moving the revision is what makes it read the runs
  // again.
  container->notifier(app::activityRevisionProvider).refresh();
  // The redraw may come later, so the test polls. Index 2 held the detail of the failed run; the
  // new ok run has no status word, so its time, 11:00, moves to that index and ends the wait.
  ASSERT_TRUE(
      testing::waitFor([&] { return texts("activity-row-0").value(2) != "0 transferred · 0 deleted · 1.2 s"; }));
  EXPECT_EQ(texts("activity-row-0").value(0), "Photos");
  EXPECT_EQ(texts("activity-row-0").last(), "11:00");
}

// A run the delete guard held back deleted nothing: its row says that the
// deletions wait for approval, in the table and the compact list alike.
TEST_F(ActivityViewTest, AHeldRunShowsItsDeletionsWaitingForApproval) {
  // The count of 12 is stored as deleted, but with the attention status the row must present it as
  // waiting. At 10:30 this is the newest run and so becomes row 0.
  record(run("p1", wall("2026-03-05T10:30:00", zone), SyncStatus::attention, 800, 0, 12));
  const struct {
    l10n::AppLocalizations l10n;
    QString status, waiting;
  } cases[] = {{l10n::AppLocalizationsEn(), "Needs attention", "12 deletions waiting for approval"},
               {l10n::AppLocalizationsDe(), "Erfordert Aufmerksamkeit", "12 Löschungen warten auf Freigabe"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.l10n.localeCode());
    show(QSize(1100, 640), Brightness::light, &c.l10n);
    EXPECT_EQ(texts("activity-row-0"), (QStringList{"10:30", "Photos", c.status, c.waiting, "0.8 s"}));
    show(QSize(390, 760), Brightness::light, &c.l10n);
    EXPECT_EQ(texts("activity-row-0"), (QStringList{"Photos", c.status, c.waiting + " · 0.8 s", "10:30"}));
  }
  // A count of one takes the singular form, and with no duration nothing follows it.
  EXPECT_EQ(activityDetail(run("p", 0, SyncStatus::attention, 0, 0, 1).report, l10n::AppLocalizationsEn()),
            "1 deletion waiting for approval");
}

// A run of every result status, a held one among them, in every language;
// 860 is the list beside the sidebar of a window 1080 wide.
TEST_F(ActivityViewTest, Screenshots) {
  // SetUp already stores a failed, an ok and a partial run; this adds the attention one.
  record(run("p1", wall("2026-03-05T10:30:00", zone), SyncStatus::attention, 800, 0, 12));
  for (auto brightness : {Brightness::light, Brightness::dark})
    for (QSize size : {QSize(1100, 640), QSize(860, 640), QSize(390, 760)})
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        show(size, brightness, l);
        // Checked in every combination because longer translations wrap differently, and a row of
        // the wrong height is easy to miss in a picture.
        expectBandsAndRowsStacked();
        // Desktop names carry the width, since 1100 and 860 would otherwise share one name.
        testing::saveShot(
            window.get(), "activity_view",
            QStringLiteral("%1-%2-%3")
                .arg(size.width() < 640 ? testing::layoutName(size) : QStringLiteral("desktop-%1").arg(size.width()),
                     testing::brightnessName(brightness), qs(l->localeCode())));
      }
}

// Kept apart from ActivityViewTest because that fixture's SetUp stores runs, and the empty state
// needs a database without them.
class EmptyActivity : public testing::ScreenFixture {};

TEST_F(EmptyActivity, ShowsTheEmptyState) {
  for (QSize size : {QSize(1100, 640), QSize(390, 760)}) {
    window = testing::makeWindow(size);
    auto* l = new QVBoxLayout(window.get());
    // No clock is passed, so this also covers the view falling back to the container's clock.
    l->addWidget(new ActivityView(*container, window.get()));
    QApplication::processEvents();
    EXPECT_NE(find(QStringLiteral("activity-empty")), nullptr);
    EXPECT_TRUE(showsText("No syncs recorded yet"));
    testing::saveShot(window.get(), "activity_view", size.width() < 640 ? "empty-compact" : "empty-desktop");
  }
}

}  // namespace
}  // namespace tw::ui
