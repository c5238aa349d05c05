/*
 * Canned WebDAV answers go out over HTTP to a real WebDavProvider, and what it sent is kept for
 * checking. A test fills Script with answer sequences keyed by method and path, takes a provider
 * from the fixture, calls it, and reads the recorded requests back. The handler looks at Script's
 * table anew for each request, so entries may be replaced between calls to the same provider.
 * Paths in the tests build on kRoot, which matches the defaults of provider().
 */
#pragma once
// The WebDAV provider against a scripted server: the status answers, header
// forms and faults that real servers cannot be made to show on demand. The
// fixture, the answer table and the answer builders the test files share.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "core/errors.h"
#include "providers/http/tests/support/scripted_http_server.h"
#include "providers/webdav/webdav_provider.h"

namespace tw::providers::testing_webdav {

using tw::testing::RecordedRequest;
using tw::testing::ScriptedHttpServer;
using tw::testing::ScriptedResponse;

// Sun, 06 Nov 1994 08:49:37 GMT in milliseconds since the Unix epoch.
inline constexpr int64_t kSunday1994 = 784111777000;

// An unset optional leaves its element out, while an empty string writes an empty element.
struct Prop {
  std::string href;
  bool collection = false;
  std::optional<std::string> length{};
  std::optional<std::string> modified{};
  std::optional<std::string> etag{};
};

// Nothing is XML-escaped, so a test can put character references or raw bytes into an href. The
// declaration names UTF-8 whatever the bytes are.
inline std::string multistatus(const std::vector<Prop>& props) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
  for (const auto& p : props) {
    xml += "<D:response><D:href>" + p.href + "</D:href><D:propstat><D:prop>";
    xml += p.collection ? "<D:resourcetype><D:collection/></D:resourcetype>" : "<D:resourcetype/>";
    if (p.length) xml += "<D:getcontentlength>" + *p.length + "</D:getcontentlength>";
    if (p.modified) xml += "<D:getlastmodified>" + *p.modified + "</D:getlastmodified>";
    if (p.etag) xml += "<D:getetag>" + *p.etag + "</D:getetag>";
    xml += "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
  }
  return xml + "</D:multistatus>";
}

inline ScriptedResponse status(int code) { return ScriptedResponse{code, "", {}, "", {}}; }
inline ScriptedResponse dav(const std::vector<Prop>& props, std::string contentType = "application/xml; charset=\"utf-8\"") {
  return ScriptedResponse{207, "", {{"Content-Type", contentType}}, multistatus(props), {}};
}

// Answers "METHOD path" from a table; each entry is a sequence whose last
// answer repeats. Unknown requests get 599 so that a test notices them.
class Script {
 public:
  // Replacing an entry also restarts its sequence at the first answer. The list must not be empty,
  // since the handler indexes it without asking.
  void on(const std::string& method, const std::string& path, std::vector<ScriptedResponse> answers) {
    table_[method + " " + path] = {std::move(answers), 0};
  }
  // Answers every temporary upload name beside `target` (its folder, a name
  // ending in ".tarnwicker-tmp") as one entry.
  void onTemporaryOf(const std::string& method, const std::string& target, std::vector<ScriptedResponse> answers) {
    const std::string folder = target.substr(0, target.rfind('/') + 1);
    // All temporary names of one folder share one key and so one sequence: a second target in the
    // same folder, with the same method, replaces the first.
    temporaries_[method + " " + folder] = method + " " + folder + "<temporary>";
    table_[method + " " + folder + "<temporary>"] = {std::move(answers), 0};
  }
  ScriptedHttpServer::Handler handler() {
    // Captures this, so the Script must outlive the server that holds the handler.
    return [this](const RecordedRequest& r) {
      std::string key = r.method + " " + r.path();
      if (key.ends_with(".tarnwicker-tmp")) {
        auto t = temporaries_.find(key.substr(0, key.rfind('/') + 1));
        if (t != temporaries_.end()) key = t->second;
      }
      auto it = table_.find(key);
      if (it == table_.end()) return status(599);
      auto& [answers, next] = it->second;
      // With two answers, the first, second and third request read index 0, 1 and 1.
      const auto& answer = answers[std::min(next, answers.size() - 1)];
      ++next;
      return answer;
    };
  }

 private:
  std::map<std::string, std::pair<std::vector<ScriptedResponse>, std::size_t>> table_;
  std::map<std::string, std::string> temporaries_;
};

class WebDavScripted : public ::testing::Test {
 protected:
  WebDavScripted() : server_(script_.handler()) {
    // Process id and random number keep test processes that run at once out of each other's
    // folder.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-webdav-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~WebDavScripted() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<WebDavProvider> provider(const std::string& basePath = "/dav/files/u/",
                                           const std::string& prefix = "Photos") {
    return std::make_unique<WebDavProvider>(
        WebDavConfig::make(server_.baseUrl() + basePath, "alice", "pw:é", prefix));
  }

  std::unique_ptr<engine::HashingFileSource> source(const std::string& relPath, const std::string& content) {
    // The local name is a counter, so relPath may hold folders that do not exist here. The
    // temporary stream closes at the end of its statement, before forFile sees the file.
    auto file = dir_ / std::to_string(counter_++);
    std::ofstream(file, std::ios::binary) << content;
    return engine::HashingFileSource::forFile(file, relPath);
  }

  std::vector<RecordedRequest> requests(const std::string& method = "") {
    std::vector<RecordedRequest> out;
    for (auto& r : server_.requests())
      if (method.empty() || r.method == method) out.push_back(r);
    return out;
  }

  static std::vector<engine::RemoteEntry> listAll(WebDavProvider& p) {
    std::vector<engine::RemoteEntry> entries;
    // If list throws, the entries gathered so far are lost; tests that check them pass their own
    // sink.
    p.list([&](engine::RemoteEntry e) { entries.push_back(std::move(e)); }, {});
    return entries;
  }

  template <class F>
  static std::string errorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no error>";
  }

  // Declared before server_, whose initialiser takes its handler: it is built first and destroyed
  // after it.
  Script script_;
  ScriptedHttpServer server_;
  std::filesystem::path dir_;
  int counter_ = 0;
};

// Base path and prefix of provider()'s defaults, without the slash that a collection's URI ends
// in.
inline const std::string kRoot = "/dav/files/u/Photos";

// A listing answer whose body is given whole.
inline ScriptedResponse rawDav(std::string body) {
  return ScriptedResponse{207, "", {{"Content-Type", "application/xml; charset=utf-8"}}, std::move(body), {}};
}
inline ScriptedResponse etagged(const std::string& etag) {
  return ScriptedResponse{201, "", {{"ETag", etag}}, "", {}};
}

}  // namespace tw::providers::testing_webdav
