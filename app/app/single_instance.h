#pragma once
// One running Tarnwicker per data folder. Two would run the same pairings
// at once against the same files and the same remote folders.
//
// The first start holds an advisory lock (flock) on "tarnwicker.lock" in the
// data folder for as long as it runs and listens on a local socket beside
// it. A later start finds the lock taken, asks the first through the socket
// to show its window, and ends. The kernel drops the lock when its process
// ends in any way, so a crash leaves no lock that blocks the next start; a
// socket file left behind is replaced by the next holder of the lock.
//
// Threading: event loop only.

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace tw::ui {

class SingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kLockFile = "tarnwicker.lock";

  // `dataFolder` is made (with its parents) when missing.
  explicit SingleInstance(QString dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process now holds the lock (or no lock can be made in the
  // folder, which start-up then reports itself): it is the one instance, and
  // later starts reach `onShowRequested`. False when another process holds
  // it; that one has been asked to show its window, as far as it answered
  // within `answerWithinMs`.
  bool claim(int answerWithinMs = 3000);

  // Called on the event loop whenever a later start asks for the window.
  void setOnShowRequested(std::function<void()> onShowRequested);

  // The local socket's name for a data folder: a path in the folder when it
  // fits a socket address, else a name of its own in the runtime folder.
  static QString socketNameFor(const QString& dataFolder);

 private:
  void listen();
  void onConnection();
  bool askToShow(int withinMs) const;

  QString folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void()> onShowRequested_;
};

}  // namespace tw::ui
