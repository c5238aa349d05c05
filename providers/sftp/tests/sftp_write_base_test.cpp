// What an upload or a deletion may replace: only the version the run listed,
// against OpenSSH's sshd (with and without its posix-rename) and rclone serve
// sftp. Another device's writes go through a provider of its own, as they
// would from another machine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sftp_devices_fixture.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;
using engine::WriteBase;

class SftpWriteBase : public testing::SftpDevices {};

using Tree = std::map<std::string, std::string>;

TEST_P(SftpWriteBase, AnOverwriteOfAVersionAnotherDeviceReplacedFailsAndKeepsIt) {
  auto desktop = device();
  auto laptop = device();
  put(*desktop, "x.txt", "first", WriteBase::nothing());
  const auto seen = listed(*desktop).at("x.txt");
  put(*laptop, "x.txt", "the laptop's edit", WriteBase::listed(listed(*laptop).at("x.txt")));
  EXPECT_THROW(put(*desktop, "x.txt", "the desktop's edit", WriteBase::listed(seen)), RemoteChangedError);
  // Nothing touched, no temporary file left.
  EXPECT_EQ(tree(), (Tree{{"x.txt", "the laptop's edit"}}));
  // The version the desktop now lists it may replace.
  put(*desktop, "x.txt", "the desktop's edit", WriteBase::listed(listed(*desktop).at("x.txt")));
  EXPECT_EQ(tree(), (Tree{{"x.txt", "the desktop's edit"}}));
}

TEST_P(SftpWriteBase, AnOverwriteOfAFileAnotherDeviceRemovedFails) {
  auto desktop = device();
  put(*desktop, "x.txt", "first", WriteBase::nothing());
  const auto seen = listed(*desktop).at("x.txt");
  device()->remove("x.txt", WriteBase::listed(seen), {});
  EXPECT_THROW(put(*desktop, "x.txt", "the desktop's edit", WriteBase::listed(seen)), RemoteChangedError);
  EXPECT_EQ(tree(), Tree{});
}

TEST_P(SftpWriteBase, ADeleteOfAVersionAnotherDeviceReplacedFailsAndKeepsIt) {
  auto desktop = device();
  put(*desktop, "x.txt", "first", WriteBase::nothing());
  put(*desktop, "y.txt", "stays the same", WriteBase::nothing());
  const auto seen = listed(*desktop);
  auto laptop = device();
  put(*laptop, "x.txt", "the laptop's edit", WriteBase::listed(listed(*laptop).at("x.txt")));
  EXPECT_THROW(desktop->remove("x.txt", WriteBase::listed(seen.at("x.txt")), {}), RemoteChangedError);
  // The listed version goes; one gone already is no error.
  desktop->remove("y.txt", WriteBase::listed(seen.at("y.txt")), {});
  EXPECT_NO_THROW(desktop->remove("y.txt", WriteBase::listed(seen.at("y.txt")), {}));
  EXPECT_EQ(tree(), (Tree{{"x.txt", "the laptop's edit"}}));
}

// A file another device removed, made again at its old size within the
// second of the version removed: a device whose row still holds that version
// (a ref of the size and the second) must read the new file as another one.
// The writer hands in the version it last recorded there, as a run does.
TEST_P(SftpWriteBase, AFileMadeAgainAtItsSizeWithinTheSecondReadsAsAnotherVersion) {
  auto desktop = device();
  auto laptop = device();
  // At the start of a second, so that all of it falls in that second (on
  // loopback the server's clock is this one).
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  std::this_thread::sleep_for(std::chrono::seconds(1) - (now % std::chrono::seconds(1)));
  const auto first = put(*desktop, "x.txt", "first", WriteBase::nothing());
  laptop->remove("x.txt", WriteBase::listed(listed(*laptop).at("x.txt")), {});
  WriteBase again = WriteBase::nothing();
  again.gone = engine::RemoteEntry{};
  again.gone->relPath = "x.txt";
  again.gone->size = first.size;
  again.gone->ref = first.ref;
  put(*desktop, "x.txt", "again", again);
  const auto made = listed(*laptop).at("x.txt");
  EXPECT_NE(made.ref, first.ref);
  EXPECT_EQ(tree(), (Tree{{"x.txt", "again"}}));
}

// A download of the listed version gets nothing of another: not of another
// size, not of the same size saved later.
TEST_P(SftpWriteBase, ADownloadOfAVersionReplacedSinceTheListingFailsBeforeAnyByte) {
  auto desktop = device();
  auto laptop = device();
  const auto first = put(*desktop, "x.txt", "first", WriteBase::nothing());
  const auto seen = listed(*laptop).at("x.txt");
  const auto second = put(*desktop, "x.txt", "the second", WriteBase::listed(first));
  put(*desktop, "x.txt", "the third!", WriteBase::listed(second));  // the same size within its second
  for (const auto& listedEntry : {seen, second}) {
    std::string got;
    EXPECT_THROW(laptop->openDownload(listedEntry, [&](std::string_view c) { got.append(c); }, {}),
                 TransferMismatchError);
    EXPECT_EQ(got, "");
  }
  std::string got;
  laptop->openDownload(listed(*laptop).at("x.txt"), [&](std::string_view c) { got.append(c); }, {});
  EXPECT_EQ(got, "the third!");
}

// Version 3's rename refuses an existing target on OpenSSH, which makes the
// check free; rclone's replaces it, so there a new file's window stays.
class SftpNewFile : public SftpWriteBase {};

TEST_P(SftpNewFile, DoesNotReplaceOneOfItsNameThatAppearedMeanwhile) {
  auto desktop = device();
  listed(*desktop);
  put(*device(), "sub/x.txt", "the laptop's new file", WriteBase::nothing());
  EXPECT_THROW(put(*desktop, "sub/x.txt", "the desktop's new file", WriteBase::nothing()), RemoteChangedError);
  EXPECT_EQ(tree(), (Tree{{"sub/x.txt", "the laptop's new file"}}));
  // With nothing there it goes in as before.
  put(*desktop, "sub/y.txt", "new", WriteBase::nothing());
  EXPECT_EQ(tree().at("sub/y.txt"), "new");
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpWriteBase, ::testing::Values("SSHD", "SSHD_V3", "RCLONE_SFTP"),
                         [](const auto& info) { return info.param; });

INSTANTIATE_TEST_SUITE_P(Servers, SftpNewFile, ::testing::Values("SSHD", "SSHD_V3"),
                         [](const auto& info) { return info.param; });

// A new name that differs only in case from a listed one, asked about first
// (the engine sets checkCase for such names).
class SftpFoldedName : public SftpWriteBase {};

TEST_P(SftpFoldedName, ANameThatFoldsOntoAListedOneIsRefusedOnlyWhereTheServerFoldsCase) {
  const bool folds = GetParam() == "RCLONE_SFTP_CI";
  auto desktop = device();
  put(*desktop, "docs/report.txt", "lower", WriteBase::nothing());
  listed(*desktop);
  if (folds) {
    EXPECT_THROW(put(*desktop, "docs/Report.txt", "upper", WriteBase::nothing(true)), CaseClashError);
    EXPECT_EQ(tree(), (Tree{{"docs/report.txt", "lower"}}));
  } else {
    // The control: a server that keeps case keeps both.
    put(*desktop, "docs/Report.txt", "upper", WriteBase::nothing(true));
    EXPECT_EQ(tree(), (Tree{{"docs/Report.txt", "upper"}, {"docs/report.txt", "lower"}}));
  }
  // A file of this very name that came meanwhile is a change, on every server.
  put(*device(), "docs/README.md", "the laptop's", WriteBase::nothing());
  EXPECT_THROW(put(*desktop, "docs/README.md", "the desktop's", WriteBase::nothing(true)), RemoteChangedError);
  EXPECT_EQ(tree().at("docs/README.md"), "the laptop's");
}

INSTANTIATE_TEST_SUITE_P(Servers, SftpFoldedName, ::testing::Values("RCLONE_SFTP_CI", "RCLONE_SFTP", "SSHD"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tw::providers
