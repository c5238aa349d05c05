#pragma once
// The four values start-up supplies when it creates the container. Their own
// creation fails with UnsupportedError("override in main"), so a container
// made without one of them fails on its first read:
//
//   Container c({appDatabaseProvider.overrideWithValue(db),
//                secretsProvider.overrideWithValue(secrets),
//                syncIndexDbPathProvider.overrideWithValue(indexPath),
//                notificationServiceProvider.overrideWithValue(notifications)});

#include <memory>
#include <string>

#include "app/data/app_database.h"
#include "app/data/secrets/async_secrets_store.h"
#include "app/services/notifications/notification_service.h"
#include "app/state/container.h"

namespace tw::app {

// The open, migrated application database. Event loop only.
extern const Provider<std::shared_ptr<data::AppDatabase>> appDatabaseProvider;
// The credential gateway for the event loop.
extern const Provider<std::shared_ptr<data::AsyncSecretsStore>> secretsProvider;
// The file path of the index database ("sync_index.db").
extern const Provider<std::string> syncIndexDbPathProvider;
// The notification service.
extern const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider;

}  // namespace tw::app
