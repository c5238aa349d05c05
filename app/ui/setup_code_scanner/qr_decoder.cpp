#include "app/ui/setup_code_scanner/qr_decoder.h"

#include <QtConcurrent/QtConcurrentRun>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace tw::ui {
namespace {

QrCapture readCodes(const QImage& gray) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              static_cast<int>(gray.bytesPerLine()));
  QrCapture codes;
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    std::string text = result.text();
    codes.push_back(text.empty() ? std::nullopt : std::optional<std::string>(std::move(text)));
  }
  return codes;
}

}  // namespace

QrCapture decodeQrCodes(const QImage& frame) {
  if (frame.isNull()) return {};
  QImage gray = frame.convertToFormat(QImage::Format_Grayscale8);
  QrCapture codes = readCodes(gray);
  if (!codes.empty()) return codes;
  // This ZXing reads dark modules on a light ground only; a reversed code
  // (light on dark) reads once the picture is inverted.
  gray.invertPixels();
  return readCodes(gray);
}

FrameDecoder::FrameDecoder(Handler onDecoded, QObject* parent) : QObject(parent), onDecoded_(std::move(onDecoded)) {
  connect(&watcher_, &QFutureWatcherBase::finished, this, [this] {
    busy_ = false;
    const QrCapture codes = watcher_.result();
    if (onDecoded_) onDecoded_(codes);
  });
}

FrameDecoder::~FrameDecoder() {
  // A decode under way finishes on its own with its own copy of the frame;
  // nothing waits for it and its answer goes nowhere.
  watcher_.disconnect(this);
}

bool FrameDecoder::submit(const QImage& frame) {
  if (busy_) return false;
  busy_ = true;
  watcher_.setFuture(QtConcurrent::run(decodeQrCodes, frame));
  return true;
}

}  // namespace tw::ui
