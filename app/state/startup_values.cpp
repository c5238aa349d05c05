/*
 * Defines the start-up providers with supplied<T> as their creation; since that function throws, a
 * read succeeds only when the container was given an override.
 */
#include "app/state/startup_values.h"

namespace tw::app {

const Provider<std::shared_ptr<data::AppDatabase>> appDatabaseProvider("appDatabaseProvider",
                                                                       supplied<std::shared_ptr<data::AppDatabase>>);
const Provider<std::shared_ptr<data::AsyncSecretsStore>> secretsProvider(
    "secretsProvider", supplied<std::shared_ptr<data::AsyncSecretsStore>>);
const Provider<std::string> syncIndexDbPathProvider("syncIndexDbPathProvider", supplied<std::string>);

}  // namespace tw::app
