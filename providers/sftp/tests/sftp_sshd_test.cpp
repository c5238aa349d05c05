// The SFTP provider against a real OpenSSH sshd (tests/servers/sshd.sh).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <set>
#include <stop_token>
#include <thread>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/src/apply/hashing_file_source.h"
#include "engine/src/util/paths.h"
#include "providers/common/layout.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/tests/support/sshd_fixture.h"
#include "providers/sftp/tests/support/tcp_relay.h"

namespace tw::providers {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::uniqueName;
using testing::writeFile;

// ---- authentication ----

struct AuthCase {
  const char* name;
  Auth auth;
};

class SshdLogin : public SshdTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(SshdLogin, Succeeds) {
  SftpProvider p(config(GetParam().auth), knownHosts_);
  EXPECT_NO_THROW(p.testConnection());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SshdLogin,
    ::testing::Values(AuthCase{"password", {.password = true}}, AuthCase{"ed25519", {.keys = "ed25519"}},
                      AuthCase{"rsaPemWithPassphrase", {.keys = "rsa", .passphrase = true}},
                      AuthCase{"twoKeysSecondAccepted", {.keys = "stranger+ed25519"}},
                      AuthCase{"keyBeforeWrongPassword", {.keys = "ed25519", .wrongPassword = "not-it"}},
                      AuthCase{"refusedKeyThenPassword", {.password = true, .keys = "stranger"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  Auth auth;
  SshErrorKind kind;
};

class SshdLoginRefused : public SshdTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SshdLoginRefused, FailsWithTheSshLayersErrorAndNoSecret) {
  SftpProvider p(config(GetParam().auth), knownHosts_);
  try {
    p.testConnection();
    FAIL() << "connected";
  } catch (const SshError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
    EXPECT_TRUE(p.isTransientError(std::current_exception()));
    const std::string text = e.what();
    for (const std::string& secret :
         {password_, rsaPassphrase_, std::string("wrong-pass-1"), std::string("wrong-pass-2")})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("PRIVATE KEY"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Methods, SshdLoginRefused,
    ::testing::Values(RefusedCase{"wrongPassword", {.wrongPassword = "wrong-pass-1"}, SshErrorKind::auth},
                      RefusedCase{"unknownKey", {.keys = "stranger"}, SshErrorKind::auth},
                      RefusedCase{
                          "wrongPassphrase", {.keys = "rsa", .wrongPassphrase = "wrong-pass-2"}, SshErrorKind::key},
                      RefusedCase{"missingPassphrase", {.password = true, .keys = "rsa"}, SshErrorKind::key}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- host keys ----

TEST_F(SshdTest, RecordsAnUnknownHostKeyAndAcceptsItAgain) {
  provider()->testConnection();
  std::istringstream pub(readFile(hostKeyPub_));
  std::string type, b64;
  pub >> type >> b64;
  EXPECT_EQ(readFile(knownHosts_), "[" + host_ + "]:" + std::to_string(port_) + " " + type + " " + b64 + "\n");
  provider()->testConnection();
  EXPECT_EQ(readFile(knownHosts_), "[" + host_ + "]:" + std::to_string(port_) + " " + type + " " + b64 + "\n");
}

TEST_F(SshdTest, RefusesAChangedHostKeyBeforeAuthenticating) {
  // Another server's key, recorded for this host and port.
  writeFile(knownHosts_, "[" + host_ + "]:" + std::to_string(port_) +
                             " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDtz8Zp8nmNfYrsbQBJ6YaS8lA2v3Y8y0WZ7QyT9oFhs\n");
  const std::string before = readFile(knownHosts_);
  // A user name of its own: sshd logs it as soon as any authentication
  // request names it.
  const std::string probeUser = uniqueName("hostkeyprobe");
  auto cfg = config(Auth{.password = true});
  cfg.username = probeUser;
  SftpProvider p(cfg, knownHosts_);
  FILE* fp = ::popen(("ssh-keygen -lf " + hostKeyPub_).c_str(), "r");
  ASSERT_NE(fp, nullptr);
  char line[512] = {};
  ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
  ::pclose(fp);
  std::istringstream fields(line);
  std::string bits, fingerprint;
  fields >> bits >> fingerprint;
  ASSERT_EQ(fingerprint.rfind("SHA256:", 0), 0u) << line;
  try {
    p.testConnection();
    FAIL() << "connected";
  } catch (const SshError& e) {
    EXPECT_EQ(e.kind(), SshErrorKind::hostKey);
    const std::string text = e.what();
    EXPECT_NE(text.find("[" + host_ + "]:" + std::to_string(port_)), std::string::npos) << text;
    EXPECT_NE(text.find(fingerprint), std::string::npos) << text;
    EXPECT_EQ(text.find(password_), std::string::npos) << text;
  }
  EXPECT_EQ(readFile(knownHosts_), before);
  // sshd writes its log as it goes; the refusal came after the key exchange.
  EXPECT_EQ(readFile(log_).find(probeUser), std::string::npos);
}

// ---- listing ----

TEST_F(SshdTest, ListsBreadthFirstPassingOverLinksFifosAndTheLayoutFolder) {
  const auto put = [&](const std::string& rel, std::string_view data, time_t mtime) {
    const auto path = base_ / rel;
    fs::create_directories(path.parent_path());
    writeFile(path, data);
    const timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(path.c_str(), tv);
  };
  put("a.txt", "0123456789", 1700000001);
  put(".tarnwicker-old.txt", "x", 1700000002);
  put(".tarnwicker/notes.txt", "hidden", 1700000003);
  put("sub/b.txt", "bb", 1700000004);
  put("sub/deeper/c.txt", "ccc", 1700000005);
  fs::create_directories(base_ / "empty");
  fs::create_symlink(base_ / "a.txt", base_ / "link.txt");
  fs::create_directory_symlink(base_ / "sub", base_ / "linkdir");
  ASSERT_EQ(::mkfifo((base_ / "fifo").c_str(), 0644), 0);

  auto p = provider();
  const auto entries = list(*p);
  std::map<std::string, engine::RemoteEntry> byPath;
  for (const auto& e : entries) byPath[e.relPath] = e;
  ASSERT_EQ(byPath.size(), 4u);
  EXPECT_EQ(byPath["a.txt"], (engine::RemoteEntry{"a.txt", 10, 1700000001000, std::nullopt, "10:1700000001"}));
  EXPECT_EQ(byPath[".tarnwicker-old.txt"].ref, "1:1700000002");
  EXPECT_EQ(byPath["sub/b.txt"].size, 2);
  EXPECT_EQ(byPath["sub/deeper/c.txt"].modifiedMs, 1700000005000);
  // Breadth first: the root's files, then the first level, then deeper.
  auto at = [&](const std::string& rel) {
    return std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.relPath == rel; }) -
           entries.begin();
  };
  EXPECT_LT(at("a.txt"), at("sub/b.txt"));
  EXPECT_LT(at("sub/b.txt"), at("sub/deeper/c.txt"));
}

TEST_F(SshdTest, MissingRootListsEmptyAndAnUnreadableFolderFailsTheListing) {
  EXPECT_TRUE(list(*provider("does/not/exist")).empty());

  fs::create_directories(base_ / "closed");
  writeFile(base_ / "closed" / "x", "x");
  fs::permissions(base_ / "closed", fs::perms::owner_all);  // root's, the user may not enter
  try {
    list(*provider());
    FAIL() << "listed";
  } catch (const SftpStatusError& e) {
    EXPECT_EQ(e.code(), kSftpPermissionDenied);
  }
}

// ---- transfers ----

TEST_F(SshdTest, UploadsAndDownloads64MiBByteExact) {
  const std::string data = pseudoRandom(64u << 20, 7);
  auto p = provider("Big");
  const auto entry = upload(*p, "dir/big.bin", data);
  const auto remoteFile = base_ / "Big" / "dir" / "big.bin";
  struct stat st {};
  ASSERT_EQ(::stat(remoteFile.c_str(), &st), 0);
  EXPECT_EQ(entry.relPath, "dir/big.bin");
  EXPECT_EQ(entry.size, static_cast<int64_t>(data.size()));
  EXPECT_EQ(entry.modifiedMs, static_cast<int64_t>(st.st_mtime) * 1000);
  EXPECT_EQ(entry.ref, std::to_string(data.size()) + ":" + std::to_string(st.st_mtime));
  EXPECT_EQ(md5Hex(readFile(remoteFile)), md5Hex(data));
  const std::string back = download(*p, "dir/big.bin");
  EXPECT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data);
}

// Both ways an upload replaces the stored file: the server's posix-rename
// extension, and removing the old file before the plain rename.
class SshdReplace : public SshdTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    posixRename_ = GetParam();
    SshdTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Renames, SshdReplace, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "posixRename" : "removeThenRename"; });

TEST_P(SshdReplace, UploadReplacesAndEmptyFilesRoundTrip) {
  auto p = provider();
  upload(*p, "f.txt", "a longer first version");
  const auto e = upload(*p, "f.txt", "short");
  EXPECT_EQ(e.size, 5);
  EXPECT_EQ(readFile(base_ / "f.txt"), "short");
  upload(*p, "empty.txt", "");
  EXPECT_EQ(download(*p, "empty.txt"), "");
  // Sizes around the request size, where short answers and the end meet.
  for (std::size_t n : {32767u, 32768u, 32769u, 65536u + 3}) {
    const auto data = pseudoRandom(n, n);
    upload(*p, "s.bin", data);
    EXPECT_TRUE(download(*p, "s.bin") == data) << n;
  }
}

TEST_F(SshdTest, StoppedDownloadFailsInsteadOfEndingEarly) {
  auto p = provider();
  const auto data = pseudoRandom(4 << 20, 11);
  upload(*p, "big.bin", data);
  // Stopped before it starts, and stopped after the first chunk: either
  // way the caller must not see a normal end after part of the file.
  for (bool midway : {false, true}) {
    std::stop_source stop;
    if (!midway) stop.request_stop();
    std::size_t received = 0;
    try {
      p->openDownload(
          "big.bin",
          [&](std::string_view chunk) {
            received += chunk.size();
            stop.request_stop();
          },
          stop.get_token());
      ADD_FAILURE() << "a stopped download returned normally after " << received << " bytes";
    } catch (const StateError& e) {
      EXPECT_STREQ(e.what(), "Bad state: download of big.bin was cancelled");
    }
    EXPECT_LT(received, data.size());
  }
  // The connection still serves the next download.
  EXPECT_TRUE(download(*p, "big.bin") == data);
}

// Every file name below the folder, temporary uploads included.
std::set<std::string> namesBelow(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

TEST_P(SshdReplace, UploadCutShortLeavesTheOldVersionAndNoTemporaryFile) {
  auto p = provider();
  upload(*p, "doc.bin", "the old version");
  const auto data = pseudoRandom(6 << 20, 12);
  const auto file = localFile("doc.bin", data);
  // Stopped after the first MiB was read, and a file that grew after the
  // plan announced its length: neither touches the stored version, and
  // neither leaves its temporary file behind.
  {
    std::stop_source stop;
    engine::HashingFileSource src(file, "doc.bin", static_cast<int64_t>(data.size()),
                                  [&](int64_t) { stop.request_stop(); });
    EXPECT_THROW(p->upload(src, stop.get_token()), StateError);
    EXPECT_EQ(readFile(base_ / "doc.bin"), "the old version");
    EXPECT_EQ(namesBelow(base_), std::set<std::string>{"doc.bin"});
  }
  {
    engine::HashingFileSource src(file, "doc.bin", static_cast<int64_t>(data.size()) - 1);
    EXPECT_THROW(p->upload(src, {}), FileSystemError);
    EXPECT_EQ(readFile(base_ / "doc.bin"), "the old version");
    EXPECT_EQ(namesBelow(base_), std::set<std::string>{"doc.bin"});
  }
  // The connection goes on serving.
  upload(*p, "doc.bin", data);
  EXPECT_TRUE(download(*p, "doc.bin") == data);
}

// A file system of one page, mounted over `at` for the test's life.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tw-full", at.c_str(), "tmpfs", 0, "size=16k,mode=0777") == 0;
  }
  ~TinyFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Writes until the file system refuses: every later write gets "no space".
  void fill() const {
    const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string page(4096, 'f');
    while (fd >= 0 && ::write(fd, page.data(), page.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST_P(SshdReplace, RefusedWritesLeaveTheOldVersionAndTheConnectionServing) {
  // The folder's file system is full: the server makes the temporary file
  // and refuses every write with "no space", after the close has already
  // gone out behind the writes. Nothing may be renamed into place, nothing
  // is left behind, and the channel goes on serving.
  TinyFileSystem full(base_ / "full");
  if (!full.mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  auto p = provider();
  upload(*p, "full/doc.bin", "the old version");
  full.fill();
  for (std::size_t size : {std::size_t{5}, std::size_t{1} << 20}) {
    const auto file = localFile(uniqueName("full"), pseudoRandom(size, 21));
    engine::HashingFileSource src(file, "full/doc.bin", static_cast<int64_t>(size));
    try {
      p->upload(src, {});
      ADD_FAILURE() << "an upload of " << size << " bytes into a full device passed";
    } catch (const SftpStatusError& e) {
      EXPECT_EQ(e.code(), kSftpFailure) << e.what();
      EXPECT_FALSE(p->isTransientError(std::current_exception()));
    }
    EXPECT_EQ(readFile(base_ / "full/doc.bin"), "the old version");
    EXPECT_EQ(namesBelow(base_ / "full"), (std::set<std::string>{"doc.bin", "filler"})) << size;
  }
  // Two uploads at once on the same channel afterwards: each gets handles of
  // its own and both land whole.
  const auto a = pseudoRandom(3 << 20, 22);
  const auto b = pseudoRandom(3 << 20, 23);
  auto first = std::async(std::launch::async, [&] { return upload(*p, "a.bin", a); });
  auto second = std::async(std::launch::async, [&] { return upload(*p, "doc.bin", b); });
  EXPECT_EQ(first.get().size, static_cast<int64_t>(a.size()));
  EXPECT_EQ(second.get().size, static_cast<int64_t>(b.size()));
  EXPECT_TRUE(readFile(base_ / "a.bin") == a);
  EXPECT_TRUE(readFile(base_ / "doc.bin") == b);
}

TEST_P(SshdReplace, UploadKilledMidwayLeavesTheOldVersionWhole) {
  // A run that ends without a word (the process killed, the link gone)
  // cleans nothing up: what it leaves must not pass for the file.
  provider()->ensureLayoutVersion(1, {});
  upload(*provider(), "sub/doc.bin", "the old version");
  const auto data = pseudoRandom(8 << 20, 13);
  const auto file = localFile("doc.bin", data);
  {
    testing::TcpRelay relay(port_);
    auto p = provider("", relay.port());
    p->testConnection();
    engine::HashingFileSource src(file, "sub/doc.bin", static_cast<int64_t>(data.size()), [&](int64_t bytes) {
      if (bytes >= (2 << 20)) relay.cut();
    });
    try {
      p->upload(src, {});
      FAIL() << "the upload went through a cut connection";
    } catch (...) {
      EXPECT_TRUE(p->isTransientError(std::current_exception()));
    }
  }
  EXPECT_EQ(readFile(base_ / "sub" / "doc.bin"), "the old version");
  // The next upload replaces the file through a temporary file of its own:
  // what the killed one left might as well be another device's upload
  // under way, so it stays until it is an hour old by the server's clock.
  const auto e = upload(*provider(), "sub/doc.bin", data);
  EXPECT_EQ(e.size, static_cast<int64_t>(data.size()));
  EXPECT_TRUE(readFile(base_ / "sub" / "doc.bin") == data);
  auto names = namesBelow(base_ / "sub");
  ASSERT_EQ(names.size(), 2u);
  names.erase("doc.bin");
  const fs::path left = base_ / "sub" / *names.begin();
  EXPECT_TRUE(left.string().ends_with(engine::IgnoreRules::kTempSuffix)) << left;
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));
  auto next = provider();
  list(*next);
  next->beginBatch(4);
  EXPECT_EQ(namesBelow(base_ / "sub"), std::set<std::string>{"doc.bin"});
}

TEST_F(SshdTest, TemporaryNameOfALongNameStaysWithinTheNameLimit) {
  const std::string name(250, 'n');
  auto p = provider();
  upload(*p, "d/" + name, "long");
  EXPECT_EQ(readFile(base_ / "d" / name), "long");
  EXPECT_EQ(namesBelow(base_ / "d"), std::set<std::string>{name});
}

TEST_P(SshdReplace, FolderOrFileWhereTheOtherMustGo) {
  // An empty folder where a file goes is what removing a folder's last file
  // leaves: it gives way, with empty folders below it (the files there went
  // one by one). One that holds a file at any depth is not removed.
  fs::create_directories(base_ / "was-folder" / "a" / "b");
  fs::create_directories(base_ / "was-folder" / "c");
  // The server's user left them, as another device's run does.
  for (const char* folder : {"was-folder", "was-folder/a", "was-folder/a/b", "was-folder/c"})
    testing::giveTo(user_, base_ / folder);
  fs::create_directories(base_ / "full");
  writeFile(base_ / "full" / "keep.txt", "k");
  fs::create_directories(base_ / "deep-full" / "a" / "b");
  writeFile(base_ / "deep-full" / "a" / "b" / "keep.txt", "k");
  writeFile(base_ / "was-file", "a file where a folder must go");
  auto p = provider();
  list(*p);  // the folders become known, as in a run
  const auto e = upload(*p, "was-folder", "now a file");
  EXPECT_EQ(e.size, 10);
  EXPECT_EQ(readFile(base_ / "was-folder"), "now a file");
  // A folder made after the listing is found when the replacing fails.
  fs::create_directories(base_ / "late-folder");
  upload(*p, "late-folder", "late");
  EXPECT_EQ(readFile(base_ / "late-folder"), "late");

  const auto failsWith = [&](const std::string& rel, const std::string& message) {
    try {
      upload(*p, rel, "x");
      ADD_FAILURE() << rel << " was uploaded";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), message);
      EXPECT_FALSE(p->isTransientError(std::current_exception()));
    }
  };
  failsWith("full", "A folder stands where the file must go and still holds files: full");
  EXPECT_EQ(readFile(base_ / "full" / "keep.txt"), "k");
  failsWith("deep-full", "A folder stands where the file must go and still holds files: deep-full");
  EXPECT_EQ(readFile(base_ / "deep-full" / "a" / "b" / "keep.txt"), "k");
  fs::remove_all(base_ / "deep-full");
  failsWith("was-file/inner.txt", "A file stands where a folder must go: was-file");
  EXPECT_EQ(readFile(base_ / "was-file"), "a file where a folder must go");
  EXPECT_EQ(namesBelow(base_),
            (std::set<std::string>{"was-folder", "late-folder", "full", "full/keep.txt", "was-file"}));
  fs::create_directories(base_ / "late-full");
  writeFile(base_ / "late-full" / "keep.txt", "k");
  failsWith("late-full", "A folder stands where the file must go and still holds files: late-full");

  // Once the file has gone (a later deletion of the run), the folder is made.
  fs::remove(base_ / "was-file");
  upload(*p, "was-file/inner.txt", "in");
  EXPECT_EQ(readFile(base_ / "was-file" / "inner.txt"), "in");
}

TEST_F(SshdTest, DownloadOfAMissingFileFailsWithStatus2) {
  auto p = provider();
  try {
    download(*p, "nope.txt");
    FAIL();
  } catch (const SftpStatusError& e) {
    EXPECT_EQ(e.code(), kSftpNoSuchFile);
    EXPECT_FALSE(p->isTransientError(std::current_exception()));
  }
}

TEST_F(SshdTest, DeleteCompletesForMissingFilesAndFailsWhenRefused) {
  auto p = provider();
  upload(*p, "d.txt", "x");
  p->remove("d.txt", {});
  EXPECT_FALSE(fs::exists(base_ / "d.txt"));
  EXPECT_NO_THROW(p->remove("d.txt", {}));
  fs::create_directories(base_ / "ro");
  writeFile(base_ / "ro" / "keep.txt", "k");
  try {
    p->remove("ro/keep.txt", {});
    FAIL();
  } catch (const SftpStatusError& e) {
    EXPECT_EQ(e.code(), kSftpPermissionDenied);
  }
  EXPECT_TRUE(fs::exists(base_ / "ro" / "keep.txt"));
}

TEST_F(SshdTest, MakesEachFolderOnceAndForgetsARefusedOne) {
  auto p = provider("P");
  const auto rootSegments = splitSegments(p->root()).size();
  upload(*p, "a/b/c.txt", "1");
  // Every folder from the server's root down to a/b, once.
  EXPECT_EQ(p->mkdirsSent(), rootSegments + 2);
  upload(*p, "a/b/d.txt", "2");
  upload(*p, "a/e.txt", "3");
  EXPECT_EQ(p->mkdirsSent(), rootSegments + 2);

  fs::create_directories(base_ / "P" / "locked");  // root's: the user may not write in it
  for (int attempt = 1; attempt <= 2; ++attempt) {
    try {
      upload(*p, "locked/sub/x.txt", "x");
      FAIL();
    } catch (const SftpStatusError& e) {
      EXPECT_EQ(e.code(), kSftpPermissionDenied);
      EXPECT_FALSE(p->isTransientError(std::current_exception()));
    }
    // "locked" exists (status 4 passes) and is asked for once; the refused
    // "locked/sub" stays unrecorded and is asked for again.
    EXPECT_EQ(p->mkdirsSent(), rootSegments + 2 + 1 + static_cast<uint64_t>(attempt));
  }
  try {
    upload(*p, "locked/x.txt", "x");
    FAIL();
  } catch (const SftpStatusError& e) {
    EXPECT_EQ(e.code(), kSftpPermissionDenied);
  }
}

TEST_F(SshdTest, LayoutMarkerIsRewrittenAndNeverListed) {
  auto p = provider("L");
  p->ensureLayoutVersion(1, {});
  EXPECT_EQ(readFile(base_ / "L" / ".tarnwicker" / "format"), "1\n");
  writeFile(base_ / "L" / ".tarnwicker" / "format", "something else entirely");
  p->ensureLayoutVersion(1, {});
  EXPECT_EQ(readFile(base_ / "L" / ".tarnwicker" / "format"), "1\n");
  EXPECT_TRUE(list(*p).empty());
}

TEST_F(SshdTest, ConnectionTestTexts) {
  writeFile(base_ / "notes.txt", "n");
  auto cfg = config(Auth{.keys = "ed25519"});
  cfg.basePath = (base_ / "notes.txt").string();
  try {
    SftpProvider(cfg, knownHosts_).testConnection();
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), cfg.basePath + " is not a directory");
  }
  cfg.basePath = (base_ / "missing").string();
  try {
    SftpProvider(cfg, knownHosts_).testConnection();
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "Cannot open " + cfg.basePath + " on " + host_ + ": No such file");
  }
}

TEST_F(SshdTest, UnreachableServerIsASocketError) {
  auto cfg = config(Auth{.password = true});
  {
    testing::TcpRelay closed(port_);
    cfg.port = closed.port();
  }  // the relay's port is free again: nothing listens there
  SftpProvider p(cfg, knownHosts_);
  try {
    p.testConnection();
    FAIL();
  } catch (const SocketError& e) {
    EXPECT_TRUE(p.isTransientError(std::current_exception()));
  }
}

TEST_F(SshdTest, StoppedListingThrowsInsteadOfEndingEarly) {
  for (const auto& rel : {"a.txt", "b.txt", "sub/c.txt", "sub/deeper/d.txt"}) {
    fs::create_directories((base_ / rel).parent_path());
    writeFile(base_ / rel, "x");
  }
  // Stopped before the walk, after the first file, and after the last one
  // was yielded: a caller must never take what it got for the whole tree.
  for (int stopAfter : {0, 1, 4}) {
    std::stop_source stop;
    if (stopAfter == 0) stop.request_stop();
    int seen = 0;
    try {
      provider()->list(
          [&](engine::RemoteEntry) {
            if (++seen == stopAfter) stop.request_stop();
          },
          stop.get_token());
      ADD_FAILURE() << "a stopped listing returned after " << seen << " files";
    } catch (const StateError& e) {
      EXPECT_NE(std::string(e.what()).find("cancelled"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(list(*provider()).size(), 4u);
}

TEST_F(SshdTest, StalledServerFailsTheRequestAsATimeOut) {
  auto p0 = provider();
  upload(*p0, "f.bin", pseudoRandom(1 << 20, 3));
  testing::TcpRelay relay(port_);
  auto cfg = config(Auth{.keys = "ed25519"}, "", relay.port());
  cfg.stallTimeout = std::chrono::milliseconds(700);
  SftpProvider p(cfg, knownHosts_);
  p.testConnection();
  relay.stall();
  const auto started = std::chrono::steady_clock::now();
  try {
    download(p, "f.bin");
    FAIL() << "a stalled download ended";
  } catch (const TimeoutError&) {
    EXPECT_TRUE(p.isTransientError(std::current_exception()));
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, cfg.stallTimeout);
  // The connection is not used again: later requests fail at once.
  EXPECT_THROW(upload(p, "g.txt", "g"), TimeoutError);
  EXPECT_THROW(list(p), TimeoutError);
}

TEST_F(SshdTest, StalledLoginFailsAsATimeOut) {
  testing::TcpRelay relay(port_);
  relay.stall();
  auto cfg = config(Auth{.keys = "ed25519"}, "", relay.port());
  cfg.stallTimeout = std::chrono::milliseconds(700);
  SftpProvider p(cfg, knownHosts_);
  try {
    p.testConnection();
    FAIL() << "connected through a stalled link";
  } catch (...) {
    EXPECT_TRUE(p.isTransientError(std::current_exception()));
  }
}

TEST_F(SshdTest, SlowButMovingTransfersAreNeverCut) {
  // About four seconds each way through a link of 256 KiB/s, with a stall
  // limit of one second: the bytes keep moving, so nothing fails.
  testing::TcpRelay relay(port_, {}, 256 * 1024);
  auto cfg = config(Auth{.keys = "ed25519"}, "", relay.port());
  cfg.stallTimeout = std::chrono::seconds(1);
  SftpProvider p(cfg, knownHosts_);
  const auto data = pseudoRandom(1 << 20, 4);
  const auto started = std::chrono::steady_clock::now();
  upload(p, "slow.bin", data);
  EXPECT_TRUE(download(p, "slow.bin") == data);
  EXPECT_GT(std::chrono::steady_clock::now() - started, 4 * cfg.stallTimeout);
}

}  // namespace
}  // namespace tw::providers
