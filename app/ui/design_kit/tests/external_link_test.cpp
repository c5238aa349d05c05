// Only web addresses reach the platform's opener; anything else, which a
// downloaded manifest could carry, is dropped.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "app/ui/design_kit/external_link.h"
#include "app/ui/tests/support/ui_test_support.h"
#include "app/ui/tests/support/url_recorder.h"

namespace tw::ui {
namespace {

TEST(ExternalLink, OnlyHttpAndHttpsAreHandedToThePlatform) {
  testing::prepareUi();
  testing::UrlRecorder recorder;
  const QStringList schemes = {"http",       "https",       "file",       "ftp",   "smb",
                               "javascript", "ms-settings", "tarnwicker", "mailto"};
  // Refused schemes get the recorder too, so a link let through by mistake is counted here.
  for (const QString& s : schemes) QDesktopServices::setUrlHandler(s, &recorder, "open");
  const struct {
    const char* link;
    bool opened;
  } cases[] = {
      {"https://downloads.example.org/notes/1.4.2", true},
      {"http://example.org/", true},
      {"HTTPS://EXAMPLE.ORG/Setup.exe", true},
      {"  https://example.org/padded  ", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"file:///etc/passwd", false},
      {"ftp://example.org/file", false},
      {"smb://server/share/setup.exe", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"tarnwicker://import", false},
      {"mailto:someone@example.org", false},
      {"/usr/bin/xterm", false},
      {"C:\\Windows\\notepad.exe", false},
      {"example.org/no-scheme", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    recorder.opened.clear();
    auto task = openExternalLink(QString::fromUtf8(c.link));
    // The answer must be there before the event loop turns; waitFor alone would hide a delay.
    ASSERT_TRUE(task.isReady());
    const bool accepted = QCoro::waitFor(task);
    EXPECT_EQ(accepted, c.opened) << c.link;
    EXPECT_EQ(recorder.opened.size(), c.opened ? 1 : 0) << c.link;
  }
  // Handlers are process-wide and the recorder is a local, so they come off before it goes.
  for (const QString& s : schemes) QDesktopServices::unsetUrlHandler(s);
}

}  // namespace
}  // namespace tw::ui
