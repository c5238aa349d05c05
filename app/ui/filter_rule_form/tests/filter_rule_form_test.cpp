// The filter rule form driven through its widgets: what it answers for each
// way of filling it, every refusal text, the sentence, the conditions
// switch and the date bounds; and the byte sizes it reads and writes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QTest>

#include "app/l10n/app_localizations.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/filter_rule_form/byte_size.h"
#include "app/ui/filter_rule_form/date_picker.h"
#include "app/ui/filter_rule_form/filter_rule_form.h"
#include "app/ui/filter_rule_form/rich_line.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "core/errors.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

using engine::FilterAction;
using engine::FilterRule;
using engine::FilterRuleError;
using engine::FilterRuleProblem;
using engine::FilterTarget;
using testing::track;

// Checks two things: the byte size functions as plain calls, and the filter rule form as a user
// meets it. The form tests share a fixture that opens the form in a window of its own, reaches its
// widgets by key, and keeps the pending answer in an outcome that a test reads once it is done. A
// refused save leaves that outcome open and shows an error line, while a cancel finishes it
// without a rule. Dates come from a scripted picker that the fixture installs before a test and
// swaps back afterwards, so no calendar has to be operated. The last test compares nothing and
// saves pictures.
TEST(ByteSize, ParsesTheDocumentedForms) {
  const struct {
    const char* text;
    std::optional<int64_t> bytes;
  } cases[] = {
      {"500", 500}, {"  10 MB ", 10000000}, {"1.5 GiB", 1610612736}, {"2 mib", 2097152}, {"0.5 b", 1},
      {"2.5", 3},   {"10kb", 10000},        {"1 KiB", 1024},         {"", std::nullopt}, {"   ", std::nullopt}};
  // Empty and blank text give no value rather than 0, which is how a form field says "no bound".
  // Fractions of a byte round half up, so 2.5 reads as 3 and 0.5 b as 1. The i in a unit switches
  // to powers of 1024: 1.5 GiB is 1.5 * 1073741824 = 1610612736, while 10 MB is 10 * 1000000.
  for (const auto& c : cases) EXPECT_EQ(parseByteSize(c.text), c.bytes) << c.text;
}

TEST(ByteSize, RefusesEverythingElse) {
  // The last two are well formed but too large for int64_t: 9223372036854775808 is one more than
  // its maximum, and 99999999999 gib is about 1.07e20.
  for (const char* text :
       {"-5", ".5", "1,5", "1e3", "10 m", "10 mbs", "MB", "1.", "10 tb", "99999999999 gib", "9223372036854775808"}) {
    try {
      parseByteSize(text);
      // Reached only when the call returned normally. The failure is not fatal, so the remaining
      // texts are still tried.
      ADD_FAILURE() << text << " was read as a size";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.message(), "Not a byte size") << text;
    }
  }
}

TEST(ByteSize, FormatsInDecimalUnitsAndReadsBack) {
  // Below 1000 the number stands alone, without unit or decimals. From there the text keeps the
  // digits it needs and at least one decimal, so 1000 gives 1.0 KB and 999999 gives 999.999 KB
  // instead of rounding up to 1.0 MB.
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {{999, "999"},
               {1000, "1.0 KB"},
               {1500, "1.5 KB"},
               {999999, "999.999 KB"},
               {1234567, "1.234567 MB"},
               {10000000, "10.0 MB"},
               {1610612736, "1.610612736 GB"},
               {1073741824, "1.073741824 GB"},
               {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(formatByteSize(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(formatByteSize(std::nullopt), "");
  // An edited rule passes through this text on its way back to a number, so the text must restore
  // the exact count. If 1001 were shortened to 1.0 KB, it would come back as 1000.
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{999}, int64_t{1001}, int64_t{123456789}, int64_t{999999999999},
                    int64_t{987654321012345}, int64_t{999999999999999}})
    EXPECT_EQ(parseByteSize(formatByteSize(n)), n) << n;
}

// Answers a fixed day, or cancels.
class ScriptedDates : public DatePicker {
 public:
  // Notes the question before answering. It never suspends, so the caller gets its answer without
  // a calendar or a wait.
  QCoro::Task<std::optional<QDate>> pickDate(QWidget*, QString, QDate initial, QDate first, QDate last) override {
    asked.push_back({initial, first, last});
    co_return next;
  }
  // Stays set after an answer, so one assignment serves several picks. Empty stands for a
  // cancelled picker.
  std::optional<QDate> next;
  struct Ask {
    QDate initial, first, last;
  };
  // In the order of the calls, so asked[0] belongs to the first button tapped.
  std::vector<Ask> asked;
};

class RuleForm : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::prepareUi();
    // With reduced motion a switch jumps to its end position instead of running its animation. The
    // override is global, so TearDown has to clear it.
    setReducedMotionOverride(true);
    dates = std::make_shared<ScriptedDates>();
    // Installing hands back the picker that was active. It is kept here because TearDown must put
    // it back for the tests that follow.
    previous = installDatePicker(dates);
  }
  void TearDown() override {
    installDatePicker(previous);
    setReducedMotionOverride(std::nullopt);
  }

  // Assigning the new window destroys the one before it, so a test can call this in a loop and
  // start from a fresh form. The events are processed before returning because tests look up
  // widgets straight away.
  void open(std::optional<FilterRule> edit = {}, QSize size = {1000, 800}) {
    window = testing::makeWindow(size);
    outcome = track(showFilterRuleForm(window.get(), std::move(edit)));
    QApplication::processEvents();
  }
  template <typename W = QWidget>
  W* find(const QString& key) {
    return testing::findKey<W>(window.get(), key);
  }
  void tap(const QString& key) {
    testing::clickOn(find(key), key);
    QApplication::processEvents();
  }
  // Replaces the whole text of the field instead of adding to it. The assertion leaves just this
  // helper when the key is missing; the calling test runs on.
  void type(const QString& key, const QString& text) {
    auto* e = find<QLineEdit>(key);
    ASSERT_NE(e, nullptr) << key.toStdString();
    e->setText(text);
    QApplication::processEvents();
  }
  // Gives an empty string both when there is no error line and when it exists but is hidden.
  QString error() {
    auto* e = find<TextBlock>("rule-error");
    return e != nullptr && e->isVisibleTo(window.get()) ? e->text() : QString();
  }
  QString sentence() { return find<RichLine>("rule-sentence")->text(); }
  SwitchRow* advancedRow() { return find<SwitchRow>("rule-advanced"); }
  // Taps save and gives the rule if the sheet closed with one. A refusal, a timeout and a close
  // without a rule all come back as nullopt, so a test that expects a refusal also checks error().
  std::optional<FilterRule> saved() {
    tap("rule-save");
    // Either the sheet closes with the rule or the error line shows.
    (void)QTest::qWaitFor([&] { return outcome->done || !error().isEmpty(); }, 2000);
    if (!outcome->done) return std::nullopt;
    return outcome->value;
  }

  std::shared_ptr<ScriptedDates> dates;
  std::shared_ptr<DatePicker> previous;
  std::unique_ptr<QWidget> window;
  // done turns true when the form has finished; value then holds the rule, or nothing after a
  // cancel. Until then the sheet is still open.
  std::shared_ptr<testing::Outcome<FilterRule>> outcome;
};

TEST_F(RuleForm, ANewRuleStartsAsExcludeFilesAndRefusesAnEmptyPattern) {
  open();
  EXPECT_EQ(find<SegmentedGridBase>("rule-action")->selectedIndex(), 0);
  EXPECT_EQ(find<SegmentedGridBase>("rule-target")->selectedIndex(), 0);
  EXPECT_FALSE(advancedRow()->toggle()->value());
  EXPECT_EQ(QApplication::focusWidget(), find("rule-pattern"));
  EXPECT_EQ(sentence(), "Files matching this pattern will not sync, in either direction.");
  EXPECT_EQ(saved(), std::nullopt);
  EXPECT_EQ(error(), "Enter a pattern");
  // The spaces around the pattern must vanish from the sentence and from the saved rule.
  type("rule-pattern", "  *.tmp ");
  EXPECT_EQ(sentence(), "Files matching *.tmp will not sync, in either direction.");
  // The number in the key is the position in the grid: action 1 is include, target 2 is files and
  // folders.
  tap("rule-action-1");
  tap("rule-target-2");
  EXPECT_EQ(sentence(), "Files and folders matching *.tmp will sync, in either direction.");
  auto rule = saved();
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, FilterRule::create(FilterAction::include, "*.tmp", FilterTarget::both));
}

// Goes around saved(), which would tap the save button and hide whether the Return key did the
// work.
TEST_F(RuleForm, ReturnInThePatternSubmits) {
  open();
  type("rule-pattern", "cache");
  QTest::keyClick(find("rule-pattern"), Qt::Key_Return);
  TW_WAIT(outcome->done);
  ASSERT_TRUE(outcome->value);
  EXPECT_EQ(*outcome->value, FilterRule::create(FilterAction::exclude, "cache", FilterTarget::files));
}

TEST_F(RuleForm, EveryRefusalShowsItsText) {
  const struct {
    const char* pattern;
    const char* min;
    const char* max;
    const char* text;
  } cases[] = {
      {"/etc", "", "", "Enter a pattern"},
      {"a/../b", "", "", "Enter a pattern"},
      {"[abc", "", "", "Enter a valid safe relative glob pattern."},
      {"", "10 m", "", "Sizes must look like 500, 10 MB, or 1.5 GiB."},  // the size before the pattern
      {"*.log", "10 MB", "lots", "Sizes must look like 500, 10 MB, or 1.5 GiB."},
      {"*.log", "10 MB", "1 MB", "The filter size or date range is invalid"},
  };
  for (const auto& c : cases) {
    open();
    // The conditions must be on, because the form leaves the bounds out of the rule while they are
    // off.
    tap("rule-advanced");
    type("rule-pattern", c.pattern);
    type("rule-min-size", c.min);
    type("rule-max-size", c.max);
    EXPECT_EQ(saved(), std::nullopt) << c.pattern;
    EXPECT_EQ(error(), c.text) << c.pattern << " " << c.min << " " << c.max;
    // The sheet stays open with what was typed.
    EXPECT_EQ(find<QLineEdit>("rule-min-size")->text(), c.min);
  }
}

TEST_F(RuleForm, TheRefusalTextsOfTheValidationItself) {
  const auto& l = l10n::AppLocalizationsEn();
  // Runs the call and turns what it throws into the text the form would show. If nothing is thrown
  // the result is an empty string, which then fails the comparison.
  auto textOf = [&](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return ruleErrorText(l, std::current_exception());
    }
    return QString();
  };
  EXPECT_EQ(
      textOf([] { FilterRule::create(FilterAction::exclude, ".git", FilterTarget::folders, {.minSizeBytes = 1}); }),
      "Folder rules cannot have size or date conditions");
  // 20 is later than 10, so the range is upside down and no file could fall in it.
  EXPECT_EQ(textOf([] {
              FilterRule::create(FilterAction::exclude, "*", FilterTarget::files,
                                 {.modifiedAfterMs = 20, .modifiedBeforeMs = 10});
            }),
            "The filter size or date range is invalid");
  // The shown text follows from the problem code; the message inside the error differs from it and
  // must not reach the user.
  EXPECT_EQ(textOf([] { throw FilterRuleError(FilterRuleProblem::invalidRanges, "filter ranges are invalid"); }),
            "The filter size or date range is invalid");
}

// A range whose two ends are equal is valid. 1 MB and 1000 kb are both 1000000 bytes, and both
// dates are the same day.
TEST_F(RuleForm, EqualBoundsAreAccepted) {
  open();
  type("rule-pattern", "*.iso");
  tap("rule-advanced");
  type("rule-min-size", "1 MB");
  type("rule-max-size", "1000 kb");
  dates->next = QDate(2024, 3, 5);
  tap("rule-after");
  tap("rule-before");
  EXPECT_EQ(find<BlockButton>("rule-after")->params().label, "After 2024-03-05");
  EXPECT_EQ(find<BlockButton>("rule-before")->params().label, "Before 2024-03-05");
  auto rule = saved();
  ASSERT_TRUE(rule) << error().toStdString();
  // A picked day becomes midnight at its start in local time, for the after bound and the before
  // bound alike.
  const int64_t day = QDateTime(QDate(2024, 3, 5), QTime(0, 0)).toMSecsSinceEpoch();
  EXPECT_EQ(rule->minSizeBytes, 1000000);
  EXPECT_EQ(rule->maxSizeBytes, 1000000);
  EXPECT_EQ(rule->modifiedAfterMs, day);
  EXPECT_EQ(rule->modifiedBeforeMs, day);
  // The picker starts at today for an empty bound and at the bound itself
  // afterwards, always between 1990 and 2100.
  ASSERT_EQ(dates->asked.size(), 2u);
  EXPECT_EQ(dates->asked[0].initial, QDate::currentDate());
  EXPECT_EQ(dates->asked[0].first, QDate(1990, 1, 1));
  EXPECT_EQ(dates->asked[0].last, QDate(2100, 1, 1));
}

TEST_F(RuleForm, ACancelledPickerChangesNothing) {
  open();
  tap("rule-advanced");
  dates->next = std::nullopt;
  tap("rule-after");
  EXPECT_EQ(find<BlockButton>("rule-after")->params().label, "Modified after");
}

// Choosing folders switches the conditions off and hides them but does not forget them, so going
// back to files restores the switch and the typed 5 MB.
TEST_F(RuleForm, FoldersDisableTheConditionsAndSaveWithoutBounds) {
  open();
  type("rule-pattern", "node_modules");
  tap("rule-advanced");
  type("rule-min-size", "5 MB");
  dates->next = QDate(2024, 1, 1);
  tap("rule-before");
  tap("rule-target-1");
  EXPECT_FALSE(advancedRow()->toggle()->value());
  EXPECT_FALSE(advancedRow()->tappable());
  EXPECT_FALSE(find("rule-min-size")->isVisibleTo(window.get()));
  QStringList lines;
  for (auto* t : advancedRow()->findChildren<TextBlock*>()) lines << t->text();
  EXPECT_EQ(lines, QStringList({"Advanced conditions", "Not available for folder rules"}));
  // Files again: the switch and the conditions as they were.
  tap("rule-target-0");
  EXPECT_TRUE(advancedRow()->toggle()->value());
  EXPECT_TRUE(find("rule-min-size")->isVisibleTo(window.get()));
  EXPECT_EQ(find<QLineEdit>("rule-min-size")->text(), "5 MB");
  // The size and the date are still held by the form at this point, yet the saved rule must equal
  // one created without bounds.
  tap("rule-target-1");
  auto rule = saved();
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, FilterRule::create(FilterAction::exclude, "node_modules", FilterTarget::folders));
}

TEST_F(RuleForm, SwitchedOffConditionsDoNotReachTheRule) {
  // A rule that has a bound opens with the conditions already on, so the tap below turns them off.
  open(FilterRule::create(FilterAction::exclude, "*.mov", FilterTarget::files, {.minSizeBytes = 10000000}));
  EXPECT_TRUE(advancedRow()->toggle()->value());
  EXPECT_EQ(find<QLineEdit>("rule-min-size")->text(), "10.0 MB");
  tap("rule-advanced");
  auto rule = saved();
  ASSERT_TRUE(rule);
  EXPECT_FALSE(rule->hasMetadataPredicates());
}

// Saving an untouched form must give back an equal rule. That covers enabled = false and both
// sizes, which pass through their text form: 1610612736 becomes 1.610612736 GB and is read back
// exactly.
TEST_F(RuleForm, EditingKeepsTheFlagAndTheBounds) {
  // Local midnight, because the form works in whole days and another time of day could not survive
  // a pick.
  const int64_t after = QDateTime(QDate(2023, 6, 1), QTime(0, 0)).toMSecsSinceEpoch();
  const auto edited = FilterRule::create(FilterAction::include, "docs/**", FilterTarget::both,
                                         {.enabled = false,
                                          .minSizeBytes = 1610612736,
                                          .maxSizeBytes = int64_t{1610612736} * 2,
                                          .modifiedAfterMs = after});
  open(edited);
  EXPECT_EQ(find<SegmentedGridBase>("rule-action")->selectedIndex(), 1);
  EXPECT_EQ(find<SegmentedGridBase>("rule-target")->selectedIndex(), 2);
  EXPECT_EQ(find<QLineEdit>("rule-pattern")->text(), "docs/**");
  EXPECT_EQ(find<QLineEdit>("rule-min-size")->text(), "1.610612736 GB");
  EXPECT_EQ(find<BlockButton>("rule-after")->params().label, "After 2023-06-01");
  auto rule = saved();
  ASSERT_TRUE(rule);
  EXPECT_EQ(*rule, edited);
}

TEST_F(RuleForm, CancelAnswersNothing) {
  for (const char* how : {"rule-cancel", "scrim"}) {
    open();
    type("rule-pattern", "*.bak");
    if (QString(how) == "scrim") {
      // The point near the corner lies outside the sheet's panel, so the click lands on the scrim.
      QTest::mouseClick(window->findChild<NativeSheet*>("nativeSheet"), Qt::LeftButton, {}, QPoint(5, 5));
    } else {
      tap(how);
    }
    // done tells a cancel from a refusal: both leave no rule, but only the cancel finishes the
    // form.
    TW_WAIT(outcome->done);
    EXPECT_EQ(outcome->value, std::nullopt) << how;
  }
}

TEST_F(RuleForm, TheSheetDatePickerAnswersTheChosenDay) {
  // Without an installed picker, datePicker() falls back to the one that opens a calendar sheet.
  installDatePicker(nullptr);
  auto w = testing::makeWindow({1000, 800});
  auto out =
      track(datePicker().pickDate(w.get(), "Modified after", QDate(2024, 3, 5), QDate(1990, 1, 1), QDate(2100, 1, 1)));
  QApplication::processEvents();
  auto* cal = w->findChild<QCalendarWidget*>("date-calendar");
  ASSERT_NE(cal, nullptr);
  // Moves from the 5th to the 9th, so an answer that merely repeated the initial day would fail.
  cal->setSelectedDate(QDate(2024, 3, 9));
  QTest::mouseClick(w->findChild<QWidget*>("date-choose"), Qt::LeftButton);
  TW_WAIT(out->done);
  EXPECT_EQ(out->value, QDate(2024, 3, 9));
  // Brings the scripted picker back, as SetUp left it, before TearDown restores the earlier one.
  installDatePicker(dates);
}

// Takes twelve pictures per language: two brightnesses, two window sizes and three states. State 0
// is a new form after a refused save, 1 an edited rule, 2 an edited rule with an unreadable size.
TEST_F(RuleForm, Screenshots) {
  const auto rule = FilterRule::create(
      FilterAction::exclude, "build/**", FilterTarget::files,
      {.minSizeBytes = 10000000, .modifiedAfterMs = QDateTime(QDate(2024, 3, 5), QTime(0, 0)).toMSecsSinceEpoch()});
  for (auto brightness : {Brightness::light, Brightness::dark}) {
    for (QSize size : {QSize(390, 844), QSize(1100, 860)}) {
      for (const l10n::AppLocalizations* l : testing::shotLanguages()) {
        for (int state = 0; state < 3; ++state) {
          auto w = testing::makeWindow(size, brightness);
          // Set on the window before the form is built in it, so the form finds its language
          // there.
          installLocalizations(w.get(), *l);
          auto out = track(showFilterRuleForm(w.get(), state == 0 ? std::nullopt : std::optional(rule)));
          QApplication::processEvents();
          if (state == 2) {
            w->findChild<QLineEdit*>("rule-min-size")->setText("10 m");
            QTest::mouseClick(w->findChild<QWidget*>("rule-save"), Qt::LeftButton);
          }
          // The pattern of a new form is empty, so this save is refused and the error line
          // appears.
          if (state == 0) QTest::mouseClick(w->findChild<QWidget*>("rule-save"), Qt::LeftButton);
          // Let the sheet measure its grown content, as the running loop would.
          for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
          const QString name = QString("%1-%2-%3-%4")
                                   .arg(state == 0   ? "new-error"
                                        : state == 1 ? "edit"
                                                     : "size-error")
                                   .arg(testing::layoutName(size))
                                   .arg(testing::brightnessName(brightness))
                                   .arg(QString::fromStdString(l->localeCode()));
          testing::saveShot(w.get(), "filter_rule_form", name);
        }
      }
    }
  }
}

}  // namespace
}  // namespace tw::ui
