#pragma once
// A real exFAT drive for tests of disks that fold case and keep coarse
// times: an image file on a loop device, mounted through exfat-fuse (the
// machines here have no exfat or vfat kernel module). Needs root, as CI
// runs. Unmounted and detached again when the object goes, also after a
// failed test.

#include <filesystem>
#include <string>

namespace tw::engine::testing {

class ExfatDrive {
 public:
  ExfatDrive();
  ~ExfatDrive();
  ExfatDrive(const ExfatDrive&) = delete;
  ExfatDrive& operator=(const ExfatDrive&) = delete;

  // Whether the drive is mounted; when not, why().
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // True when the drive cannot be had on this machine at all (not root, no
  // loop device or FUSE): the test skips. Any other failure to mount fails
  // the test when the servers were promised.
  bool unavailable() const { return unavailable_; }
  const std::filesystem::path& path() const { return mountPoint_; }

 private:
  std::filesystem::path dir_, image_, mountPoint_;
  std::string device_;
  bool mounted_ = false;
  bool unavailable_ = false;
  std::string why_;
};

// Mounts a drive for the current test, or skips or fails it (see
// ExfatDrive::unavailable); use as `if (!drive.mounted()) return;` after.
void requireExfat(const ExfatDrive& drive);

}  // namespace tw::engine::testing
