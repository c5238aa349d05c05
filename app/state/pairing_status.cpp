/*
 * Creates both registries empty on first read, held by shared pointer so that readers change the
 * same object rather than a copy.
 */
#include "app/state/pairing_status.h"

namespace tw::app {

const Provider<std::shared_ptr<PairingRuns>> pairingRunsProvider("pairingRunsProvider",
                                                                 [](Ref&) { return std::make_shared<PairingRuns>(); });

const Provider<std::shared_ptr<ResolutionsUnderWay>> resolutionsUnderWayProvider(
    "resolutionsUnderWayProvider", [](Ref&) { return std::make_shared<ResolutionsUnderWay>(); });

}  // namespace tw::app
