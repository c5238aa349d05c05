#pragma once
// The scanner page: reads the setup code another device shows on its setup
// code screen with the camera, decodes the first readable one into a setup
// document and closes with it. A code that cannot be used is reported in
// the status line while scanning goes on; a camera that cannot be used is
// reported in the viewfinder. The footer closes the page with no result
// ("Cancel") or with the wish to open a setup file instead.
//
//   std::optional<SetupCodeScan> scan = co_await scanSetupCode(container, this);
//
// Keys: "scan-viewfinder", "scan-camera-problem", "scan-status",
// "scan-cancel", "scan-open-file".
//
// Threading: event loop only; frames are decoded on a worker thread.

#include <qcoro/qcorotask.h>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/state/clock.h"
#include "app/state/container.h"
#include "app/ui/setup_code_scanner/frame_source.h"
#include "app/ui/setup_code_scanner/qr_decoder.h"
#include "app/ui/setup_code_scanner/setup_code_scan.h"

namespace tw::ui {

class SheetFooter;
class TextBlock;

// The camera view in its frame: the latest picture scaled to cover the
// square, the aiming line and the corner marks; or the camera's problem.
class ScanViewfinder : public QWidget {
  Q_OBJECT
 public:
  explicit ScanViewfinder(QWidget* parent = nullptr);
  void showFrame(const QImage& frame);
  void showProblem(const QString& text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage frame_;
  TextBlock* problem_ = nullptr;
};

// The camera scanner's controller: runs the frame source, feeds its frames
// to the decoder and reports each capture with codes once: a capture that
// repeats the one reported last is not reported again.
class SetupCodeScanner : public QObject {
  Q_OBJECT
 public:
  struct Callbacks {
    std::function<void(const QImage&)> onFrame;
    std::function<void(const QrCapture&)> onDetect;
    std::function<void(CameraFailure)> onFailure;
  };
  SetupCodeScanner(std::unique_ptr<FrameSource> source, Callbacks callbacks, QObject* parent = nullptr);
  ~SetupCodeScanner() override;
  void start();
  void stop();

 private:
  void decoded(const QrCapture& codes);

  std::unique_ptr<FrameSource> source_;
  Callbacks callbacks_;
  FrameDecoder* decoder_;
  std::optional<QrCapture> lastReported_;
  bool running_ = false;
};

class ScanSetupCodeScreen : public QWidget {
  Q_OBJECT
 public:
  explicit ScanSetupCodeScreen(app::Container& container, QWidget* parent = nullptr);
  ~ScanSetupCodeScreen() override;

  // What the camera's detections arrive at.
  void onDetect(const QrCapture& capture);
  // Close the page: with no result / with the wish to open a setup file.
  void cancel();
  void openFile();

  const std::optional<QString>& status() const { return status_; }
  bool handled() const { return handled_; }
  // The answer the page closes with, shared with whoever waits for it:
  // none until it closes with one.
  std::shared_ptr<std::optional<SetupCodeScan>> result() const { return result_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setStatus(std::optional<QString> status);
  void finish(std::optional<SetupCodeScan> result);
  void cameraFailed(CameraFailure failure);

  std::shared_ptr<std::optional<SetupCodeScan>> result_ = std::make_shared<std::optional<SetupCodeScan>>();
  app::Clock clock_;  // a code's expiry is measured against it
  SetupCodeScanner* scanner_ = nullptr;
  ScanViewfinder* viewfinder_ = nullptr;
  TextBlock* statusLine_ = nullptr;
  SheetFooter* footer_ = nullptr;
  QWidget* column_ = nullptr;
  std::optional<QString> status_;
  bool handled_ = false;
  bool closing_ = false;
  bool compact_ = false;
};

// Tells whoever waits for the page that it has gone. It is not the page's
// child: a wait on the page's own `destroyed` through QCoro would be queued
// to the dying page and never arrive.
class ScanPageWaiter : public QObject {
  Q_OBJECT
 signals:
  void gone();
};

// Pushes the scanner page over `screen` (on the window's page stack, or as
// a window of its own) and completes when the page has gone, however it
// went: with the scanned document, with openFile set, or with none.
QCoro::Task<std::optional<SetupCodeScan>> scanSetupCode(app::Container& container, QWidget* screen);

}  // namespace tw::ui
