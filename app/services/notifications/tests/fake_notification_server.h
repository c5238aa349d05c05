#pragma once
// A freedesktop notification server of our own for the tests: it owns
// "org.freedesktop.Notifications" on its own connection to the (private)
// session bus, records every Notify call and can raise the signals a real
// server sends when a notification is clicked or closed.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace tw::app::testing {

struct NotifyCall {
  QString appName;
  uint replacesId;
  QString appIcon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expireTimeout;
  uint serverId;
};

class FakeNotificationServer : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  static constexpr const char* kConnectionName = "tw-fake-notification-server";

  FakeNotificationServer() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName)) {}

  ~FakeNotificationServer() override {
    if (registered_) {
      bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
      bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
  }

  // Takes the service name; false when the bus refused it.
  bool start() {
    if (!bus_.isConnected()) return false;
    if (!bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
      return false;
    }
    registered_ = bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    return registered_;
  }

  // What GetCapabilities answers from now on.
  void setCapabilities(QStringList capabilities) { capabilities_ = std::move(capabilities); }

  // The next Notify answers with this D-Bus error instead.
  void failNextWith(const QString& errorName) { failWith_ = errorName; }

  const std::vector<NotifyCall>& calls() const { return calls_; }

  void emitActionInvoked(uint serverId, const QString& actionKey) {
    auto signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                   QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
    signal << serverId << actionKey;
    bus_.send(signal);
  }

  void emitNotificationClosed(uint serverId, uint reason) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                             QStringLiteral("org.freedesktop.Notifications"),
                                             QStringLiteral("NotificationClosed"));
    signal << serverId << reason;
    bus_.send(signal);
  }

 public Q_SLOTS:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    if (!failWith_.isEmpty()) {
      sendErrorReply(failWith_, QStringLiteral("refused by the test"));
      failWith_.clear();
      return 0;
    }
    const uint serverId = nextServerId_++;
    calls_.push_back({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, serverId});
    return serverId;
  }

  QStringList GetCapabilities() { return capabilities_; }

  void CloseNotification(uint serverId) { emitNotificationClosed(serverId, 3); }

  QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion) {
    vendor = QStringLiteral("tarnwicker-tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("fake");
  }

 private:
  QDBusConnection bus_;
  bool registered_ = false;
  QString failWith_;
  QStringList capabilities_{QStringLiteral("actions"), QStringLiteral("body")};
  // Far from our own identifiers, so a mix-up of the two shows.
  uint nextServerId_ = 7001;
  std::vector<NotifyCall> calls_;
};

}  // namespace tw::app::testing
