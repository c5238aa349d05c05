/*
 * Supplies the application version and the label built from it. The label's computation starts
 * when it is first awaited, calls the version function and joins the answer with the compiled-in
 * build number.
 */
#include "app/state/derived_values.h"

#include <QCoreApplication>

#include "app/state/derived_views.h"

#ifndef TW_VERSION
#define TW_VERSION "0.0.0"
#endif
#ifndef TW_BUILD_NUMBER
#define TW_BUILD_NUMBER "0"
#endif

namespace tw::app {
namespace {

QCoro::Task<std::string> platformVersion() {
  auto version = QCoreApplication::applicationVersion().toStdString();
  // The version set on the Qt application wins; the compiled-in one serves only when that is
  // empty.
  co_return version.empty() ? builtVersion() : version;
}

}  // namespace

std::string builtVersion() {
  return TW_VERSION;
}
std::string builtBuildNumber() {
  return TW_BUILD_NUMBER;
}

const Provider<AppVersionFn> appVersionProvider("appVersionProvider",
                                                [](Ref&) { return AppVersionFn(platformVersion); });

const AsyncProvider<std::string> buildLabelProvider("buildLabelProvider", [](Ref& ref) {
  // Copied, because the computation runs after this creation has returned.
  auto version = ref.read(appVersionProvider);
  return std::make_shared<AsyncValue<std::string>>([version]() -> QCoro::Task<std::string> {
    auto v = co_await version();
    co_return buildLabel(v, builtBuildNumber());
  });
});

}  // namespace tw::app
