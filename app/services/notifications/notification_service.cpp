#include "app/services/notifications/notification_service.h"

#include "app/state/startup_values.h"

namespace tw::app {

const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider(
    "notificationServiceProvider", supplied<std::shared_ptr<NotificationService>>);

}  // namespace tw::app
