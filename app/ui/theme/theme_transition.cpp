/*
 * Animates a root widget from one theme's palette to the other's. start stops any transition
 * already on the root and creates a new one, whose animation feeds setProgress values from 0 to 1;
 * at the end it emits finished and deletes itself.
 */
#include "app/ui/theme/theme_transition.h"

#include <QVariantAnimation>

#include "app/ui/theme/theme.h"

namespace tw::ui {
namespace {

QColor mix(const QColor& a, const QColor& b, qreal t) {
  // The ends are exact, whatever the rounding between.
  if (t <= 0) return a;
  if (t >= 1) return b;
  auto lerp = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

}  // namespace

// Mixes every role in every colour group, alpha included.
QPalette blendPalettes(const QPalette& a, const QPalette& b, qreal t) {
  QPalette out = a;
  for (int g = 0; g < QPalette::NColorGroups; ++g) {
    const auto group = static_cast<QPalette::ColorGroup>(g);
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto role = static_cast<QPalette::ColorRole>(r);
      out.setColor(group, role, mix(a.color(group, role), b.color(group, role), t));
    }
  }
  return out;
}

ThemeTransition::ThemeTransition(QWidget* root, Brightness from, Brightness to)
    : QObject(root), root_(root), from_(from), to_(to), animation_(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("themeTransition"));
  animation_->setDuration(kDurationMs);
  animation_->setStartValue(0.0);
  animation_->setEndValue(1.0);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setProgress(v.toReal()); });
  // A transition stopped by start never gets here, so its finished signal is not emitted. The
  // signal goes out before deleteLater, while receivers can still use the object.
  connect(animation_, &QVariantAnimation::finished, this, [this] {
    setProgress(1.0);
    emit finished();
    deleteLater();
  });
}

ThemeTransition* ThemeTransition::start(QWidget* root, Brightness to) {
  for (auto* running : root->findChildren<ThemeTransition*>(Qt::FindDirectChildrenOnly)) {
    running->animation_->stop();
    running->deleteLater();
  }
  const Brightness from = NativeColors::brightnessOf(root);
  // Installing the theme even when the brightness matches replaces a half-blended palette that a
  // stopped transition may have left behind.
  if (from == to) {
    installTheme(root, to);
    return nullptr;
  }
  auto* t = new ThemeTransition(root, from, to);
  t->setProgress(0.0);
  t->animation_->start();
  return t;
}

void ThemeTransition::setProgress(qreal t) {
  if (!root_) return;
  const NativeColors* to = &NativeColors::forBrightness(to_);
  // lerp hands back a reference to one of the two palettes, so comparing addresses tells which
  // brightness the components should paint with at this moment.
  const Brightness shown = &NativeColors::lerp(NativeColors::forBrightness(from_), to, t) == to ? to_ : from_;
  root_->setProperty(kBrightnessProperty, static_cast<int>(shown));
  root_->setPalette(blendPalettes(themeFor(from_).palette, themeFor(to_).palette, t));
  root_->update();
}

}  // namespace tw::ui
