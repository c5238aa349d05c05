#pragma once
// A freedesktop settings portal of our own for the tests: it owns
// "org.freedesktop.portal.Desktop" on its own connection to the (private)
// session bus and answers the appearance's "color-scheme" like a real
// portal, newer (ReadOne and Read) or older (Read only). It lives on a thread
// of its own, so a caller that blocks on the bus for its answer (start-up
// does) is still answered.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QThread>
#include <atomic>

namespace tw::ui::testing {

class FakeSettingsPortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  static constexpr const char* kConnectionName = "tw-fake-settings-portal";

  // `hasReadOne`: a portal of version 2 or later; older ones know Read only.
  explicit FakeSettingsPortal(uint colorScheme, bool hasReadOne = true)
      : colorScheme_(colorScheme), hasReadOne_(hasReadOne) {
    thread_.start();
    moveToThread(&thread_);
  }

  ~FakeSettingsPortal() override {
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (registered_) {
            bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            bus_.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
          }
          QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
          moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }

  // Takes the service name on the portal's thread; false when refused.
  bool start() {
    bool ok = false;
    QMetaObject::invokeMethod(
        this,
        [this, &ok] {
          bus_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(kConnectionName));
          if (!bus_.isConnected()) return;
          if (!bus_.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                   QDBusConnection::ExportAllSlots))
            return;
          registered_ = bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
          ok = registered_;
        },
        Qt::BlockingQueuedConnection);
    return ok;
  }

  // Changes the value and tells the bus, as the desktop's settings do.
  void change(uint colorScheme) {
    colorScheme_ = colorScheme;
    emitChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), colorScheme);
  }

  // A change of some other setting (the value here stays).
  void emitChanged(const QString& nameSpace, const QString& key, uint value) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                   QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
    signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
    QMetaObject::invokeMethod(
        this, [this, signal] { bus_.send(signal); }, Qt::BlockingQueuedConnection);
  }

  int reads() const { return reads_; }

 public Q_SLOTS:
  QDBusVariant ReadOne(const QString& nameSpace, const QString& key) {
    ++reads_;
    if (!hasReadOne_) {
      sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method ReadOne"));
      return {};
    }
    if (!known(nameSpace, key)) return {};
    return QDBusVariant(static_cast<uint>(colorScheme_));
  }

  // Read answers the value wrapped in one more variant.
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    ++reads_;
    if (!known(nameSpace, key)) return {};
    return QDBusVariant(QVariant::fromValue(QDBusVariant(static_cast<uint>(colorScheme_))));
  }

 private:
  bool known(const QString& nameSpace, const QString& key) {
    if (nameSpace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) return true;
    sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                   QStringLiteral("Requested setting not found"));
    return false;
  }

  QThread thread_;
  QDBusConnection bus_{QString()};
  bool registered_ = false;
  std::atomic<uint> colorScheme_;
  bool hasReadOne_;
  std::atomic<int> reads_{0};
};

}  // namespace tw::ui::testing
