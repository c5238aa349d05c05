/*
 * Keeps the desktop's colour preference, fed by blocking reads, pending reads and change signals
 * on the session bus. All three end in setPreference, which stores the decoded value and signals
 * only when the resulting brightness differs. Reads try ReadOne first and turn to Read when the
 * portal does not know it. A failed read leaves the stored preference as it was, while an answer
 * of "no preference" clears it.
 */
#include "app/ui/theme/platform_appearance.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QElapsedTimer>

namespace tw::ui {
namespace {

// Read wraps the value in one more variant than ReadOne; unwrap them all.
QVariant unwrapped(QVariant value) {
  while (value.metaType() == QMetaType::fromType<QDBusVariant>()) value = qvariant_cast<QDBusVariant>(value).variant();
  return value;
}

bool isUnknownMethod(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage &&
         (reply.errorName() == QDBusError::errorString(QDBusError::UnknownMethod) ||
          reply.errorName() == QDBusError::errorString(QDBusError::UnknownInterface));
}

bool isTimeout(const QDBusMessage& reply) {
  return reply.type() == QDBusMessage::ErrorMessage &&
         (reply.errorName() == QDBusError::errorString(QDBusError::NoReply) ||
          reply.errorName() == QDBusError::errorString(QDBusError::Timeout));
}

}  // namespace

std::optional<Brightness> brightnessOfColorScheme(const QVariant& value) {
  const QVariant v = unwrapped(value);
  const int type = v.metaType().id();
  // The type is checked before converting, so a string "1" or an empty variant gives no preference
  // instead of being read as a number.
  if (type != QMetaType::UInt && type != QMetaType::Int) return std::nullopt;
  switch (v.toLongLong()) {
    case 1:
      return Brightness::dark;
    case 2:
      return Brightness::light;
    default:
      return std::nullopt;
  }
}

PortalAppearance::PortalAppearance(QDBusConnection bus, Brightness fallback, QObject* parent)
    : PlatformAppearance(parent), bus_(std::move(bus)), fallback_(fallback) {
  // Without a bus there is nothing to subscribe to, and brightness() stays at the fallback.
  if (!bus_.isConnected()) return;
  bus_.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
               QStringLiteral("SettingChanged"), this, SLOT(onSettingChanged(QString, QString, QDBusVariant)));
}

Brightness PortalAppearance::brightness() const {
  return preference_.value_or(fallback_);
}

QDBusMessage PortalAppearance::readMessage(bool readOne) const {
  QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                        QString::fromLatin1(kInterface),
                                                        readOne ? QStringLiteral("ReadOne") : QStringLiteral("Read"));
  message << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  return message;
}

void PortalAppearance::readNow(int timeoutMs) {
  if (!bus_.isConnected()) return;
  QElapsedTimer clock;
  clock.start();
  QDBusMessage reply = bus_.call(readMessage(true), QDBus::Block, timeoutMs);
  if (isUnknownMethod(reply)) {
    // Both questions share one time budget: with 300 ms, a refusal of ReadOne after 40 ms leaves
    // 260 ms for Read. When nothing is left, a NoReply error made here stands in for the answer,
    // so the timeout branch below asks Read again without blocking.
    const int left = timeoutMs - static_cast<int>(clock.elapsed());
    reply = left > 0 ? bus_.call(readMessage(false), QDBus::Block, left)
                     : QDBusMessage::createError(QDBusError::NoReply, QString());
    if (isTimeout(reply)) readAsync(false);
  } else if (isTimeout(reply)) {
    readAsync(true);
  }
  takeReply(reply);
}

void PortalAppearance::read() {
  if (bus_.isConnected()) readAsync(true);
}

void PortalAppearance::readAsync(bool readOne) {
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(readMessage(readOne)), this);
  // Taken when the question is sent and compared when its answer arrives; a signal in between
  // raises changes_ and the older answer is dropped.
  const int changesBefore = changes_;
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, readOne, changesBefore] {
    watcher->deleteLater();
    const QDBusMessage reply = watcher->reply();
    if (readOne && isUnknownMethod(reply)) {
      // The second question gets its own watcher and a fresh count of changes.
      readAsync(false);
      return;
    }
    // A change signalled meanwhile is newer than this answer.
    if (changes_ == changesBefore) takeReply(reply);
  });
}

bool PortalAppearance::takeReply(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  setPreference(brightnessOfColorScheme(reply.arguments().constFirst()));
  return true;
}

void PortalAppearance::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  if (nameSpace != QLatin1String(kNamespace) || key != QLatin1String(kKey)) return;
  // Counted even when the brightness stays the same, since the signal still outdates a pending
  // answer.
  ++changes_;
  setPreference(brightnessOfColorScheme(value.variant()));
}

void PortalAppearance::setPreference(std::optional<Brightness> preference) {
  const Brightness before = brightness();
  preference_ = preference;
  // Compares what callers see, not the stored preference: going from none to light over a light
  // fallback emits nothing.
  if (brightness() != before) emit brightnessChanged(brightness());
}

}  // namespace tw::ui
