// The download writer: every byte taken reaches the file once, in order,
// and the MD5 is of exactly those bytes, however the pieces fall.
#include "engine/src/apply/download_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "core/digest.h"
#include "core/errors.h"
#include "engine/tests/temp_dir.h"

namespace tw::engine {
namespace {

using testing::TempDir;

std::string bytesOf(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

std::string contentOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DownloadWriter, WritesEveryByteInOrderAndHashesThem) {
  struct Case {
    std::size_t size;
    std::size_t chunk;  // the pieces the download arrives in
    std::size_t pieceSize;
  };
  for (const Case& c : {Case{0, 1, 16}, Case{1, 1, 16}, Case{15, 4, 16}, Case{16, 16, 16}, Case{17, 5, 16},
                        Case{100, 33, 16}, Case{4096, 4096, 16}, Case{(3 << 20) + 5, 7777, DownloadWriter::kPieceSize},
                        Case{2 << 20, 1 << 20, DownloadWriter::kPieceSize},
                        // Many pieces hashed slower than they are written: the
                        // receiving side keeps running out of pieces and waits.
                        Case{(16 << 20) + 3, 65536, 65536}}) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.chunk) + "-byte chunks");
    TempDir dir;
    const auto file = dir.path() / "f";
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string content = bytesOf(c.size, static_cast<unsigned>(c.size));
    std::string md5;
    {
      DownloadWriter writer(fd, "f", c.pieceSize);
      for (std::size_t at = 0; at < content.size(); at += c.chunk)
        writer.append(std::string_view(content).substr(at, c.chunk));
      EXPECT_EQ(writer.bytes(), static_cast<int64_t>(c.size));
      md5 = writer.finish();
    }
    ::close(fd);
    EXPECT_EQ(md5, md5Hex(content));
    EXPECT_EQ(contentOf(file), content);
  }
}

TEST(DownloadWriter, AWriteThatFailsIsReported) {
  // A descriptor open for reading only: every write fails.
  for (std::size_t size : {std::size_t{10}, std::size_t{200}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const auto file = dir.path() / "f";
    std::ofstream(file) << "x";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string content = bytesOf(size, 1);
    bool thrown = false;
    try {
      DownloadWriter writer(fd, "f", 16);
      for (std::size_t at = 0; at < content.size(); at += 8) writer.append(std::string_view(content).substr(at, 8));
      writer.finish();
    } catch (const FileSystemError& e) {
      thrown = true;
      EXPECT_NE(std::string(e.what()).find("Cannot write file"), std::string::npos) << e.what();
    }
    ::close(fd);
    EXPECT_TRUE(thrown);
  }
}

}  // namespace
}  // namespace tw::engine
