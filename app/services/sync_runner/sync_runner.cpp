#include "app/services/sync_runner/sync_runner.h"

#include <QMetaObject>
#include <QPointer>

#include "core/errors.h"

namespace tw::app {

std::shared_ptr<SyncRunStream> runSyncInIsolate(SyncRunRequest request) {
  std::shared_ptr<SyncRunStream> stream(new SyncRunStream);
  stream->start(std::move(request));
  return stream;
}

SyncRunStream::~SyncRunStream() {
  // After this the worker can no longer reach us; it finishes on its own.
  if (mailbox_) mailbox_->detach();
  if (worker_) worker_->requestStop();
}

void SyncRunStream::start(SyncRunRequest request) {
  // The wake runs on the worker's thread, under the mailbox's lock, which
  // detach() in the destructor also takes: `this` is alive while it runs.
  mailbox_ = std::make_shared<WorkerMailbox>(
      [this] { QMetaObject::invokeMethod(this, &SyncRunStream::drain, Qt::QueuedConnection); });
  WorkerEntry entry = request.isolateMain;
  if (!entry) {
    auto args = std::make_shared<const SyncWorkerArgs>(request.workerArgs());
    entry = [args](WorkerMailbox& mailbox, std::stop_token stop) { syncWorkerMain(*args, mailbox, stop); };
  }
  try {
    worker_ = std::make_unique<SyncWorker>(request.pairing.pairingId, mailbox_, std::move(entry));
  } catch (...) {
    // The thread could not start: the subscriber gets the error and the end.
    startFailure_ = std::current_exception();
    QMetaObject::invokeMethod(this, &SyncRunStream::drain, Qt::QueuedConnection);
  }
}

void SyncRunStream::listen(Handlers handlers) {
  handlers_ = std::make_shared<const Handlers>(std::move(handlers));
  listening_ = true;
  QMetaObject::invokeMethod(this, &SyncRunStream::drain, Qt::QueuedConnection);
}

void SyncRunStream::cancel() {
  if (closed_) return;
  if (!finished_ && worker_) worker_->requestStop();
  handlers_.reset();
  close();
}

void SyncRunStream::drain() {
  if (closed_ || !listening_) return;
  // A handler may drop the last owner of the stream.
  auto self = shared_from_this();
  auto handlers = handlers_;
  if (startFailure_) {
    auto error = std::exchange(startFailure_, nullptr);
    finished_ = true;
    if (handlers->onError) handlers->onError(error);
    close();
    return;
  }
  // Arrivals before listen() wait in the mailbox; listen() drains them.
  for (auto& message : mailbox_->drain()) {
    if (closed_) return;
    deliver(*handlers, message);
  }
}

void SyncRunStream::deliver(const Handlers& handlers, WorkerMessage& message) {
  if (std::holds_alternative<WorkerDone>(message)) {
    finished_ = true;
    close();
  } else if (auto* failure = std::get_if<WorkerFailure>(&message)) {
    // The marker follows; the stream goes on.
    if (handlers.onError) handlers.onError(std::make_exception_ptr(StateError(failure->message)));
  } else if (auto* event = std::get_if<engine::SyncEvent>(&message)) {
    if (handlers.onEvent) handlers.onEvent(*event);
  } else if (auto* crash = std::get_if<WorkerCrash>(&message)) {
    if (handlers.onError) handlers.onError(std::make_exception_ptr(StateError("Sync isolate error: " + crash->report)));
    if (closed_) return;
    finished_ = true;
    close();
  }
}

void SyncRunStream::close() {
  if (closed_) return;
  closed_ = true;
  if (mailbox_) mailbox_->detach();
  auto handlers = std::exchange(handlers_, nullptr);
  if (handlers && handlers->onDone) handlers->onDone();
}

const Provider<SyncRunner> syncRunnerProvider("syncRunnerProvider", [](Ref&) { return SyncRunner(runSyncInIsolate); });

}  // namespace tw::app
