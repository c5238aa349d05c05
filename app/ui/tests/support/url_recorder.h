#pragma once
// Records the addresses the platform's opener is handed, registered with
// QDesktopServices::setUrlHandler in place of the real browser.

#include <QList>
#include <QObject>
#include <QUrl>

namespace tw::ui::testing {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

}  // namespace tw::ui::testing
