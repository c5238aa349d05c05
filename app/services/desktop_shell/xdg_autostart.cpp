/*
 * Turns launch at sign-in on or off by writing or deleting one desktop entry file. configure only
 * stores the name and the path, and must come before isEnabled and enable, which build the Exec
 * line from them. The writer and the check share execValue and escapeValue, so an entry written by
 * enable is recognised later. The path of the file is worked out anew for each operation, and
 * failures to write or delete are thrown as FileSystemError.
 */
#include "app/services/desktop_shell/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/errors.h"

namespace tw::app {
namespace {

// The escapes of a desktop entry's string values.
QString escapeValue(const QString& value) {
  QString out;
  for (QChar c : value) {
    if (c == u'\\') {
      out += QLatin1String("\\\\");
    } else if (c == u'\n') {
      out += QLatin1String("\\n");
    } else if (c == u'\t') {
      out += QLatin1String("\\t");
    } else if (c == u'\r') {
      out += QLatin1String("\\r");
    } else {
      out += c;
    }
  }
  return out;
}

std::string utf8(const QString& s) {
  return s.toUtf8().toStdString();
}

}  // namespace

void XdgAutostart::configure(const QString& appName, const QString& executablePath) {
  appName_ = appName;
  executablePath_ = executablePath;
}

QString XdgAutostart::entryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || !QDir::isAbsolutePath(config)) config = QDir::homePath() + QLatin1String("/.config");
  return config + QLatin1String("/autostart/tarnwicker.desktop");
}

QString XdgAutostart::execValue(const QString& executablePath) {
  // Inside double quotes the characters " ` $ and \ take a backslash; a
  // literal % is written %% (it would start a field code). The string
  // escapes (a backslash doubled again) come on top when the line is
  // written, so a backslash in the path ends up as four.
  QString quoted = QStringLiteral("\"");
  for (QChar c : executablePath) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

QByteArray XdgAutostart::entryContent(const QString& appName, const QString& executablePath) {
  QString text;
  text += QLatin1String("[Desktop Entry]\n");
  text += QLatin1String("Type=Application\n");
  text += QLatin1String("Name=") + escapeValue(appName) + u'\n';
  // The order matters: quoting comes first, then the string escapes over its result. A reader
  // undoes them in reverse.
  text += QLatin1String("Exec=") + escapeValue(execValue(executablePath)) + u'\n';
  text += QLatin1String("Terminal=false\n");
  text += QLatin1String("X-GNOME-Autostart-enabled=true\n");
  return text.toUtf8();
}

QCoro::Task<bool> XdgAutostart::isEnabled() {
  QFile file(entryPath());
  // A missing or unreadable file counts as off.
  if (!file.open(QIODevice::ReadOnly)) co_return false;
  // Built exactly as entryContent writes it, since the lines are compared as bytes. A change to
  // one has to be made in the other.
  const QByteArray wantedExec = "Exec=" + escapeValue(execValue(executablePath_)).toUtf8();
  bool execMatches = false;
  bool hidden = false;
  bool inMainGroup = false;
  for (const QByteArray& raw : file.readAll().split('\n')) {
    const QByteArray line = raw.trimmed();
    if (line.startsWith('[')) {
      // Only keys of the main group count; an Exec line under another group header is skipped.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    if (line == wantedExec) execMatches = true;
    if (line.startsWith("Hidden=") && line.mid(7).trimmed() == "true") hidden = true;
  }
  co_return execMatches && !hidden;
}

QCoro::Task<void> XdgAutostart::enable() {
  const QString path = entryPath();
  // mkpath also succeeds when the folder already exists.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) throw FileSystemError("Creation failed", utf8(path));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw FileSystemError("Cannot open file", utf8(path));
  file.write(entryContent(appName_, executablePath_));
  // commit also fails if the write before it did, so this one check covers both, and an earlier
  // entry stays intact on failure.
  if (!file.commit()) throw FileSystemError("Cannot write file", utf8(path));
  co_return;
}

QCoro::Task<void> XdgAutostart::disable() {
  QFile file(entryPath());
  // An absent file is already the wanted state and raises no error.
  if (file.exists() && !file.remove()) throw FileSystemError("Deletion failed", utf8(entryPath()));
  co_return;
}

}  // namespace tw::app
