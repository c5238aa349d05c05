/*
 * Turns a camera's video into a stream of images for the code scanner. start() picks a device and
 * format on first use and keeps that camera for later starts; the session feeds its frames to the
 * sink, whose handler converts and emits them while running. Failures from any step end in one
 * `failed` signal.
 */
#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include "app/ui/setup_code_scanner/frame_source.h"

namespace tw::ui {
namespace {

// Enough pixels for a code held at arm's length; larger frames only cost
// conversion and decoding time.
constexpr int kPreferredFrameHeight = 720;

QCameraDevice backCamera() {
  const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
  for (const QCameraDevice& device : inputs)
    if (device.position() == QCameraDevice::BackFace) return device;
  const QCameraDevice preferred = QMediaDevices::defaultVideoInput();
  if (!preferred.isNull()) return preferred;
  return inputs.isEmpty() ? QCameraDevice() : inputs.front();
}

// Picks the tallest format within the limit: of heights 480, 720 and 1080 it takes 720, and the
// first listed wins a tie. The result is null when every format is taller, and start() then leaves
// the camera's own format in place.
QCameraFormat modestFormat(const QCameraDevice& device) {
  QCameraFormat best;
  for (const QCameraFormat& format : device.videoFormats()) {
    const int height = format.resolution().height();
    if (height > kPreferredFrameHeight) continue;
    if (best.isNull() || height > best.resolution().height()) best = format;
  }
  return best;
}

class CameraFrameSource : public FrameSource {
 public:
  CameraFrameSource() {
    session_.setVideoSink(&sink_);
    connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& videoFrame) {
      // Drops frames that still arrive after stop(), before the cost of converting them.
      if (!running_) return;
      QImage image = videoFrame.toImage();
      if (!image.isNull()) emit frame(image);
    });
  }

  ~CameraFrameSource() override { stop(); }

  void start() override {
    running_ = true;
    if (!camera_) {
      const QCameraDevice device = backCamera();
      if (device.isNull()) {
        failLater();
        return;
      }
      camera_ = new QCamera(device, this);
      const QCameraFormat format = modestFormat(device);
      if (!format.isNull()) camera_->setCameraFormat(format);
      connect(camera_, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString&) {
        if (error != QCamera::NoError) reportFailure();
      });
      session_.setCamera(camera_);
    }
    camera_->start();
    // Qt 6.4 tells no refused permission apart from other failures; both
    // read as an unavailable camera.
    if (!camera_->isAvailable()) failLater();
  }

  void stop() override {
    running_ = false;
    if (camera_) camera_->stop();
  }

 private:
  // Waits for the event loop, so `failed` is never emitted from inside start(). Having `this` as
  // context cancels the call if the source is destroyed first.
  void failLater() {
    QTimer::singleShot(0, this, [this] { reportFailure(); });
  }
  void reportFailure() {
    // One start can fail through both errorOccurred and the availability check; `failed_` is never
    // reset, so listeners hear of it once.
    if (failed_) return;
    failed_ = true;
    emit failed(CameraFailure::unavailable);
  }

  // The session goes before the sink it feeds.
  QVideoSink sink_;
  QMediaCaptureSession session_;
  QPointer<QCamera> camera_;
  bool running_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<FrameSource> makeCameraFrameSource() {
  return std::make_unique<CameraFrameSource>();
}

const app::Provider<FrameSourceFactory> frameSourceFactoryProvider(
    "frameSourceFactoryProvider", [](app::Ref&) -> FrameSourceFactory { return makeCameraFrameSource; });

}  // namespace tw::ui
