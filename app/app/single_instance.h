#pragma once
// One running Tarnwicker per data folder. Two would run the same pairings
// at once against the same files and the same remote folders.
//
// The first start holds an advisory lock (flock) on "tarnwicker.lock" in the
// data folder for as long as it runs and listens on a local socket beside
// it (or in a folder of this user's alone, instance_socket.h). A later start
// finds the lock taken, asks the first through the socket to show its
// window, and ends. The kernel drops the lock when its process ends in any
// way, so a crash leaves no lock that blocks the next start; a socket file
// left behind is replaced by the next holder of the lock. The lock needs no
// write access: a lock file this user may only read serves as well. Both
// ends talk only to a process of the same user.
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

  enum class Claim {
    // This process now holds the lock: it is the one instance, and later
    // starts reach `onShowRequested`.
    first,
    // Another process holds it, or could not take it either but answered;
    // it has been asked to show its window, as far as it answered within
    // `answerWithinMs`.
    another,
    // The lock cannot be taken (the file cannot be opened, or its file
    // system refuses the lock) and no running instance answered: whether
    // one runs cannot be told, so this one must not start. `refusal` says
    // why, for the user.
    unknown,
  };
  Claim claim(int answerWithinMs = 3000);

  // After `Claim::unknown`: the message for the user, in the platform's
  // language, naming the lock file and the system's reason, or the data
  // folder when it has no lock file and may not be written to make one.
  const QString& refusal() const { return refusal_; }

  // Called on the event loop whenever a later start of the same user asks
  // for the window.
  void setOnShowRequested(std::function<void()> onShowRequested);

  // The local socket's path for a data folder (instanceSocketPath); empty
  // when no folder of this user's alone can be had for it.
  static QString socketNameFor(const QString& dataFolder);

 private:
  void listen();
  void onConnection();
  // `waitForListener`: the lock is held, so its holder will listen soon.
  bool askToShow(int withinMs, bool waitForListener) const;

  QString folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  std::function<void()> onShowRequested_;
  QString refusal_;
};

}  // namespace tw::ui
