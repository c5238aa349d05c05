#pragma once
// The page that shows this device's whole setup as a QR setup code for the
// scanner of another device: valid for 300 seconds, counted down on the
// page and replaced by a fresh code (made from the database at that moment)
// at the first tick at or after its expiry. A setup too long for a code
// shows a text instead; the page always offers to export a setup file.
// It hands nothing back.
//
//   pushPage(this, new SetupCodeScreen(container, this));
//
// Keys: "setup-code-back", "setup-code-summary", "setup-code-qr",
// "setup-code-expires", "setup-code-too-large", "setup-code-error" (a
// setup beyond the document's limits, which no code can carry),
// "setup-code-export".
//
// Threading: event loop only; the code is made synchronously.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/data/setup_document.h"
#include "app/state/clock.h"
#include "app/state/container.h"

class QTimer;

namespace tw::ui {

class RebuildHost;
class TextBlock;
class TextAction;

// The time left in whole seconds (cut towards zero, never below 0) as
// minutes, a colon and two-digit seconds: 299 s -> "4:59", 0 -> "0:00".
QString countdownText(int64_t remainingMs);

class SetupCodeScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SetupCodeScreen(app::Container& container, QWidget* parent = nullptr);

  const data::SetupDocument& document() const { return document_; }
  // The current code; none when it would be too long (or the setup cannot
  // be encoded at all; the page then shows why).
  const std::optional<std::string>& code() const { return code_; }
  int64_t expiresAtMs() const { return expiresAtMs_; }
  QString countdown() const;
  QString summary() const;
  bool exporting() const { return exporting_; }

  // One tick of the page's one-second timer.
  void tick();
  QCoro::Task<> exportFile();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void regenerate();
  void rebuild();
  void rebuildFooter();

  app::Container& container_;
  app::Clock clock_;
  data::SetupDocument document_;
  std::optional<std::string> code_;
  std::optional<QString> encodeError_;
  int64_t expiresAtMs_ = 0;
  bool exporting_ = false;

  QTimer* timer_ = nullptr;
  RebuildHost* header_ = nullptr;
  RebuildHost* codeArea_ = nullptr;
  RebuildHost* footer_ = nullptr;
  TextBlock* countdown_ = nullptr;
  QWidget* bottomSpace_ = nullptr;
};

}  // namespace tw::ui
