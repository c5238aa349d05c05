#include "app/services/credential_sweep/credential_sweep.h"

#include <gtest/gtest.h>

namespace tw::app {
namespace {

TEST(OrphanCredentialIds, OnlyAccountEntriesWithoutTheirAccount) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::set<std::string> accounts;
    std::vector<std::string> orphans;
  };
  const Case cases[] = {
      {"an account's own entry stays", {"account.a1"}, {"a1"}, {}},
      {"an entry of a removed account goes", {"account.a1", "account.gone"}, {"a1"}, {"gone"}},
      {"the update check's time is ours and stays", {"commercial.update-check-at"}, {}, {}},
      {"anything not named account.<id> stays", {"account.", "accounts.x", "Account.x", "x.account.y"}, {}, {}},
      {"an id is matched whole", {"account.a1-old", "account.a"}, {"a1"}, {"a1-old", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(orphanCredentialIds(c.keys, c.accounts), c.orphans) << c.name;
}

}  // namespace
}  // namespace tw::app
