#pragma once
// The update service of the running application, its last-check time kept in
// the credential store.
#include <memory>

#include "app/services/update_service/update_service.h"
#include "app/state/container.h"

namespace tw::app {

extern const Provider<std::shared_ptr<UpdateService>> updateServiceProvider;

}  // namespace tw::app
