// Digests fed in pieces must give the one-shot answer for every length and
// however the bytes are split between updates, since the index compares
// these hashes with the ones stored before.
#include "core/digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace tw {
namespace {

std::string libcryptoMd5Hex(std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_md5(), nullptr);
  return toHex(std::string_view(reinterpret_cast<char*>(out), len));
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

TEST(Md5, KnownAnswers) {
  struct Case {
    std::string input;
    const char* hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20) + " (" + std::to_string(c.input.size()) + " bytes)");
    EXPECT_EQ(md5Hex(c.input), c.hex);
  }
}

TEST(Md5, PiecesGiveTheOneShotAnswerForEveryLengthAndSplit) {
  // Every length around the block (64) and padding (56) edges, then larger
  // ones, each fed whole, byte by byte and in random pieces.
  std::mt19937 gen(7);
  for (std::size_t size = 0; size < 300; ++size) {
    const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
    const std::string expected = libcryptoMd5Hex(bytes);
    ASSERT_EQ(md5Hex(bytes), expected) << size << " bytes whole";
    Digest single(Digest::Kind::md5);
    for (char c : bytes) single.update(&c, 1);
    ASSERT_EQ(single.finishHex(), expected) << size << " bytes one by one";
  }
  for (std::size_t size : {4095u, 4096u, 65537u, 262144u, 1000003u, (3u << 20) + 17u}) {
    const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
    const std::string expected = libcryptoMd5Hex(bytes);
    EXPECT_EQ(md5Hex(bytes), expected) << size << " bytes whole";
    Digest pieces(Digest::Kind::md5);
    for (std::size_t at = 0; at < size;) {
      const std::size_t n = std::min<std::size_t>(size - at, gen() % 200000);
      pieces.update(bytes.data() + at, n);  // also empty pieces
      at += n;
    }
    EXPECT_EQ(pieces.finishHex(), expected) << size << " bytes in random pieces";
  }
}

TEST(Digest, Sha256KnownAnswerWholeAndSplit) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Digest split(Digest::Kind::sha256);
  split.update("a");
  split.update("bc");
  EXPECT_EQ(split.finishHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A worker that used a digest may still be ending while the process exits;
// libcrypto's clean-up at exit raced its thread-local destructor and crashed
// about one such exit in ten. Each child exits as its workers end.
TEST(Digest, ThreadsEndingAsTheProcessExitsDoNotCrashIt) {
  md5Hex("set up before the children");
  int crashed = 0;
  for (int child = 0; child < 300; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 8; ++i) std::thread([] { md5Hex("worker"); }).detach();
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++crashed;
  }
  EXPECT_EQ(crashed, 0) << "of 300 exits";
}

}  // namespace
}  // namespace tw
