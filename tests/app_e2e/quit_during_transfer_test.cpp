// Quitting while a large transfer runs, with the real tarnwicker binary as a
// child process on the same display, session bus and keyring: the pairing
// is made in the window of a first start; the child starts on the same
// application-support folder, its folder watch sees a large new file, and
// while the upload is under way it gets SIGTERM. It ends within a few
// seconds; the next start runs the pairing to completion and leaves no
// partial file on either side.
#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>
#include <sys/stat.h>

#include "tests/app_e2e/app_e2e_fixture.h"

namespace tw::app_e2e {
namespace {

namespace fs = std::filesystem;

// Whether process `pid` holds an inotify watch on the folder `dir` (its
// inode in /proc/<pid>/fdinfo), i.e. its folder watch is armed.
bool watches(qint64 pid, const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const QByteArray ino = "ino:" + QByteArray::number(static_cast<qulonglong>(st.st_ino), 16) + " ";
  QDir fds(QStringLiteral("/proc/%1/fdinfo").arg(pid));
  for (const QString& fd : fds.entryList(QDir::Files)) {
    QFile info(fds.filePath(fd));
    if (info.open(QIODevice::ReadOnly) && info.readAll().contains(ino)) return true;
  }
  return false;
}

// Files of `dir` (recursively) whose names are not in `names`.
std::vector<std::string> othersIn(const fs::path& dir, const std::set<std::string>& names) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (!names.contains(rel) && rel.rfind(".tarnwicker/", 0) != 0) out.push_back(rel);
  }
  return out;
}

void writeLarge(const fs::path& file, std::size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) % 251);
  for (std::size_t done = 0; done < bytes; done += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

TEST_F(AppE2E, SigtermDuringALargeUploadEndsQuicklyAndTheNextStartCompletes) {
  const char* binary = std::getenv("TW_APP_BINARY");
  ASSERT_NE(binary, nullptr) << "run through run_app_e2e.sh";
  auto remote = requireRemote(Kind::sftp, "app-e2e-quit");
  if (!remote) return;
  const fs::path serverFolder = fs::path(std::getenv("SSHD_ROOT")) / remote->folder;

  // First start: the account and a folder-change push pairing, run once.
  startApp();
  ASSERT_FALSE(getStartedWithAccount(*remote).id.empty());
  prepareRemote(*remote);
  const fs::path local = path("local");
  writeFile(local / "small.txt", "small");
  const QString schedule = QString::fromStdString(std::string(startup_->localizations().onChangeSchedule()));
  const data::Pairing p = addPairing(QStringLiteral("Big"), local, remote->folder, 0, schedule);
  ASSERT_FALSE(p.id.empty());
  openPairing(p.id);
  ASSERT_EQ(syncFromDetail(p.id).filesTransferred, 1);
  quitApp();

  // The real binary on the same folder, display and buses.
  QProcess child;
  child.setProgram(QString::fromLocal8Bit(binary));
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start();
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(waitUntil([&] { return watches(child.processId(), local); }, 60000))
      << "the child's folder watch was never armed: " << child.readAll().toStdString();
  constexpr std::size_t kSize = std::size_t(512) << 20;
  writeLarge(local / "large.bin", kSize);
  // The upload is under way once its temporary file grows on the server.
  const std::set<std::string> finalNames{"small.txt", "large.bin"};
  ASSERT_TRUE(waitUntil(
      [&] {
        // A temporary file may be renamed away between the listing and the look.
        for (const auto& rel : othersIn(serverFolder, finalNames)) {
          std::error_code ec;
          const auto size = fs::file_size(serverFolder / rel, ec);
          if (!ec && size > 0) return true;
        }
        return false;
      },
      60000))
      << "no upload started: " << child.readAll().toStdString();
  EXPECT_FALSE(fs::exists(serverFolder / "large.bin")) << "the upload ended before the quit";
  QElapsedTimer quitting;
  quitting.start();
  ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
  ASSERT_TRUE(child.waitForFinished(15000)) << "the child did not end";
  const qint64 took = quitting.elapsed();
  EXPECT_LT(took, 5000) << "ended only after " << took << " ms";
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

  // The next start: the run from the pairing's page completes it.
  startApp();
  openPairing(p.id);
  const engine::SyncReport report = syncFromDetail(p.id);
  EXPECT_EQ(report.status, engine::SyncStatus::ok);
  EXPECT_EQ(report.filesTransferred, 1);
  ASSERT_TRUE(fs::exists(serverFolder / "large.bin"));
  EXPECT_EQ(fs::file_size(serverFolder / "large.bin"), kSize);
  EXPECT_TRUE(othersIn(serverFolder, finalNames).empty()) << othersIn(serverFolder, finalNames).front();
  EXPECT_TRUE(othersIn(local, finalNames).empty()) << othersIn(local, finalNames).front();
  shot(QStringLiteral("quit-next-start-completed"));
  fs::remove(local / "large.bin");
  fs::remove(serverFolder / "large.bin");
}

}  // namespace
}  // namespace tw::app_e2e
