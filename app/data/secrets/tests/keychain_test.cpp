// The QtKeychain backend against a real Secret Service. run_with_keyring.sh
// starts gnome-keyring-daemon in a private D-Bus session and sets
// TW_SECRET_SERVICE; with --no-service it gives a bus without any store and
// sets TW_SECRET_SERVICE_ABSENT instead.

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <gtest/gtest.h>

#include "app/data/secrets/keychain_secret_backend.h"
#include "app/data/secrets/secrets_store.h"
#include "engine/tests/support/test_env.h"

namespace tw::data {
namespace {

constexpr const char* kService = "tarnwicker-test";

using engine::testing::env;
using engine::testing::withoutSecretService;

// What the Secret Service itself holds for a key, asked through libsecret's
// command-line tool with QtKeychain's attributes.
std::optional<std::string> lookupOutsideQt(const std::string& key) {
  std::string cmd = "secret-tool lookup server '" + std::string(kService) + "' user '" + key + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

std::string fourKiBKey() {
  std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t seed = 7;
  while (key.size() < 4096 - 40) {
    for (int i = 0; i < 70; ++i) {
      seed = seed * 1664525 + 1013904223;
      key += alphabet[(seed >> 24) % 64];
    }
    key += '\n';
  }
  return key + "-----END OPENSSH PRIVATE KEY-----\n";
}

TEST(KeychainBackend, SavesReadsReplacesAndDeletes) {
  if (withoutSecretService()) return;
  auto backend = std::shared_ptr<SecretBackend>(makeKeychainSecretBackend(kService));
  SecretsStore store(backend);

  EXPECT_EQ(store.readSecret("acc-1"), std::nullopt);
  auto privateKey = fourKiBKey();
  ASSERT_GE(privateKey.size(), 4096u);
  store.saveSecret("acc-1", {{"password", ""}, {"privateKey", privateKey}, {"privateKeyPassphrase", "pässword"}});
  auto read = store.readSecret("acc-1");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (StringMap{{"privateKey", privateKey}, {"privateKeyPassphrase", "pässword"}}));

  // The entry lives in the Secret Service, not in a fallback file.
  auto outside = lookupOutsideQt("account.acc-1");
  ASSERT_TRUE(outside) << "entry not found in the Secret Service";
  EXPECT_NE(outside->find("privateKeyPassphrase"), std::string::npos);

  store.saveSecret("acc-1", {{"password", "new"}});
  EXPECT_EQ(store.readSecret("acc-1"), (StringMap{{"password", "new"}}));
  store.saveSecret("acc-2", {});
  EXPECT_EQ(store.readSecret("acc-2"), StringMap{});
  EXPECT_EQ(store.readSecret("acc-1"), (StringMap{{"password", "new"}}));

  store.deleteSecret("acc-1");
  EXPECT_EQ(store.readSecret("acc-1"), std::nullopt);
  EXPECT_FALSE(lookupOutsideQt("account.acc-1"));
  EXPECT_NO_THROW(store.deleteSecret("acc-1"));
  EXPECT_NO_THROW(store.deleteSecret("never-saved"));
  EXPECT_EQ(store.readSecret("acc-2"), StringMap{});

  // The raw entry beside the accounts'.
  backend->write("commercial.update-check-at", "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(backend->read("commercial.update-check-at"), "2024-05-01T10:00:00.000Z");
}

TEST(KeychainBackend, WorksFromAWorkerThread) {
  if (withoutSecretService()) return;
  auto backend = std::shared_ptr<SecretBackend>(makeKeychainSecretBackend(kService));
  SecretsStore store(backend);
  std::optional<StringMap> read;
  std::string error;
  // The worker's calls are served by this thread's event loop.
  QEventLoop loop;
  std::thread worker([&] {
    try {
      store.saveSecret("acc-thread", {{"token", "t"}});
      read = store.readSecret("acc-thread");
      store.deleteSecret("acc-thread");
    } catch (const std::exception& e) {
      error = e.what();
    }
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(read, (StringMap{{"token", "t"}}));
  EXPECT_EQ(store.readSecret("acc-thread"), std::nullopt);
}

TEST(KeychainBackend, NoStoreIsAnErrorNotAFallback) {
  if (!env("TW_SECRET_SERVICE_ABSENT")) GTEST_SKIP() << "only on a bus without a Secret Service";
  auto backend = makeKeychainSecretBackend(kService);
  EXPECT_THROW(backend->write("account.x", "{\"password\":\"pw\"}"), KeychainError);
  EXPECT_THROW(backend->read("account.x"), KeychainError);
  // Nothing was written anywhere in the (temporary) home folder.
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
}

}  // namespace
}  // namespace tw::data

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
