#pragma once
// The test session's real Secret Service (gnome-keyring-daemon, started by
// run_with_keyring.sh), handled from outside as the desktop and the user
// would: its login collection locked and unlocked, its password prompts
// kept open as if no one had answered yet, and the daemon ended as a crash
// ends it and started again.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tw::app::testing {

// The login collection. Locking needs no prompt; unlocking without one goes
// through gnome-keyring's own interface with the password the wrapper set.
class LoginKeyring {
 public:
  static QString collection();
  static void lock();
  static void unlock();
  static bool locked();
};

// Stands in for the desktop's prompter (gcr-prompter) on the session bus,
// on a connection of its own: every prompt the keyring opens stays open,
// unanswered. Leaving closes that connection, which ends its prompts.
class OpenPrompter : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.keyring.internal.Prompter")
 public:
  OpenPrompter();
  ~OpenPrompter() override;

  // Prompts the keyring has opened.
  int opened() const { return opened_; }

 public Q_SLOTS:
  void BeginPrompting(const QDBusObjectPath& callback);
  void PerformPrompt(const QDBusObjectPath& callback, const QString& type, const QVariantMap& properties,
                     const QString& exchange);
  void StopPrompting(const QDBusObjectPath& callback);

 private:
  QDBusConnection bus_;
  int opened_ = 0;
};

// Ends the Secret Service's process at once, as a crash does, and waits
// until its name has left the bus.
void killSecretService();
// Has the bus start the Secret Service again (it starts on demand) and
// unlocks its login collection.
void startSecretServiceUnlocked();

}  // namespace tw::app::testing
