// The licence page: what the shipped binary is made of and the licences it
// comes under, with their full texts in the application's resources (the
// texts of Debian 12's packages of these versions).
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <array>

#include "app/ui/design_kit/headers.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/design_kit/scroll_area.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/settings_screen/settings_pages.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

// The length of each notice's path list. Qt's entry fills all three places (its notice, the LGPL
// and the GPL); a shorter list leaves the rest null, which licenseTextOf skips. An entry with a
// fourth path does not compile until this number grows.
constexpr std::size_t kMaxTexts = 3;

// One library or font the application ships, with its licence.
struct Notice {
  // Also the name licenseTextOf looks up and licensedParts returns. It has to be unique, because
  // the lookup stops at the first match, and plain ASCII, because it is read as Latin-1.
  const char* key;  // the row's key is "license-" + key
  // What the user sees: the row's title, its spoken label and the title of the text page. It may
  // differ from the key, as with "Space" and "Space Grotesk".
  const char* name;
  const char* licence;
  // Decoded as UTF-8, like the name and the licence. Some entries hold accented letters, which
  // would turn into two wrong characters each if read as Latin-1.
  const char* copyright;
  // The notice and the full licence texts, in the resources, in order.
  std::array<const char*, kMaxTexts> texts;
};

// Full licence texts named by constant, so that entries under the same licence share one resource:
// libssh and libqrencode share the LGPL 2.1, OpenSSL and ZXing-C++ the Apache text. Qt lists the
// GPL beside the LGPL 3 because the latter is written as additions to the former.
constexpr const char* kLgpl3 = ":/assets/licenses/LGPL-3.0.txt";
constexpr const char* kGpl3 = ":/assets/licenses/GPL-3.0.txt";
constexpr const char* kLgpl21 = ":/assets/licenses/LGPL-2.1.txt";
constexpr const char* kApache2 = ":/assets/licenses/Apache-2.0.txt";

// The order here is the order of the page's rows and of licensedParts. The array's length is
// deduced, so a new entry gets its row and its text page without any other change in the code, but
// its paths have to exist in the resources: a wrong one is not reported, its text is just missing.
constexpr std::array kNotices = {
    Notice{"Qt",
           "Qt 6 (Core, Gui, Widgets, Network, DBus, Concurrent, Multimedia)",
           "GNU Lesser General Public License, version 3",
           "Copyright (C) The Qt Company Ltd. and other contributors.",
           {":/assets/licenses/qt.txt", kLgpl3, kGpl3}},
    Notice{"QCoro", "QCoro", "MIT License", "Copyright (c) 2021-2022 Daniel Vrátil.", {":/assets/licenses/qcoro.txt"}},
    Notice{"QtKeychain",
           "QtKeychain",
           "BSD 2-Clause License",
           "Copyright (C) 2011-2018 Frank Osterfeld, Mathias Hasselmann, François Revol.",
           {":/assets/licenses/qtkeychain.txt"}},
    Notice{"SQLite",
           "SQLite",
           "Public domain",
           "The authors have dedicated the code to the public domain.",
           {":/assets/licenses/sqlite.txt"}},
    Notice{"libcurl",
           "libcurl",
           "curl License",
           "Copyright (c) 1996 - 2023, Daniel Stenberg and many contributors.",
           {":/assets/licenses/curl.txt"}},
    Notice{"OpenSSL",
           "OpenSSL",
           "Apache License 2.0",
           "Copyright (c) 1998-2023 The OpenSSL Project Authors.",
           {":/assets/licenses/openssl.txt", kApache2}},
    Notice{"libssh",
           "libssh",
           "GNU Lesser General Public License, version 2.1, with the OpenSSL exception",
           "Copyright (c) 2003-2023 by Aris Adamantiadis, Andreas Schneider and the libssh team.",
           {":/assets/licenses/libssh.txt", kLgpl21}},
    Notice{"zlib",
           "zlib",
           "zlib License",
           "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler.",
           {":/assets/licenses/zlib.txt"}},
    Notice{"pugixml",
           "pugixml",
           "MIT License",
           "Copyright (c) 2006-2022 Arseny Kapoulkine.",
           {":/assets/licenses/pugixml.txt"}},
    Notice{"JSON",
           "JSON for Modern C++",
           "MIT License",
           "Copyright (c) 2013-2022 Niels Lohmann.",
           {":/assets/licenses/nlohmann-json.txt"}},
    Notice{"ICU", "ICU", "ICU License (MIT)", "Copyright (c) 1991-2022 Unicode, Inc.", {":/assets/licenses/icu.txt"}},
    Notice{"libqrencode",
           "libqrencode",
           "GNU Lesser General Public License, version 2.1",
           "Copyright (C) 2006-2020 Kentaro Fukuchi.",
           {":/assets/licenses/libqrencode.txt", kLgpl21}},
    Notice{"ZXing-C++",
           "ZXing-C++",
           "Apache License 2.0",
           "Copyright 2016 Nu-book Inc. and ZXing authors.",
           {":/assets/licenses/zxing.txt", kApache2}},
    Notice{"Inter",
           "Inter",
           "SIL Open Font License 1.1",
           "Copyright (c) 2016 The Inter Project Authors.",
           {":/assets/fonts/Inter-LICENSE.txt"}},
    Notice{"Space",
           "Space Grotesk",
           "SIL Open Font License 1.1",
           "Copyright 2020 The Space Grotesk Project Authors.",
           {":/assets/fonts/SpaceGrotesk-OFL.txt"}},
    Notice{"Geist",
           "Geist Mono",
           "SIL Open Font License 1.1",
           "Copyright (c) 2023 Vercel, in collaboration with basement.studio.",
           {":/assets/fonts/GeistMono-OFL.txt"}},
};

// Reads a whole resource as UTF-8 and gives an empty string when it cannot be opened. Trimming
// both ends lets licenseTextOf put exactly one blank line between two texts, however many line
// breaks the resource ends with.
QString resourceText(const char* path) {
  QFile file(QString::fromLatin1(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  // Some upstream texts come with CR LF line ends.
  return QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed();
}

// Compares the whole key with its case: "Qt" is found, "qt" gives null. The result points into the
// constant table, so it stays valid for as long as the program runs.
const Notice* noticeNamed(const QString& key) {
  for (const Notice& n : kNotices)
    if (key == QLatin1String(n.key)) return &n;
  return nullptr;
}

// Builds what a row shows: three texts under each other and a chevron. Each text gets a function
// from the palette to its style instead of a finished style, so no colour is fixed here.
QWidget* noticeEntry(const Notice& notice) {
  auto* entry = new QWidget;
  auto* row = new QHBoxLayout(entry);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Metrics::itemGap);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Metrics::lineGap);
  texts->addWidget(new TextBlock(QString::fromUtf8(notice.name),
                                 [](const NativeColors& c) { return plainStyle(TypeSize::rowTitle, c.ink, 600); }));
  texts->addWidget(new TextBlock(QString::fromUtf8(notice.licence),
                                 [](const NativeColors& c) { return plainStyle(TypeSize::body, c.inkSecondary); }));
  texts->addWidget(new TextBlock(QString::fromUtf8(notice.copyright),
                                 [](const NativeColors& c) { return plainStyle(TypeSize::caption, c.inkTertiary); }));
  // The texts take all the width that the chevron, fixed at 13, leaves over.
  row->addLayout(texts, 1);
  auto* chevron = new Chevron;
  chevron->setFixedWidth(13);
  row->addWidget(chevron);
  return entry;
}

}  // namespace

// For "OpenSSL" this joins the notice, a blank line and the Apache text; the third path is null
// and adds no part, so no separator trails at the end.
QString licenseTextOf(const QString& name) {
  const Notice* notice = noticeNamed(name);
  if (!notice) return {};
  QStringList parts;
  for (const char* path : notice->texts)
    if (path) parts << resourceText(path);
  return parts.join(QStringLiteral("\n\n"));
}

// Returns the keys, not the titles on show, so each of them can be handed straight to
// licenseTextOf.
QStringList licensedParts() {
  QStringList out;
  for (const Notice& n : kNotices) out << QString::fromLatin1(n.key);
  return out;
}

// The base constructor has already made the header and the body, so the list can go into body() at
// once.
LicensesPage::LicensesPage(const l10n::AppLocalizations& l, QWidget* parent)
    : SettingsPage(qs(l.thirdPartyLicensesAction()), parent) {
  setObjectName(QStringLiteral("licenses-page"));
  auto* outer = new QVBoxLayout(body());
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  auto* col = new QVBoxLayout(inner);
  // The bottom inset and 24 more lie inside the scrolled content, so the last row can be scrolled
  // clear of the page's lower edge.
  col->setContentsMargins(0, 0, 0, static_cast<int>(bottomInset(this)) + 24);
  col->setSpacing(0);
  bool first = true;
  for (const Notice& notice : kNotices) {
    const QString key = QString::fromLatin1(notice.key);
    const QString name = QString::fromUtf8(notice.name);
    // The texts are read when a row is tapped, not while the list is built, so opening this page
    // reads none of the resources. The handler holds its own copies of key and name.
    auto* row = new HairlineRow(
        noticeEntry(notice),
        {.onTap = [this, key, name] { pushPage(this, new LicenseTextPage(name, licenseTextOf(key))); },
         .padding = QMargins(Metrics::gutter, Metrics::rowPadding, Metrics::gutter, Metrics::rowPadding),
         .topRule = first,
         .semanticLabel = name,
         .key = QStringLiteral("license-") + key});
    col->addWidget(row);
    first = false;
  }
  // Takes up spare height, so a list shorter than the page keeps its rows together at the top.
  col->addStretch(1);
  outer->addWidget(plainScrollArea(inner, {.key = QStringLiteral("licenses-scroll")}));
}

// Takes the finished text and not a key, so the page knows nothing of the table above and shows
// whatever it is given.
LicenseTextPage::LicenseTextPage(const QString& name, const QString& text, QWidget* parent)
    : SettingsPage(name, parent) {
  setObjectName(QStringLiteral("license-text-page"));
  auto* col = new QVBoxLayout(body());
  col->setContentsMargins(Metrics::gutter, 0, 8, static_cast<int>(bottomInset(this)));
  // Licence texts are laid out by their line breaks; a plain text view keeps
  // them, wraps only lines wider than the page, and scrolls by itself.
  auto* view = new QPlainTextEdit;
  view->setObjectName(QStringLiteral("license-text"));
  view->setReadOnly(true);
  view->setFrameShape(QFrame::NoFrame);
  view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Hides nothing: lines are broken at the view's width, so no text runs out to the side.
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets the canvas that SettingsPage paints show behind the text.
  view->viewport()->setAutoFillBackground(false);
  view->setFont(monoStyle(NativeColors::of(this), TypeSize::fine).font());
  view->setPlainText(text);
  col->addWidget(view);
}

}  // namespace tw::ui
