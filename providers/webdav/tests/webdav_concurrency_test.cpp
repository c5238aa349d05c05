// Parallel transfers through one WebDAV provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "providers/http/tests/support/scripted_http_server.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers {
namespace {

using tw::testing::RecordedRequest;
using tw::testing::ScriptedHttpServer;
using tw::testing::ScriptedResponse;

// Eight threads share one provider and upload into "n/m", which does not exist at the start, so
// all of them need the same two collections.
TEST(WebDavConcurrency, ParallelUploadsMakeEachNewCollectionOnce) {
  // Answers as Apache does: the first MKCOL of a collection 201, any later
  // one 405; a PUT below a collection not yet made 409.
  std::set<std::string> made;
  ScriptedHttpServer server([&](const RecordedRequest& r) {
    std::string path = r.path();
    if (path.ends_with('/')) path.pop_back();  // a collection's URI
    // For "/dav/n/m/f0" the parent is "/dav/n/m". "/dav" itself is taken as present and never
    // enters the set.
    const std::string parent = path.substr(0, path.rfind('/'));
    if (r.method == "MKCOL") {
      if (parent != "/dav" && !made.contains(parent)) return ScriptedResponse{409, "", {}, "", {}};
      // insert().second is true only for the path's first insertion, which picks 201 over 405.
      return ScriptedResponse{made.insert(path).second ? 201 : 405, "", {}, "", {}};
    }
    if (r.method == "PUT") {
      if (!made.contains(parent)) return ScriptedResponse{409, "", {}, "", {}};
      return ScriptedResponse{201, "", {{"ETag", "\"" + path + "\""}}, "", {}};
    }
    return ScriptedResponse{599, "", {}, "", {}};
  });
  auto dir = std::filesystem::temp_directory_path() / ("tw-webdav-par-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  WebDavProvider provider(WebDavConfig::make(server.baseUrl() + "/dav", "u", "p", ""));
  constexpr int kFiles = 8;
  std::vector<std::unique_ptr<engine::HashingFileSource>> sources;
  for (int i = 0; i < kFiles; ++i) {
    auto file = dir / std::to_string(i);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // source is made from it.
    std::ofstream(file, std::ios::binary) << std::string(5000 + i, 'p');
    sources.push_back(engine::HashingFileSource::forFile(file, "n/m/f" + std::to_string(i)));
  }
  // Each thread writes only its own slot, and the vector keeps its size, so no lock is needed.
  std::vector<std::string> errors(kFiles);
  {
    // The jthreads join when this block ends; errors may be read only after that.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kFiles; ++i)
      threads.emplace_back([&, i] {
        // An exception leaving a thread's function would end the whole process, so it is kept as
        // text.
        try {
          provider.upload(*sources[i], {});
        } catch (const std::exception& e) {
          errors[i] = e.what();
        }
      });
  }
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(errors[i], "") << i;
  int mkcols = 0;
  for (const auto& r : server.requests()) mkcols += r.method == "MKCOL";
  EXPECT_EQ(mkcols, 2);  // "n" and "n/m", once each
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tw::providers
