// The licence page: every part the application ships opens the full texts
// of its licence from the application's own resources. Pictures go to
// <build>/screenshots/settings_view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/state/tests/support/qt_wait.h"
#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/settings_screen/settings_pages.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/theme/localizations_scope.h"

namespace tw::ui {
namespace {

// Drives the licence list as a user would: a click on a part's row pushes a page with that part's
// text, and the back chevron returns to the list. open() builds the window, the page stack and the
// list, so it must run before find() or any use of stack and page. One test goes through a table
// of parts and compares each shown text with licenseTextOf(); the other takes pictures of the
// narrow layout in both themes. The window owns the widgets, so stack and page point into the
// window of the latest open().
class LicensesPageTest : public ::testing::Test {
 protected:
  LicensesPageTest() { testing::prepareUi(); }

  void open(QSize size, Brightness brightness = Brightness::light) {
    // The assignment destroys the window of an earlier open(), and the old stack with it; both raw
    // pointers are set again below.
    window = testing::makeWindow(size, brightness);
    installLocalizations(window.get(), l10n::AppLocalizationsEn());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    stack = new PageStack(window.get());
    layout->addWidget(stack);
    // An empty page goes in first, so the licence page lies above another page instead of being
    // the bottom of the stack.
    stack->push(new QWidget);
    page = new LicensesPage(l10n::AppLocalizationsEn());
    stack->push(page);
    QApplication::processEvents();
  }
  template <typename W = QWidget>
  W* find(const QString& key) const {
    return testing::findShown<W>(window.get(), key);
  }

  std::unique_ptr<QWidget> window;
  PageStack* stack = nullptr;
  LicensesPage* page = nullptr;
};

TEST_F(LicensesPageTest, EveryPartOpensTheFullTextOfItsLicence) {
  struct Case {
    const char* part;
    const char* title;
    std::vector<const char*> marks;  // lines the full texts hold
  };
  // The line break and the run of spaces belong to the match: contains() compares them literally,
  // so the centred second line must be indented exactly like this.
  const char* lgpl3 = "GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007";
  const char* gpl3 = "GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007";
  const char* lgpl21 = "GNU LESSER GENERAL PUBLIC LICENSE\n                       Version 2.1, February 1999";
  const char* apache = "Apache License\n                           Version 2.0, January 2004";
  const char* mit = "Permission is hereby granted, free of charge, to any person obtaining";
  const char* ofl = "SIL OPEN FONT LICENSE";
  // The first entry is the part's key, used for the row name and for licenseTextOf(); the second
  // is the heading the text page shows. They can differ: "JSON" opens a page titled "JSON for
  // Modern C++".
  const std::vector<Case> cases = {
      {"Qt", "Qt 6 (Core, Gui, Widgets, Network, DBus, Concurrent, Multimedia)", {lgpl3, gpl3, "END OF TERMS"}},
      {"QCoro", "QCoro", {"Daniel Vrátil", mit}},
      {"QtKeychain", "QtKeychain", {"Frank Osterfeld", "Redistribution and use in source and binary forms"}},
      {"SQLite", "SQLite", {"public domain", "May you do good and not evil."}},
      {"libcurl", "libcurl", {"COPYRIGHT AND PERMISSION NOTICE", "Daniel Stenberg"}},
      {"OpenSSL", "OpenSSL", {"The OpenSSL Project Authors", apache, "END OF TERMS AND CONDITIONS"}},
      {"libssh", "libssh", {"special exception", "OpenSSL", lgpl21}},
      {"zlib", "zlib", {"This software is provided 'as-is'", "Jean-loup Gailly"}},
      {"pugixml", "pugixml", {"Arseny Kapoulkine", mit}},
      {"JSON", "JSON for Modern C++", {"Niels Lohmann", mit}},
      {"ICU", "ICU", {"Unicode, Inc.", "Permission is hereby granted, free of charge, to any person"}},
      {"libqrencode", "libqrencode", {"Kentaro Fukuchi", lgpl21}},
      {"ZXing-C++", "ZXing-C++", {"ZXing authors", apache}},
      {"Inter", "Inter", {"Open Font License"}},
      {"Space", "Space Grotesk", {ofl}},
      {"Geist", "Geist Mono", {ofl}},
  };
  open({1100, 820});
  // A part added to the application's list without a case here fails at this count, before any row
  // is clicked.
  ASSERT_EQ(licensedParts().size(), static_cast<qsizetype>(cases.size()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    auto* row = find(QStringLiteral("license-") + c.part);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    TW_WAIT(find("license-text-page") != nullptr);
    EXPECT_EQ(stack->top(), find("license-text-page"));
    auto* header = find("license-text-page")->findChild<ScreenHeader*>();
    ASSERT_NE(header, nullptr);
    bool titled = false;
    for (auto* t : header->findChildren<TextBlock*>()) titled |= t->text() == QString::fromUtf8(c.title);
    EXPECT_TRUE(titled);
    auto* text = find<QPlainTextEdit>("license-text");
    ASSERT_NE(text, nullptr);
    for (const char* mark : c.marks) EXPECT_TRUE(text->toPlainText().contains(QString::fromUtf8(mark))) << mark;
    // Equality alone would also hold for a wrong or empty resource, so the marks above check the
    // content and this line checks that the page shows it uncut.
    EXPECT_EQ(text->toPlainText(), licenseTextOf(QString::fromLatin1(c.part)));
    if (std::string_view(c.part) == "Qt")
      testing::saveShot(window.get(), "settings_view", "desktop-light-en-license-qt");
    auto* back = find("license-text-page")->findChild<BackChevron*>();
    QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
    // The list must be on top again before the next row is clicked; otherwise the next search for
    // the text page could meet the one just closed.
    TW_WAIT(stack->top() == page);
  }
}

TEST_F(LicensesPageTest, TheListAndATextInTheCompactLayout) {
  // The first pass ends with the text page still open; the next open() discards it with its
  // window.
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    open({390, 800}, b);
    const QString theme = testing::brightnessName(b);
    testing::saveShot(window.get(), "settings_view", QStringLiteral("compact-%1-en-licenses").arg(theme));
    QTest::mouseClick(find("license-libssh"), Qt::LeftButton);
    TW_WAIT(find("license-text-page") != nullptr);
    testing::saveShot(window.get(), "settings_view", QStringLiteral("compact-%1-en-license-libssh").arg(theme));
  }
}

}  // namespace
}  // namespace tw::ui
