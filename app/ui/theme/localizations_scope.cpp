/*
 * Finds the text catalogue for a widget by climbing its parents until one carries a holder, and
 * falls back to the application's catalogue. The holder is a child object of the root it was
 * installed on, so it is deleted with that root.
 */
#include "app/ui/theme/localizations_scope.h"

#include <QObject>
#include <QWidget>
#include <memory>
#include <vector>

namespace tw::ui {
namespace {

class Holder : public QObject {
 public:
  Holder(QObject* parent, l10n::AppLocalizations loc) : QObject(parent), localizations(std::move(loc)) {
    setObjectName(QStringLiteral("twLocalizations"));
  }
  l10n::AppLocalizations localizations;
};

std::unique_ptr<l10n::AppLocalizations>& applicationCatalogue() {
  static std::unique_ptr<l10n::AppLocalizations> catalogue =
      std::make_unique<l10n::AppLocalizations>(l10n::AppLocalizationsEn());
  return catalogue;
}

Holder* holderOf(const QWidget* w) {
  // Looks at direct children only, so a catalogue installed deeper down never affects the widgets
  // above it.
  for (QObject* child : w->children()) {
    if (auto* h = dynamic_cast<Holder*>(child)) return h;
  }
  return nullptr;
}

}  // namespace

void installLocalizations(QWidget* root, const l10n::AppLocalizations& localizations) {
  if (Holder* h = holderOf(root)) {
    // Overwriting in place keeps one holder per root; a second would stay hidden behind the first.
    h->localizations = localizations;
  } else {
    new Holder(root, localizations);
  }
}

void setApplicationLocalizations(const l10n::AppLocalizations& localizations) {
  // This replaces the object itself, so a reference to the former application catalogue must not
  // be used afterwards.
  applicationCatalogue() = std::make_unique<l10n::AppLocalizations>(localizations);
}

const l10n::AppLocalizations& localizationsOf(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (Holder* h = holderOf(w)) return h->localizations;
  }
  return *applicationCatalogue();
}

QStringList inEveryLanguage(const std::function<QString(const l10n::AppLocalizations&)>& text) {
  static const std::vector<l10n::AppLocalizations> all = [] {
    std::vector<l10n::AppLocalizations> out;
    for (const auto& locale : l10n::AppLocalizations::supportedLocales())
      out.push_back(l10n::lookupAppLocalizations(locale));
    return out;
  }();
  QStringList texts;
  for (const auto& l : all) texts << text(l);
  return texts;
}

}  // namespace tw::ui
