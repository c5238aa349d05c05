#include "app/state/startup_values.h"

namespace tw::app {

namespace {

template <class T>
T supplied(Ref&) {
  throw UnsupportedError("override in main");
}

}  // namespace

const Provider<std::shared_ptr<data::AppDatabase>> appDatabaseProvider("appDatabaseProvider",
                                                                       supplied<std::shared_ptr<data::AppDatabase>>);
const Provider<std::shared_ptr<data::AsyncSecretsStore>> secretsProvider(
    "secretsProvider", supplied<std::shared_ptr<data::AsyncSecretsStore>>);
const Provider<std::string> syncIndexDbPathProvider("syncIndexDbPathProvider", supplied<std::string>);
const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider(
    "notificationServiceProvider", supplied<std::shared_ptr<NotificationService>>);

}  // namespace tw::app
