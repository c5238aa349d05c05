// Form controls hand every change back and show only what their owner sets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/ui/form_controls/form_controls.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/metrics.h"
#include "app/state/tests/support/qt_wait.h"

namespace tw::ui {
namespace {

// Tests the form controls one at a time in a real window, with mouse clicks and key presses. The
// fixture holds a window with a column that ends in a stretch; add() puts a control above the
// stretch and settles the layout, so sizes can be read at once. The tests record what a control
// reports and often leave it unanswered, which shows that a switch keeps its value until its owner
// sets it. Reduced motion is a global override, so it is cleared after each test.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    window = testing::makeWindow({500, 600});
    column = new QVBoxLayout(window.get());
    column->addStretch();
  }
  void TearDown() override { setReducedMotionOverride(std::nullopt); }
  template <typename W>
  W* add(W* w) {
    // The stretch is the last item, so count() - 1 inserts just before it and controls stack in
    // the order they are added.
    column->insertWidget(column->count() - 1, w);
    window->layout()->activate();
    QApplication::processEvents();
    return w;
  }
  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
};

TEST_F(Controls, SwitchReportsTheOppositeAndWaitsForItsOwner) {
  std::vector<bool> changes;
  auto* sw = add(new NativeSwitch(false, [&](bool v) { changes.push_back(v); }));
  QTest::mouseClick(sw, Qt::LeftButton);
  EXPECT_EQ(changes, std::vector<bool>{true});
  // The action above just records the change and never calls setValue, so both value and knob must
  // stay where they were.
  EXPECT_FALSE(sw->value());
  EXPECT_EQ(sw->knobPosition(), 0.0);
  EXPECT_EQ(sw->size(), QSize(44, 26));

  // Without an action a click must neither report nor flip anything.
  auto* off = add(new NativeSwitch(true, {}));
  QTest::mouseClick(off, Qt::LeftButton);
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_TRUE(off->value());
}

TEST_F(Controls, KnobAnimatesUnlessReducedMotion) {
  setReducedMotionOverride(true);
  auto* sw = add(new NativeSwitch(false, [](bool) {}));
  sw->setValue(true);
  EXPECT_EQ(sw->knobPosition(), 1.0);

  setReducedMotionOverride(false);
  sw->setValue(false);
  // The knob sets out from 1, where the step above left it, so right after the call it cannot have
  // reached 0 yet.
  EXPECT_GT(sw->knobPosition(), 0.0);
  TW_WAIT_EQ(sw->knobPosition(), 0.0);
}

TEST_F(Controls, SwitchRowTogglesOnceWhereverItIsTapped) {
  std::vector<bool> changes;
  auto* row = add(new SwitchRow({.label = "Notifications",
                                 .help = "When a run finishes",
                                 .value = true,
                                 .onChanged = [&](bool v) { changes.push_back(v); },
                                 .key = "field-notify"}));
  EXPECT_EQ(window->findChild<SwitchRow*>("field-notify"), row);
  // Aimed at the switch inside the row. It must come out as one report, not one from the switch
  // and another from the row.
  QTest::mouseClick(row->toggle(), Qt::LeftButton, {}, QPoint(40, 13));
  QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(10, row->height() / 2));
  row->setFocus();
  QTest::keyClick(row, Qt::Key_Space);
  // Three taps, three times false: the row was built with true and nobody sets a new value, so the
  // opposite stays the same.
  EXPECT_EQ(changes, (std::vector<bool>{false, false, false}));
  EXPECT_GE(row->height(), 44);

  auto* disabled = add(new SwitchRow({.label = "Locked", .value = true}));
  QTest::mouseClick(disabled, Qt::LeftButton);
  EXPECT_EQ(changes.size(), 3u);
  EXPECT_FALSE(disabled->tappable());
}

TEST_F(Controls, LabeledFieldEndsUnderItsControlWithoutHelp) {
  auto* edit = new QLineEdit;
  auto* field = add(new LabeledField("Host", edit));
  // QRect::bottom() is top + height - 1, so this equality means that the control touches the lower
  // end of the field.
  EXPECT_EQ(edit->geometry().bottom(), field->height() - 1);
  EXPECT_GE(edit->height(), 40);
  auto* helped = add(new LabeledField("Host", new QLineEdit, QString("The server's name")));
  // More than 6 taller, because help adds the gap of 6 and then the height of its own text.
  EXPECT_GT(helped->height(), field->height() + 6);
  EXPECT_EQ(add(new FieldGap)->height(), 14);
}

TEST_F(Controls, SelectFieldHintSelectionAndChoice) {
  std::vector<int> chosen;
  const std::vector<SelectItem<int>> items = {{1, "One"}, {2, "Two"}};
  auto* none = add(new SelectField<int>(
      std::nullopt, items, [&](int v) { chosen.push_back(v); }, "pairing-schedule", QString("Choose")));
  EXPECT_EQ(window->findChild<QComboBox*>("pairing-schedule"), none);
  EXPECT_EQ(none->currentIndex(), -1);
  EXPECT_EQ(none->placeholderText(), "Choose");

  // 7 is not among the items. The field shows neither a selection nor the hint, so it does not
  // look as if no value had been set.
  auto* unmatched = add(new SelectField<int>(
      7, items, [](int) {}, {}, QString("Choose")));
  EXPECT_EQ(unmatched->currentIndex(), -1);
  EXPECT_TRUE(unmatched->placeholderText().isEmpty());

  auto* set = add(new SelectField<int>(2, items, [](int) {}));
  EXPECT_EQ(set->currentText(), "Two");

  none->setFocus();
  // From no selection the Down key goes to the first entry. The report carries the item's value 1,
  // not its position 0.
  QTest::keyClick(none, Qt::Key_Down);
  EXPECT_EQ(chosen, std::vector<int>{1});
}

}  // namespace
}  // namespace tw::ui
