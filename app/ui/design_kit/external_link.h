#pragma once
// Opening a web link in the user's own browser.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QUrl>

namespace tw::ui {

// Hands an http or https address to the platform to open in the default
// browser, never inside this application. Links can come from downloaded
// data (release notes, installer addresses), so anything else (a file, a
// custom scheme that would start a local program, a relative or malformed
// text) is ignored. True when the platform accepted the link.
bool isWebLink(const QUrl& url);
QCoro::Task<bool> openExternalLink(QString link);

}  // namespace tw::ui
