#pragma once
// The shared settings. Every change is saved to the application database
// first; the new state is published only after the save succeeded.

#include "app/data/models.h"
#include "app/state/container.h"

namespace tw::app {

class SettingsNotifier : public StateNotifier<data::AppSettings> {
 public:
  // Builds its state from AppDatabase::loadSettings.
  explicit SettingsNotifier(Container& container);

  // Saves every column, then publishes `settings` as it was given (the row
  // is not read back). A failed save publishes nothing.
  void save(data::AppSettings settings);
  // save() of the current state with onboarding marked completed.
  void completeOnboarding();
  // Publishes the stored settings again (after a setup import) and answers them.
  data::AppSettings reload();

 private:
  Container& container_;
};

// The shared AppSettings, changed through SettingsNotifier.
extern const NotifierProvider<SettingsNotifier> settingsProvider;

}  // namespace tw::app
