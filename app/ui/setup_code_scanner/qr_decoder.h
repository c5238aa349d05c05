#pragma once
// Reading QR codes out of camera frames: the codes of one picture, tried
// dark-on-light first and, when that finds nothing, with the picture's
// brightness inverted (our own setup code is light on dark in the light
// theme); and a decoder that does this on a worker thread for a stream of
// frames, one at a time, dropping frames that arrive while it is busy.
//
// Threading: decodeQrCodes is pure and runs on any thread; FrameDecoder
// lives on the event loop and answers there.

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::ui {

// The codes found in one picture, in the order they were found, each with
// its raw text when it has one. Empty when the picture holds no code.
using QrCapture = std::vector<std::optional<std::string>>;

// QR codes only, either polarity.
QrCapture decodeQrCodes(const QImage& frame);

class FrameDecoder : public QObject {
 public:
  using Handler = std::function<void(const QrCapture&)>;
  // `onDecoded` runs on this object's thread for every decoded frame, also
  // for frames without codes; never after the decoder is gone.
  explicit FrameDecoder(Handler onDecoded, QObject* parent = nullptr);
  ~FrameDecoder() override;

  // Starts decoding `frame` unless a frame is being decoded; false when the
  // frame was dropped.
  bool submit(const QImage& frame);
  bool busy() const { return busy_; }

 private:
  Handler onDecoded_;
  QFutureWatcher<QrCapture> watcher_;
  bool busy_ = false;
};

}  // namespace tw::ui
