#pragma once
// Where the scanner's pictures come from: a source of camera frames that
// starts when asked, emits each picture as a QImage and reports a camera it
// cannot use. The application's source is the camera (Qt Multimedia);
// tests supply frames of their own through frameSourceFactoryProvider.
//
// Threading: event loop only; frames and failures are emitted there.

#include <QImage>
#include <QObject>
#include <functional>
#include <memory>

#include "app/state/container.h"

namespace tw::ui {

enum class CameraFailure {
  // The platform refused access to the camera.
  permissionDenied,
  // No camera, or one that failed to start or stopped working.
  unavailable,
};

class FrameSource : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Starts delivering frames (or reports a failure, never from within the
  // call itself). Stopping ends the frames; the source may start again.
  virtual void start() = 0;
  virtual void stop() = 0;

 signals:
  void frame(const QImage& image);
  void failed(tw::ui::CameraFailure failure);
};

using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>()>;

// The back camera, any lens; the default of frameSourceFactoryProvider.
std::unique_ptr<FrameSource> makeCameraFrameSource();

// How a scanner page gets its frames: by default the camera.
extern const app::Provider<FrameSourceFactory> frameSourceFactoryProvider;

}  // namespace tw::ui
