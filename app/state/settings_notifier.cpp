/*
 * Writes the settings through to the application database: save() stores first and publishes
 * second, and completeOnboarding() is a save of the current state with one field changed.
 */
#include "app/state/settings_notifier.h"

#include "app/state/startup_values.h"

namespace tw::app {

SettingsNotifier::SettingsNotifier(Container& container)
    : StateNotifier(container.read(appDatabaseProvider)->loadSettings()), container_(container) {}

void SettingsNotifier::save(data::AppSettings settings) {
  container_.read(appDatabaseProvider)->saveSettings(settings);
  setState(std::move(settings));
}

void SettingsNotifier::completeOnboarding() {
  save(state().copyWith({.onboardingCompleted = true}));
}

data::AppSettings SettingsNotifier::reload() {
  // Loaded before anything is published, so a failed read leaves the previous settings in place.
  auto settings = container_.read(appDatabaseProvider)->loadSettings();
  setState(settings);
  return settings;
}

const NotifierProvider<SettingsNotifier> settingsProvider("settingsProvider", [](Ref& ref) {
  return std::make_shared<SettingsNotifier>(ref.container());
});

}  // namespace tw::app
