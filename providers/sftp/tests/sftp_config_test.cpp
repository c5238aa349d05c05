// Configuration, remote paths, entries, packets and the known-hosts file:
// everything that needs no server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "providers/sftp/known_hosts.h"
#include "providers/sftp/sftp_errors.h"
#include "providers/sftp/sftp_provider.h"
#include "providers/sftp/sftp_wire.h"

namespace tw::providers {
namespace {

// Fixes the host, port, user and password, with no private key, so that a test varies only the
// base path and the prefix.
SftpConfig config(std::string_view base, std::string_view prefix) {
  return SftpConfig::make("127.0.0.1", 22, "u", "pw", std::nullopt, std::nullopt, base, prefix);
}

// Empty strings must count as missing here: both absent, both empty, and an empty password with an
// absent key are all refused. The passphrase "pass" is given throughout and must not pass for a
// credential.
TEST(SftpConfig, RefusesNeitherPasswordNorKey) {
  for (auto [pw, key] : {std::pair<std::optional<std::string>, std::optional<std::string>>{std::nullopt, std::nullopt},
                         {"", ""},
                         {"", std::nullopt}}) {
    try {
      SftpConfig::make("h", 22, "u", pw, key, "pass", "/", "");
      FAIL() << "accepted";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), "SFTP needs either a password or a private key");
    }
  }
  // Either credential alone is enough. "KEY" is no well-formed private key, so make() has to
  // accept the text without parsing it.
  EXPECT_NO_THROW(SftpConfig::make("h", 22, "u", std::nullopt, "KEY", std::nullopt, "/", ""));
  EXPECT_NO_THROW(SftpConfig::make("h", 22, "u", "pw", std::nullopt, std::nullopt, "/", ""));
}

TEST(SftpConfig, EmptyFieldsCountAsNone) {
  const auto c = SftpConfig::make("h", 22, "u", "pw", "", "", "/", "");
  EXPECT_EQ(c.privateKey, std::nullopt);
  EXPECT_EQ(c.privateKeyPassphrase, std::nullopt);
}

// One row of the table below: `base`, `prefix` and `rel` go in, `root` and `remote` are the
// expected results.
struct PathCase {
  const char* base;
  const char* prefix;
  const char* rel;
  const char* root;
  const char* remote;
};

class SftpRemotePaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(SftpRemotePaths, JoinWithOneSlash) {
  const auto& c = GetParam();
  // No server is contacted here, so building the provider and asking it for paths must work
  // without a connection.
  SftpProvider p(config(c.base, c.prefix), "/nonexistent/known_hosts");
  EXPECT_EQ(p.root(), c.root);
  EXPECT_EQ(p.remotePath(c.rel), c.remote);
  // An empty relative path names the root itself, with no slash added at its end.
  EXPECT_EQ(p.remotePath(""), c.root);
}

// The rows cover empty, relative and untidy input. In the last one, spaces at the ends are trimmed
// and repeated slashes collapse: " //home//u// " gives /home/u, " /Photos//2024/ " adds
// Photos/2024, and "f" ends up at /home/u/Photos/2024/f. With "/" as the root, the join must not
// produce "//a/b".
INSTANTIATE_TEST_SUITE_P(
    Cases, SftpRemotePaths,
    ::testing::Values(PathCase{"", "", "a/b.txt", "/", "/a/b.txt"}, PathCase{"/", "", "a/b", "/", "/a/b"},
                      PathCase{"/", "sync", "a/b", "/sync", "/sync/a/b"},
                      PathCase{"", "sync", "a/b.txt", "/sync", "/sync/a/b.txt"},
                      PathCase{"home/u/", "", "x", "/home/u", "/home/u/x"},
                      PathCase{"home/u/", "Photos", "a/b/c.txt", "/home/u/Photos", "/home/u/Photos/a/b/c.txt"},
                      PathCase{" //home//u// ", " /Photos//2024/ ", "f", "/home/u/Photos/2024",
                               "/home/u/Photos/2024/f"}));

// The server would resolve them and work outside the base path.
TEST(SftpConfig, DotPiecesInTheRemoteFolderRefuseTheProvider) {
  for (const char* prefix : {"../bob", "a/./b", "x/../..", "."})
    EXPECT_THROW(SftpProvider(config("/home/alice", prefix), "/nonexistent/known_hosts"), ArgumentError) << prefix;
  // Dots inside a longer name are harmless, so the check has to compare whole pieces with "." and
  // ".." and not search for dots in the text.
  EXPECT_NO_THROW(SftpProvider(config("/home/alice", "..x/a.."), "/nonexistent/known_hosts"));
}

TEST(SftpConfig, NormalizePath) {
  EXPECT_EQ(SftpConfig::normalizePath(""), "/");
  EXPECT_EQ(SftpConfig::normalizePath("/"), "/");
  EXPECT_EQ(SftpConfig::normalizePath("home/u/"), "/home/u");
  // Dot pieces stay as they are: normalizing only tidies spaces and slashes, so the refusal tested
  // above has to come from a separate check.
  EXPECT_EQ(SftpConfig::normalizePath(" /a/./../b "), "/a/./../b");
}

TEST(SftpProviderConstants, CapabilitiesBatchAndTransientClasses) {
  SftpProvider p(config("/", ""), "/nonexistent/known_hosts");
  EXPECT_EQ(p.capabilities(), (engine::ProviderCapabilities{false, engine::ChecksumKind::none, true}));
  // A null batch is the expected answer whatever the number of workers, so callers have to cope
  // with one.
  for (int workers : {1, 4, 8}) EXPECT_EQ(p.beginBatch(workers), nullptr);

  struct Case {
    std::exception_ptr error;
    bool transient;
  };
  // Failures of the connection or the SSH session count as transient, even a refused login or host
  // key. A status the server sent back does not, nor do StateError and other exceptions. The null
  // entry needs its own check, because rethrowing a null exception_ptr is undefined.
  const Case cases[] = {
      {std::make_exception_ptr(SocketError("Connection refused")), true},
      {std::make_exception_ptr(TimeoutError("timed out")), true},
      {std::make_exception_ptr(SftpAbortError("closed")), true},
      {std::make_exception_ptr(SshError(SshErrorKind::auth, "no")), true},
      {std::make_exception_ptr(SshError(SshErrorKind::hostKey, "no")), true},
      {std::make_exception_ptr(SshError(SshErrorKind::key, "no")), true},
      {std::make_exception_ptr(SshError(SshErrorKind::transport, "no")), true},
      {std::make_exception_ptr(SshError(SshErrorKind::channel, "no")), true},
      {std::make_exception_ptr(SftpStatusError(4, "Failure")), false},
      {std::make_exception_ptr(SftpStatusError(2, "No such file")), false},
      {std::make_exception_ptr(StateError("x")), false},
      {std::make_exception_ptr(std::runtime_error("x")), false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.isTransientError(c.error), c.transient) << errorText(c.error);
}

TEST(SftpErrors, TextForms) {
  // what() puts the error's name in front and the status code behind, while serverMessage()
  // returns the bare text. For SshError the name depends on the kind.
  EXPECT_STREQ(SftpStatusError(3, "Permission denied").what(), "SftpStatusError: Permission denied (code 3)");
  EXPECT_EQ(SftpStatusError(3, "Permission denied").serverMessage(), "Permission denied");
  EXPECT_STREQ(SftpAbortError("gone").what(), "SftpAbortError: gone");
  EXPECT_STREQ(SshError(SshErrorKind::auth, "x").what(), "SSHAuthFailError: x");
  EXPECT_STREQ(SshError(SshErrorKind::hostKey, "x").what(), "SSHHostkeyError: x");
}

// An SFTP packet starts with a four-byte length and a type byte; substr(5) drops both, so the body
// begins at the flags. The flag for user and group ids is not set, so the permissions follow the
// size directly. 111 is the access time, which comes before the modification time.
TEST(SftpWire, AttributesAndTruncation) {
  // flags: size | permissions | times, then an extended pair.
  const std::string body = sftp::PacketWriter(0, false)
                               .u32(0x01 | 0x04 | 0x08 | 0x80000000u)
                               .u64(10)
                               .u32(0100644)
                               .u32(111)
                               .u32(1700000000)
                               .u32(1)
                               .str("k")
                               .str("v")
                               .finish()
                               .substr(5);
  sftp::PacketReader in(body);
  const auto a = in.attrs();
  EXPECT_EQ(a.size, 10u);
  EXPECT_EQ(a.permissions, 0100644u);
  EXPECT_EQ(a.mtime, 1700000000u);
  EXPECT_TRUE(a.isRegularFile());
  EXPECT_FALSE(a.isDirectory());
  // Reaching the end shows that the extended pair was consumed too; left unread, it would be taken
  // for the start of whatever follows the attributes.
  EXPECT_TRUE(in.atEnd());

  // Seven bytes hold the four of the flags and three of the eight-byte size, so the reader must
  // throw in the middle of a field.
  sftp::PacketReader cut(std::string_view(body).substr(0, 7));
  EXPECT_THROW(cut.attrs(), FormatError);
}

TEST(SftpEntries, SizesBeyondTheSignedRangeAreReadAsAbsent) {
  struct Case {
    std::optional<uint64_t> size;
    std::optional<uint32_t> mtime;
    int64_t wantSize;
    std::optional<int64_t> wantMs;
    std::string wantRef;
  };
  // The largest int64_t. One more no longer fits, so the size becomes 0, in the ref as well: kMax
  // + 1 with mtime 1 gives "0:1".
  constexpr uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;
  const Case cases[] = {
      {10, 1700000000, 10, 1700000000000, "10:1700000000"},
      {std::nullopt, std::nullopt, 0, std::nullopt, "0:0"},
      {kMax, 1, static_cast<int64_t>(kMax), 1000, std::to_string(kMax) + ":1"},
      {kMax + 1, 1, 0, 1000, "0:1"},
      {~uint64_t{0}, 4294967295u, 0, 4294967295000, "0:4294967295"},
  };
  for (const auto& c : cases) {
    sftp::Attributes a;
    a.size = c.size;
    a.mtime = c.mtime;
    a.permissions = 0100644;
    const auto e = remoteEntryOf("f.txt", a);
    EXPECT_EQ(e.size, c.wantSize) << c.wantRef;
    // Seconds become milliseconds in 64 bits: 4294967295 gives 4294967295000, which would overflow
    // 32. An absent time stays absent here but shows as 0 in the ref.
    EXPECT_EQ(e.modifiedMs, c.wantMs) << c.wantRef;
    EXPECT_EQ(e.ref, c.wantRef);
    EXPECT_EQ(e.hash, std::nullopt);
  }
}

class KnownHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run side by side out of each other's
    // folder. SetUp only clears the path; creating it is left to the test or to add().
    dir_ = std::filesystem::temp_directory_path() / ("tw-known-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(KnownHostsTest, RecordsAndChecksPerHostAndPort) {
  KnownHostsFile f(dir_ / "sub" / "known_hosts");
  const auto h = knownHostName("127.0.0.1", 2222);
  EXPECT_EQ(h, "[127.0.0.1]:2222");
  // Neither the file nor its folder exists yet: check() must answer unknown instead of failing,
  // and add() then has to create both.
  EXPECT_EQ(f.check(h, "ssh-ed25519", "AAAA1"), HostKeyVerdict::unknown);
  f.add(h, "ssh-ed25519", "AAAA1");
  // Exactly read and write for the owner, whatever the umask would have allowed.
  EXPECT_EQ(std::filesystem::status(f.path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(f.check(h, "ssh-ed25519", "AAAA1"), HostKeyVerdict::known);
  EXPECT_EQ(f.check(h, "ssh-ed25519", "AAAA2"), HostKeyVerdict::mismatch);
  // Another key type for a recorded host is a mismatch too, not unknown; otherwise a changed key
  // could pass as a first contact.
  EXPECT_EQ(f.check(h, "ssh-rsa", "AAAA1"), HostKeyVerdict::mismatch);
  // The port is part of the name, so neither another port nor the bare host finds the entry.
  EXPECT_EQ(f.check(knownHostName("127.0.0.1", 2223), "ssh-ed25519", "AAAA1"), HostKeyVerdict::unknown);
  EXPECT_EQ(f.check("127.0.0.1", "ssh-ed25519", "AAAA1"), HostKeyVerdict::unknown);
}

TEST_F(KnownHostsTest, ReadsOpenSshLines) {
  std::filesystem::create_directories(dir_);
  const auto file = dir_ / "known_hosts";
  {
    // The inner scope closes the stream, so the text is on disk before KnownHostsFile reads it.
    std::ofstream out(file);
    out << "# comment\n\n"
        << "other,[h]:22 ssh-ed25519 KEYA comment text\n"
        << "|1|salt|hash ssh-ed25519 KEYB\n"
        << "@revoked [r]:1 ssh-ed25519 BAD\n"
        << "[r]:1 ssh-ed25519 BAD\n"
        << "[n]:5 ssh-ed25519 KEYC";  // no final line feed
  }
  KnownHostsFile f(file);
  EXPECT_EQ(f.check("[h]:22", "ssh-ed25519", "KEYA"), HostKeyVerdict::known);
  EXPECT_EQ(f.check("other", "ssh-ed25519", "KEYA"), HostKeyVerdict::known);
  // The @revoked line wins over the plain line with the same host and key after it.
  EXPECT_EQ(f.check("[r]:1", "ssh-ed25519", "BAD"), HostKeyVerdict::mismatch);
  // The file ends without a line feed, so add() must start a new line first. Otherwise the new
  // entry would run on from KEYC and neither of the next two checks would find its key.
  f.add("[m]:7", "ssh-ed25519", "KEYD");
  EXPECT_EQ(f.check("[n]:5", "ssh-ed25519", "KEYC"), HostKeyVerdict::known);
  EXPECT_EQ(f.check("[m]:7", "ssh-ed25519", "KEYD"), HostKeyVerdict::known);
}

}  // namespace
}  // namespace tw::providers
