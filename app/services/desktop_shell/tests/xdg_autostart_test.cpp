// The XDG autostart entry in a temporary XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/services/desktop_shell/xdg_autostart.h"

namespace tw::app {
namespace {

// Points XDG_CONFIG_HOME at a fresh folder for as long as the object lives and then puts the old
// state back. The variable belongs to the whole process, so two of these must not overlap unless
// they are nested.
class ConfigHome {
 public:
  // The old value is read before the body overwrites it. qgetenv gives an empty array for an unset
  // variable and for an empty one, so hadOld_ keeps the two apart for the destructor.
  ConfigHome() : old_(qgetenv("XDG_CONFIG_HOME")), hadOld_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8());
  }
  ~ConfigHome() {
    if (hadOld_) {
      qputenv("XDG_CONFIG_HOME", old_);
    } else {
      qunsetenv("XDG_CONFIG_HOME");
    }
  }
  QString entry() const { return dir_.path() + "/autostart/tarnwicker.desktop"; }

 private:
  QTemporaryDir dir_;
  QByteArray old_;
  bool hadOld_;
};

// A file that cannot be opened reads as empty, so a missing entry fails the comparison of its
// content.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(XdgAutostart, EntryIsWrittenAndRemovedThroughTheWrapper) {
  ConfigHome home;
  EXPECT_EQ(XdgAutostart::entryPath(), home.entry());
  LaunchAtStartupPluginApi api(std::make_unique<XdgAutostart>());
  // The space shows that the path is quoted as one argument.
  const QString exe = "/opt/Tarnwicker App/tarnwicker";

  QCoro::waitFor(api.setup("Tarnwicker", exe, true));
  EXPECT_EQ(readFile(home.entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Tarnwicker\n"
            "Exec=\"/opt/Tarnwicker App/tarnwicker\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  // Already there: left alone, so a line added by hand stays.
  {
    // The enclosing block closes the file, so the added line is written out before setup runs
    // again.
    QFile f(home.entry());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("# kept\n");
  }
  QCoro::waitFor(api.setup("Tarnwicker", exe, true));
  EXPECT_TRUE(readFile(home.entry()).endsWith("# kept\n"));

  QCoro::waitFor(api.setup("Tarnwicker", exe, false));
  EXPECT_FALSE(QFile::exists(home.entry()));
  // Off and absent: nothing to do.
  EXPECT_NO_THROW(QCoro::waitFor(api.setup("Tarnwicker", exe, false)));
}

TEST(XdgAutostart, EntryOfAnotherExecutableOrHiddenCountsAsOff) {
  ConfigHome home;
  XdgAutostart autostart;
  autostart.configure("Tarnwicker", "/new/place/tarnwicker");
  // The test writes the file directly, so it has to create the folder that enable would otherwise
  // make.
  QDir().mkpath(QFileInfo(home.entry()).absolutePath());
  auto write = [&](const QByteArray& content) {
    QFile f(home.entry());
    // WriteOnly truncates, so each call replaces the whole entry.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
  };
  write(XdgAutostart::entryContent("Tarnwicker", "/old/place/tarnwicker"));
  EXPECT_FALSE(QCoro::waitFor(autostart.isEnabled()));
  // The Exec line matches here; the Hidden line in the same group is what turns the answer to off.
  write(XdgAutostart::entryContent("Tarnwicker", "/new/place/tarnwicker") + "Hidden=true\n");
  EXPECT_FALSE(QCoro::waitFor(autostart.isEnabled()));
  write(XdgAutostart::entryContent("Tarnwicker", "/new/place/tarnwicker"));
  EXPECT_TRUE(QCoro::waitFor(autostart.isEnabled()));

  // Enabling over the stale entry rewrites it for this executable.
  LaunchAtStartupPluginApi api(std::make_unique<XdgAutostart>());
  write(XdgAutostart::entryContent("Tarnwicker", "/old/place/tarnwicker"));
  QCoro::waitFor(api.setup("Tarnwicker", "/new/place/tarnwicker", true));
  EXPECT_TRUE(readFile(home.entry()).contains("Exec=\"/new/place/tarnwicker\"\n"));
}

// Each path passes through both layers: the $ in /x/$HOME/t becomes \$ by quoting and \\$ by the
// string escapes.
TEST(XdgAutostart, ExecPathIsQuotedAndEscaped) {
  struct Case {
    QString path;
    QString execLine;  // as it stands in the file
  };
  const Case cases[] = {
      {"/usr/bin/tarnwicker", R"("/usr/bin/tarnwicker")"},
      {"/home/a b/t", R"("/home/a b/t")"},
      {R"(/x/"q"/t)", R"("/x/\\"q\\"/t")"},
      {"/x/$HOME/t", R"("/x/\\$HOME/t")"},
      {"/x/`id`/t", R"("/x/\\`id\\`/t")"},
      {R"(/x\y/t)", R"("/x\\\\y/t")"},
      {"/x/100%/t", R"("/x/100%%/t")"},
      {"/x/a;b&c|d/t", R"("/x/a;b&c|d/t")"},
      {"/x/line\nbreak", R"("/x/line\nbreak")"},
      {QString::fromUtf8("/home/zoë/t"), QString::fromUtf8(R"("/home/zoë/t")")},
  };
  for (const auto& c : cases) {
    const QByteArray content = XdgAutostart::entryContent("Tarnwicker", c.path);
    // The newlines on both sides pin the complete line, so extra text after the closing quote
    // would fail.
    EXPECT_TRUE(content.contains("\nExec=" + c.execLine.toUtf8() + "\n")) << content.toStdString();
  }
}

TEST(XdgAutostart, FallsBackToTheHomeConfigFolder) {
  // Not used for its folder here, but its destructor undoes the changes the loop makes to the
  // variable.
  ConfigHome home;
  for (const char* value : {"", "relative/dir"}) {
    qputenv("XDG_CONFIG_HOME", value);
    EXPECT_EQ(XdgAutostart::entryPath(), QDir::homePath() + "/.config/autostart/tarnwicker.desktop") << value;
  }
}

}  // namespace
}  // namespace tw::app
