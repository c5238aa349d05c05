/*
 * Builds an exFAT drive out of shell commands and takes it down again. The constructor goes from
 * image file to loop device to mount and stops at the first failure, leaving the reason in why_;
 * the members filled so far tell the destructor what to undo, in reverse order. requireExfat turns
 * the outcome into a skip or a failure of the test.
 */
#include "engine/tests/support/exfat_drive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/tests/support/test_env.h"

namespace tw::engine::testing {
namespace fs = std::filesystem;
namespace {

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; answers its exit code and what it printed.
int runCommand(const std::string& command, std::string* output = nullptr) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return -1;
  std::string text;
  std::array<char, 512> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) text.append(buffer.data(), n);
  // release() takes the pipe from its owner, so that it is closed once and the exit status is not
  // lost.
  int status = ::pclose(pipe.release());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (output) *output = text;
  // A command ended by a signal has no exit code and answers -1, like a pipe that could not be
  // opened.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

}  // namespace

ExfatDrive::ExfatDrive() {
  if (::geteuid() != 0) {
    unavailable_ = true;
    why_ = "not root";
    return;
  }
  if (!exists("/dev/loop-control") || !exists("/dev/fuse")) {
    unavailable_ = true;
    why_ = "no loop device or no FUSE";
    return;
  }
  std::string tmpl = (fs::temp_directory_path() / "tw-exfat-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in tmpl, so tmpl holds the real folder afterwards.
  if (!::mkdtemp(tmpl.data())) {
    why_ = "cannot make a folder";
    return;
  }
  dir_ = tmpl;
  image_ = dir_ / "drive.img";
  mountPoint_ = dir_ / "drive";
  fs::create_directories(mountPoint_);
  std::string out;
  if (runCommand("truncate -s 64M " + shellQuoted(image_.string()) + " && mkfs.exfat " + shellQuoted(image_.string()), &out) !=
      0) {
    why_ = "mkfs.exfat failed: " + out;
    return;
  }
  // --show prints the chosen device; with the line end stripped by runCommand, the output is the
  // device path itself.
  if (runCommand("losetup -f --show " + shellQuoted(image_.string()), &out) != 0 || out.empty()) {
    why_ = "losetup failed: " + out;
    return;
  }
  device_ = out;
  if (runCommand("mount.exfat-fuse " + shellQuoted(device_) + " " + shellQuoted(mountPoint_.string()), &out) != 0) {
    why_ = "mount.exfat-fuse failed: " + out;
    return;
  }
  mounted_ = true;
}

ExfatDrive::~ExfatDrive() {
  const std::string at = shellQuoted(mountPoint_.string());
  // A drive still busy is detached lazily: the kernel lets it go, and the
  // FUSE daemon ends, once the last user closes it.
  if (mounted_ && runCommand("umount " + at) != 0) runCommand("umount -l " + at);
  // A loop device still in use is cleared as soon as it is released.
  if (!device_.empty()) runCommand("losetup -d " + shellQuoted(device_));
  if (!dir_.empty()) {
    std::error_code ec;
    // The folder goes only once nothing is mounted there; otherwise remove_all would descend into
    // the drive.
    if (!mounted_ || runCommand("mountpoint -q " + at) != 0) fs::remove_all(dir_, ec);
  }
}

void requireExfat(const ExfatDrive& drive) {
  if (drive.mounted()) return;
  // GTEST_SKIP returns from the function around it, here just the lambda, so the test body runs on
  // until the caller returns.
  if (drive.unavailable())
    [&] { GTEST_SKIP() << "no exFAT drive: " << drive.why(); }();
  else
    skipOrFail("cannot mount an exFAT drive: " + drive.why(), "no exFAT drive: " + drive.why());
}

}  // namespace tw::engine::testing
