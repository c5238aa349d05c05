/*
 * Only absolute http or https addresses with a host reach the desktop's URL handler.
 */
#include "app/ui/design_kit/external_link.h"

#include <QDesktopServices>

namespace tw::ui {

bool isWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

QCoro::Task<bool> openExternalLink(QString link) {
  // Strict parsing leaves malformed text invalid instead of repairing it.
  const QUrl url(link.trimmed(), QUrl::StrictMode);
  if (!isWebLink(url)) co_return false;
  co_return QDesktopServices::openUrl(url);
}

}  // namespace tw::ui
