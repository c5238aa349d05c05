/*
 * Turns camera pictures into one setup document and hands it to a waiting coroutine. The frame
 * source emits a picture, SetupCodeScanner gives it to the viewfinder and the FrameDecoder, and
 * the decoder's later answer reaches ScanSetupCodeScreen::onDetect, which tries to read it as a
 * setup code. A found code, a cancel and the wish for a file all end in finish(), which writes the
 * shared result before it pops the page; scanSetupCode reads that result once the page is
 * destroyed. Showing the page starts the scanner and hiding it stops it, so construction alone
 * runs no camera.
 */
#include "app/ui/setup_code_scanner/scan_setup_code_screen.h"

#include <qcoro/qcorosignal.h>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/l10n/app_localizations.h"
#include "app/services/setup_code.h"
#include "app/ui/design_kit/primitives.h"
#include "app/ui/native_sheet/sheet_parts.h"
#include "app/ui/page_stack/page_stack.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "core/errors.h"

namespace tw::ui {
namespace {

constexpr int kSquare = 268;
constexpr int kCornerMark = 34;
constexpr int kCornerStroke = 2;
// Counted from the top of the square: 268 / 2 = 134, so the line lies in its middle.
constexpr int kAimLineAt = 134;
constexpr int kColumnWidth = 460;
// Seen wherever no picture covers the square: before the first frame and behind a problem text.
const QColor kViewfinderGround(0x19, 0x19, 0x19);
const QColor kViewfinderBorder(0x2A, 0x2A, 0x2E);

// The status line's text for a decoding failure.
QString refusalText(const std::exception_ptr& failure, const l10n::AppLocalizations& l) {
  try {
    // Rethrowing is the way to sort an exception_ptr by type. It must not be null, which holds
    // because onDetect calls this from its catch block.
    std::rethrow_exception(failure);
  } catch (const data::SetupCodeError& e) {
    switch (e.problem()) {
      case data::SetupCodeProblem::notSetupCode:
        return qs(l.notSetupCode());
      case data::SetupCodeProblem::expired:
        return qs(l.setupCodeExpired());
      // No text of their own: both take the general one below.
      case data::SetupCodeProblem::unreadable:
      case data::SetupCodeProblem::tooLarge:
        break;
    }
    return qs(l.codeUnreadable());
  } catch (...) {
    return qs(l.codeUnreadable());
  }
}

}  // namespace

// ---- Viewfinder

ScanViewfinder::ScanViewfinder(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("scan-viewfinder"));
  // The square plus the corner marks, which stand 1 pixel outside it.
  setFixedSize(kSquare + 2, kSquare + 2);
  auto* l = new QVBoxLayout(this);
  // 1 pixel for the marks' overhang plus 16 of padding, which leaves the text 270 - 2 * 17 = 236
  // pixels of width.
  l->setContentsMargins(1 + 16, 1 + 16, 1 + 16, 1 + 16);
  l->addStretch(1);
  problem_ = new TextBlock(QString(), [](const NativeColors& c) { return proseStyle(c); }, {.align = Qt::AlignHCenter});
  problem_->setObjectName(QStringLiteral("scan-camera-problem"));
  // Also the view's mode: paintEvent draws the picture and the aiming line only while this label
  // is hidden.
  problem_->hide();
  l->addWidget(problem_);
  l->addStretch(1);
}

QSize ScanViewfinder::sizeHint() const {
  return {kSquare + 2, kSquare + 2};
}

// Keeps only the latest picture. update() merges pending repaints, so frames that come faster than
// the widget paints are skipped.
void ScanViewfinder::showFrame(const QImage& frame) {
  frame_ = frame;
  update();
}

void ScanViewfinder::showProblem(const QString& text) {
  problem_->setText(text);
  problem_->show();
  frame_ = QImage();
  update();
}

void ScanViewfinder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NativeColors& c = NativeColors::of(this);
  const QRectF square(1, 1, kSquare, kSquare);
  p.fillRect(square, kViewfinderGround);
  // isHidden() tells whether the label itself was hidden; !isVisible() would also be true whenever
  // a parent is not shown.
  if (!frame_.isNull() && problem_->isHidden()) {
    // Scaled to cover the square, centred, the overhang clipped.
    const QSizeF size = QSizeF(frame_.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
    // A 640 x 480 frame grows to about 357 x 268, so roughly 45 pixels are cut off at the left and
    // at the right.
    QRectF target(QPointF(), size);
    target.moveCenter(square.center());
    // The clip must end before the corner marks are drawn, since they reach 1 pixel outside the
    // square.
    p.save();
    p.setClipRect(square);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame_);
    p.restore();
  }
  p.setPen(QPen(kViewfinderBorder, 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset puts the 1-pixel pen on whole pixels just inside the square; without it
  // the line would straddle the edge.
  p.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
  // The aiming line belongs to a live view; it would cross a problem text.
  if (problem_->isHidden())
    p.fillRect(QRectF(square.left(), square.top() + kAimLineAt, kSquare, 1), withOpacity(c.accent, 0.35));
  // Corner marks: two 2-pixel sides along the outer edges of each corner.
  const qreal far = width() - kCornerMark;
  const qreal farStroke = width() - kCornerStroke;
  for (const QPointF corner : {QPointF(0, 0), QPointF(far, 0), QPointF(0, far), QPointF(far, far)}) {
    // For the bottom right corner (236, 236) both edges are 268, so the bars are 34 x 2 at (236,
    // 268) and 2 x 34 at (268, 236), flush with the widget's outer edge.
    const qreal edgeY = corner.y() == 0 ? 0 : farStroke;
    const qreal edgeX = corner.x() == 0 ? 0 : farStroke;
    p.fillRect(QRectF(corner.x(), edgeY, kCornerMark, kCornerStroke), c.accent);
    p.fillRect(QRectF(edgeX, corner.y(), kCornerStroke, kCornerMark), c.accent);
  }
}

// ---- Scanner controller

SetupCodeScanner::SetupCodeScanner(std::unique_ptr<FrameSource> source, Callbacks callbacks, QObject* parent)
    : QObject(parent), source_(std::move(source)), callbacks_(std::move(callbacks)) {
  // Answers arrive through the event loop, so decoded() never runs inside submit().
  decoder_ = new FrameDecoder([this](const QrCapture& codes) { decoded(codes); }, this);
  if (!source_) return;
  connect(source_.get(), &FrameSource::frame, this, [this](const QImage& image) {
    // A frame that still arrives after stop() is neither shown nor decoded.
    if (!running_) return;
    // The view gets each running frame, also those the decoder drops, so the picture keeps moving
    // during a slow decode.
    if (callbacks_.onFrame) callbacks_.onFrame(image);
    decoder_->submit(image);  // dropped while the previous frame is decoded
  });
  connect(source_.get(), &FrameSource::failed, this, [this](CameraFailure failure) {
    if (callbacks_.onFailure) callbacks_.onFailure(failure);
  });
}

SetupCodeScanner::~SetupCodeScanner() {
  // Releasing the source stops the camera.
  if (source_) source_->disconnect(this);
  stop();
}

// A second call while running does nothing. Without a source the failure is reported from within
// this call, unlike FrameSource::start(), so the callbacks' targets must exist by then.
void SetupCodeScanner::start() {
  if (running_) return;
  running_ = true;
  if (source_) {
    source_->start();
  } else if (callbacks_.onFailure) {
    callbacks_.onFailure(CameraFailure::unavailable);
  }
}

void SetupCodeScanner::stop() {
  if (!running_) return;
  running_ = false;
  if (source_) source_->stop();
}

void SetupCodeScanner::decoded(const QrCapture& codes) {
  // A decode begun before stop() can answer after it and is dropped here. An empty capture leaves
  // lastReported_ alone: A, nothing, A reports A once, while A, B, A makes three reports.
  if (!running_ || codes.empty()) return;
  // No repeated reports: the same code held in view is reported once.
  if (lastReported_ && *lastReported_ == codes) return;
  lastReported_ = codes;
  if (callbacks_.onDetect) callbacks_.onDetect(codes);
}

// ---- Page

ScanSetupCodeScreen::ScanSetupCodeScreen(app::Container& container, QWidget* parent)
    : QWidget(parent), clock_(container.read(app::clockProvider)) {
  setObjectName(QStringLiteral("scan-setup-code"));
  // Lets the page take the keyboard focus it needs to see Escape.
  setFocusPolicy(Qt::StrongFocus);
  // The camera page is dark in both themes: the ink of the light theme
  // would vanish on its scrim ground.
  installTheme(this, Brightness::dark);
  const auto& l = localizationsOf(this);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(Metrics::gutter, 0, Metrics::gutter, 0);
  column_ = new QWidget;
  column_->setMaximumWidth(kColumnWidth);
  column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addStretch(1);
  // 100 against 1 on each side gives the column nearly all the width until it reaches its maximum
  // of 460; beyond that the side stretches share the rest and centre it.
  row->addWidget(column_, 100);
  row->addStretch(1);
  page->addLayout(row, 1);

  auto* col = new QVBoxLayout(column_);
  col->setContentsMargins(0, static_cast<int>(safeAreaOf(parent).top()) + 12, 0, 16);
  col->setSpacing(0);
  col->addWidget(new TextBlock(qs(l.scanSetupCodeTitle()),
                               [](const NativeColors& c) { return screenTitleStyle(c, 28); }, {.maxLines = 2}));
  col->addSpacing(Metrics::groupGap);
  col->addWidget(new TextBlock(qs(l.scanSetupCodeHelp()), [](const NativeColors& c) {
    TextStyle s = plainStyle(TypeSize::body, c.inkTertiary);
    s.height = 1.5;
    return s;
  }));
  // Matches the stretch below the status line, so the viewfinder and its status sit centred in the
  // height left over.
  col->addStretch(1);
  viewfinder_ = new ScanViewfinder;
  col->addWidget(viewfinder_, 0, Qt::AlignHCenter);
  col->addSpacing(18);
  statusLine_ =
      new TextBlock(QString(), [](const NativeColors& c) { return eyebrowStyle(c, std::nullopt, TypeSize::fine); },
                    {.align = Qt::AlignHCenter});
  statusLine_->setObjectName(QStringLiteral("scan-status"));
  col->addWidget(statusLine_);
  col->addStretch(1);
  // Needs statusLine_, so it cannot move above its creation.
  setStatus(std::nullopt);

  // Both buttons end in finish(), where the first call decides the answer.
  footer_ = new SheetFooter(nullptr,
                            {{.label = qs(l.cancelAction()),
                              .onTap = [this] { cancel(); },
                              .style = SheetActionStyle::outlined,
                              .key = QStringLiteral("scan-cancel"),
                              .weight = 1},
                             {.label = qs(l.openSetupFileAction()),
                              .onTap = [this] { openFile(); },
                              .style = SheetActionStyle::text,
                              .key = QStringLiteral("scan-open-file"),
                              .weight = 1.4}},
                            false);
  page->addWidget(footer_);

  FrameSourceFactory factory = container.read(frameSourceFactoryProvider);
  // Made after the widgets its callbacks write to. An empty factory, or one that returns null,
  // gives a scanner without a source, which reports the camera as unavailable once the page is
  // shown.
  scanner_ = new SetupCodeScanner(factory ? factory() : nullptr,
                                  {.onFrame = [this](const QImage& frame) { viewfinder_->showFrame(frame); },
                                   .onDetect = [this](const QrCapture& capture) { onDetect(capture); },
                                   .onFailure = [this](CameraFailure failure) { cameraFailed(failure); }},
                                  this);
}

ScanSetupCodeScreen::~ScanSetupCodeScreen() {
  // The scanner's callbacks reach into the page; it goes first.
  delete scanner_;
  scanner_ = nullptr;
}

void ScanSetupCodeScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The ground follows the theme the page is shown in; its own palette is
  // the dark one.
  p.fillRect(rect(), NativeColors::forBrightness(NativeColors::brightnessOf(parentWidget())).scrim);
}

void ScanSetupCodeScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool compact = isCompact(this);
  // The footer is laid out again only when the page crosses the compact limit, not at each step of
  // a resize.
  if (compact != compact_) {
    compact_ = compact;
    footer_->applyLayout(compact);
  }
}

void ScanSetupCodeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Applied without comparing: compact_ starts out false, so a page that is wide from the
  // beginning would get no layout from resizeEvent.
  footer_->applyLayout(compact_ = isCompact(this));
  // A page already closing must not start the camera again if it is shown once more.
  if (!closing_ && scanner_) scanner_->start();
}

void ScanSetupCodeScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (scanner_) scanner_->stop();
}

void ScanSetupCodeScreen::keyPressEvent(QKeyEvent* event) {
  // Escape is the desktop's back gesture.
  if (event->key() == Qt::Key_Escape) {
    cancel();
    // Without the base call the event stays accepted and does not travel on to the parent.
    return;
  }
  QWidget::keyPressEvent(event);
}

// status_ keeps the text as given and only the label is upper-cased: "Code found" shows as "CODE
// FOUND". No value stands for still looking.
void ScanSetupCodeScreen::setStatus(std::optional<QString> status) {
  status_ = std::move(status);
  const QString line = status_ ? *status_ : qs(localizationsOf(this).lookingForCode());
  statusLine_->setText(line.toUpper());
}

void ScanSetupCodeScreen::onDetect(const QrCapture& capture) {
  // Set by the first success and by finish(), so captures that come after a result or a cancel
  // change nothing.
  if (handled_) return;
  // Points into `capture`. Only the first code with text is tried: a link followed by a valid code
  // is refused as a whole.
  const std::string* text = nullptr;
  for (const auto& code : capture) {
    if (code && !code->empty()) {
      text = &*code;
      break;
    }
  }
  // Codes without text leave the line as it was, an earlier refusal included.
  if (!text) return;
  const auto& l = localizationsOf(this);
  std::optional<data::SetupDocument> document;
  try {
    document = data::SetupCode::decode(*text, clock_.nowMs());
  } catch (...) {
    // The page stays and the camera goes on scanning.
    setStatus(refusalText(std::current_exception(), l));
    // handled_ is still false, so the next capture that differs from this one gets its own try.
    return;
  }
  handled_ = true;
  setStatus(qs(l.codeFound()));
  finish(SetupCodeScan{.document = std::move(document), .openFile = false});
}

void ScanSetupCodeScreen::cancel() {
  // The same value result_ holds from the start, so a page destroyed without finish() answers like
  // a cancel.
  finish(std::nullopt);
}

void ScanSetupCodeScreen::openFile() {
  finish(SetupCodeScan{.document = std::nullopt, .openFile = true});
}

// The first call wins; a tap on cancel after a code was found returns at once. The result must be
// written before the pop, because the waiting coroutine reads it when the page is gone.
void ScanSetupCodeScreen::finish(std::optional<SetupCodeScan> result) {
  if (closing_) return;
  closing_ = true;
  handled_ = true;
  *result_ = std::move(result);
  if (scanner_) scanner_->stop();
  // Comes last, so no member is touched after the page is given up for removal.
  popPage(this);
}

// The page stays open, so the footer can still cancel or ask for a file.
void ScanSetupCodeScreen::cameraFailed(CameraFailure failure) {
  const auto& l = localizationsOf(this);
  viewfinder_->showProblem(
      qs(failure == CameraFailure::permissionDenied ? l.cameraPermissionError() : l.cameraUnavailableError()));
}

QCoro::Task<std::optional<SetupCodeScan>> scanSetupCode(app::Container& container, QWidget* screen) {
  // Made under `screen` so it takes that place's catalogue; the push moves
  // it onto the stack (or into a window of its own).
  auto* page = new ScanSetupCodeScreen(container, screen);
  // Fetched before the wait: the page no longer exists when the answer is read, and this pointer
  // keeps the value alive.
  const std::shared_ptr<std::optional<SetupCodeScan>> result = page->result();
  auto waiter = std::make_unique<ScanPageWaiter>();
  // `destroyed` fires whether the page was popped or deleted outright, so the wait does not depend
  // on finish().
  QObject::connect(page, &QObject::destroyed, waiter.get(), &ScanPageWaiter::gone);
  pushPage(screen, page);
  // `container` and `screen` are not used past this point, so this function does not need them to
  // outlive the wait.
  co_await qCoro(waiter.get(), &ScanPageWaiter::gone);
  co_return std::optional<SetupCodeScan>(*result);
}

}  // namespace tw::ui
