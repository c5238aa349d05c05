// Credentials read and written through the real Secret Service from the
// event loop: run_with_keyring.sh starts gnome-keyring-daemon in a private
// D-Bus session and sets TW_SECRET_SERVICE. A zero-interval timer counts
// the loop's turns; every call must return at once and let it fire while
// the store answers.

#include <gtest/gtest.h>
#include <QTimer>
#include <cstdlib>

#include "app/data/secrets/async_secrets_store.h"
#include "app/data/secrets/keychain_secret_backend.h"
#include "app/state/tests/support/state_fixture.h"

namespace tw::app {
namespace {

using testing::runTask;

class KeyringAsync : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("TW_SECRET_SERVICE")) {
      if (std::getenv("TW_TEST_SERVERS")) FAIL() << "no Secret Service although TW_TEST_SERVERS is set";
      GTEST_SKIP() << "no Secret Service; run through run_with_keyring.sh";
    }
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(0);
  }

  // Runs `task` and checks that the call returned before the store had
  // answered and that the loop kept turning meanwhile (a nested loop inside
  // the call would turn it too, but would not return first).
  template <class T>
  T whileTicking(QCoro::Task<T> task, const char* what) {
    EXPECT_FALSE(task.isReady()) << what;
    int before = ticks;
    if constexpr (std::is_void_v<T>) {
      runTask(std::move(task));
      EXPECT_GT(ticks, before) << what;
    } else {
      auto value = runTask(std::move(task));
      EXPECT_GT(ticks, before) << what;
      return value;
    }
  }

  data::AsyncSecretsStore store{
      std::shared_ptr<data::AsyncSecretBackend>(data::makeKeychainAsyncSecretBackend("tarnwicker-test-async"))};
  QTimer ticker;
  int ticks = 0;
};

TEST_F(KeyringAsync, WritesReadsAndDeletesWithoutBlockingTheLoop) {
  whileTicking(store.saveSecret("acc-1", {{"password", "pä ss"}, {"token", ""}}), "save");
  whileTicking(store.saveSecret("acc-2", {{"accessKey", "AK"}, {"secretKey", "SK"}}), "save second");

  auto first = whileTicking(store.readSecret("acc-1"), "read");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (data::StringMap{{"password", "pä ss"}}));

  // Two reads in flight at once each get their own entry.
  auto both = [this]() -> QCoro::Task<std::pair<std::optional<data::StringMap>, std::optional<data::StringMap>>> {
    auto a = store.readSecret("acc-1");
    auto b = store.readSecret("acc-2");
    auto ra = co_await std::move(a);
    auto rb = co_await std::move(b);
    co_return std::pair{ra, rb};
  };
  auto [a, b] = whileTicking(both(), "two reads");
  EXPECT_EQ(a->at("password"), "pä ss");
  EXPECT_EQ(*b, (data::StringMap{{"accessKey", "AK"}, {"secretKey", "SK"}}));

  whileTicking(store.deleteSecret("acc-1"), "delete");
  whileTicking(store.deleteSecret("acc-1"), "delete again");  // no entry: not an error
  EXPECT_EQ(whileTicking(store.readSecret("acc-1"), "read deleted"), std::nullopt);
  whileTicking(store.deleteSecret("acc-2"), "delete second");
}

}  // namespace
}  // namespace tw::app
