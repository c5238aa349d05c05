#pragma once
// The values start-up supplies when it creates the container. Their own
// creation fails with UnsupportedError("override in main"), so a container
// made without one of them fails on its first read:
//
//   Container c({appDatabaseProvider.overrideWithValue(db),
//                secretsProvider.overrideWithValue(secrets),
//                syncIndexDbPathProvider.overrideWithValue(indexPath),
//                notificationServiceProvider.overrideWithValue(notifications)});
//
// The notification service is one of the services above this layer and is
// declared beside it (app/services/notifications/notification_service.h).

#include <memory>
#include <string>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/state/container.h"

namespace tw::app {

// The open, migrated application database. Event loop only.
extern const Provider<std::shared_ptr<data::AppDatabase>> appDatabaseProvider;
// The credential gateway for the event loop.
extern const Provider<std::shared_ptr<data::AsyncSecretsStore>> secretsProvider;
// The file path of the index database ("sync_index.db").
extern const Provider<std::string> syncIndexDbPathProvider;

// The creation of a value start-up supplies.
template <class T>
T supplied(Ref&) {
  throw UnsupportedError("override in main");
}

}  // namespace tw::app
