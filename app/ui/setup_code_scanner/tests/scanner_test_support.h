#pragma once
// What the scanner tests give the page instead of a camera: a frame source
// fed by the test, its factory for frameSourceFactoryProvider, and QR
// pictures made with libqrencode in either polarity.

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ui/setup_code_scanner/frame_source.h"
#include "app/state/tests/support/qt_wait.h"
#include "app/ui/setup_code_screen/qr_tile.h"

namespace tw::ui::testing {

class FakeFrameSource : public FrameSource {
 public:
  void start() override {
    ++starts;
    running = true;
    if (failure) {
      const CameraFailure f = *failure;
      QTimer::singleShot(0, this, [this, f] { emit failed(f); });
    }
  }
  void stop() override { running = false; }
  // One camera frame, as the camera would deliver it while running.
  void feed(const QImage& image) {
    if (running) emit frame(image);
  }

  int starts = 0;
  bool running = false;
  std::optional<CameraFailure> failure;
};

// The camera of a test: every page gets a new source; `current` is the
// latest one.
struct FakeCamera {
  QPointer<FakeFrameSource> current;
  std::optional<CameraFailure> failure;

  static FrameSourceFactory factoryOf(const std::shared_ptr<FakeCamera>& camera) {
    return [camera]() -> std::unique_ptr<FrameSource> {
      auto source = std::make_unique<FakeFrameSource>();
      source->failure = camera->failure;
      camera->current = source.get();
      return source;
    };
  }
  // Feeds `image` when a source is running; true so it fits in a QTRY.
  bool feed(const QImage& image) {
    if (current) current->feed(image);
    return true;
  }
};

// `text` as a QR picture with a quiet zone of four modules, `pixels` per
// module, dark on light or reversed.
inline QImage qrPicture(std::string_view text, bool darkOnLight = true, int pixels = 4) {
  const std::optional<QrMatrix> matrix = encodeQr(text);
  if (!matrix) return {};
  const QColor dark(0x10, 0x10, 0x10);
  const QColor light(0xF8, 0xF8, 0xF8);
  return renderQrTile(*matrix, pixels, matrix->size + 8, 4, darkOnLight ? light : dark, darkOnLight ? dark : light);
}

}  // namespace tw::ui::testing
