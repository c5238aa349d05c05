#pragma once
// The desktop's light or dark preference, and its changes while the
// application runs.
//
// The Linux form asks the freedesktop settings portal on the session bus
// ("org.freedesktop.portal.Desktop", interface
// "org.freedesktop.portal.Settings", namespace "org.freedesktop.appearance",
// key "color-scheme": 1 prefers dark, 2 prefers light, 0 states no
// preference) and follows its SettingChanged signal. Newer portals answer
// ReadOne, older ones only Read; both are tried. Where no portal answers, or
// it states no preference, the fallback decides: the toolkit's palette at
// start, which a desktop without a Qt platform theme leaves light.
//
// Threading: event loop only.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <optional>

#include "app/ui/theme/native_colors.h"

class QDBusMessage;

namespace tw::ui {

class PlatformAppearance : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The brightness the desktop asks for now.
  virtual Brightness brightness() const = 0;

 signals:
  // Raised when brightness() changes, with the new value.
  void brightnessChanged(Brightness brightness);
};

class PortalAppearance final : public PlatformAppearance {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.Settings";
  static constexpr const char* kNamespace = "org.freedesktop.appearance";
  static constexpr const char* kKey = "color-scheme";
  // How long start-up waits for the first answer before it shows the window
  // with the fallback; a portal that is up answers within milliseconds.
  static constexpr int kFirstAnswerMs = 300;

  // Subscribes to the portal's changes on `bus`; asks nothing yet.
  // `fallback` is the brightness without a preference from the portal.
  PortalAppearance(QDBusConnection bus, Brightness fallback, QObject* parent = nullptr);

  Brightness brightness() const override;
  // The portal's last answer, none while it gave none (or no preference).
  std::optional<Brightness> portalPreference() const { return preference_; }

  // Asks the portal and waits at most `timeoutMs` for the answer, blocking:
  // only for start-up, before the event loop runs, so the first frame has
  // the desktop's brightness. A portal that answers later is asked again
  // without waiting.
  void readNow(int timeoutMs = kFirstAnswerMs);
  // Asks the portal without waiting; the answer, when it changes the
  // brightness, raises brightnessChanged.
  void read();

 private Q_SLOTS:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  QDBusMessage readMessage(bool readOne) const;
  void readAsync(bool readOne);
  // Applies a reply to ReadOne or Read; false when it holds no answer.
  bool takeReply(const QDBusMessage& reply);
  void setPreference(std::optional<Brightness> preference);

  QDBusConnection bus_;
  Brightness fallback_;
  std::optional<Brightness> preference_;
  // Bumped by every change signal, so an answer to a question asked before
  // the change cannot undo it.
  int changes_ = 0;
};

// The brightness a colour-scheme value asks for: none for "no preference"
// and for anything unknown.
std::optional<Brightness> brightnessOfColorScheme(const QVariant& value);

}  // namespace tw::ui
