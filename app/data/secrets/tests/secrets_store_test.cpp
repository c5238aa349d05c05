// SecretsStore over the in-memory backend; the platform backend runs the
// same contract against a real Secret Service in keychain_test.cpp.

#include "app/data/secrets/secrets_store.h"

#include <gtest/gtest.h>

namespace tw::data {
namespace {

class SecretsStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<SecretBackend> backend = makeMemorySecretBackend();
  SecretsStore store{backend};
};

TEST_F(SecretsStoreTest, NoEntryGivesNone) { EXPECT_EQ(store.readSecret("a1"), std::nullopt); }

TEST_F(SecretsStoreTest, OnlyEmptyValuesStoreAnEmptyObject) {
  store.saveSecret("a1", {{"password", ""}});
  EXPECT_EQ(backend->read("account.a1"), "{}");
  EXPECT_EQ(store.readSecret("a1"), StringMap{});
  store.saveSecret("a2", {});
  EXPECT_EQ(store.readSecret("a2"), StringMap{});
}

TEST_F(SecretsStoreTest, EmptyValuesAreLeftOutAndOrderKept) {
  store.saveSecret("a1", {{"password", ""}, {"privateKeyPassphrase", "pp"}, {"privateKey", "KEY"}});
  EXPECT_EQ(backend->read("account.a1"), R"({"privateKeyPassphrase":"pp","privateKey":"KEY"})");
  auto read = store.readSecret("a1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->begin()->first, "privateKeyPassphrase");
}

TEST_F(SecretsStoreTest, SavingReplacesWhole) {
  store.saveSecret("a1", {{"accessKey", "AK"}, {"secretKey", "SK"}});
  store.saveSecret("a1", {{"secretKey", "SK2"}});
  EXPECT_EQ(store.readSecret("a1"), (StringMap{{"secretKey", "SK2"}}));
}

TEST_F(SecretsStoreTest, NonStringMembersAreLeftOut) {
  backend->write("account.a1", R"({"password":"pw","port":22,"flag":true,"n":null,"l":[1],"o":{}})");
  EXPECT_EQ(store.readSecret("a1"), (StringMap{{"password", "pw"}}));
}

TEST_F(SecretsStoreTest, MalformedEntriesFailAndStay) {
  backend->write("account.bad", "not json");
  EXPECT_THROW(store.readSecret("bad"), FormatError);
  backend->write("account.list", "[\"pw\"]");
  EXPECT_THROW(store.readSecret("list"), TypeError);
  EXPECT_EQ(backend->read("account.bad"), "not json");
  EXPECT_EQ(backend->read("account.list"), "[\"pw\"]");
}

// A damaged entry's error reaches the run's failure text, the screen and a
// notification, so it must not carry any part of what was stored.
TEST_F(SecretsStoreTest, DamagedEntriesNameTheEntryButQuoteNothing) {
  const std::string secret = "hunter2-s3cr3t";
  const std::string damaged[] = {
      secret,
      "{\"password\":\"" + secret + "\"",
      "{\"password\":\"" + secret + "\",}",
      "{\"password\":\"" + secret + "\" " + secret + "}",
      "[\"" + secret + "\"]",
      "\"" + secret + "\"",
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    backend->write("account.acc-7", text);
    try {
      store.readSecret("acc-7");
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("acc-7"), std::string::npos) << message;
      for (const std::string& part : {secret.substr(0, 6), std::string("s3cr3t"), std::string("password")})
        EXPECT_EQ(message.find(part), std::string::npos) << message;
    }
    EXPECT_EQ(backend->read("account.acc-7"), text);
  }
}

TEST_F(SecretsStoreTest, DeleteRemovesAndToleratesMissing) {
  store.saveSecret("a1", {{"token", "t"}});
  store.deleteSecret("a1");
  EXPECT_EQ(store.readSecret("a1"), std::nullopt);
  EXPECT_NO_THROW(store.deleteSecret("a1"));
  EXPECT_NO_THROW(store.deleteSecret("never"));
}

TEST_F(SecretsStoreTest, KeysCarryTheWholeAccountId) {
  EXPECT_EQ(SecretsStore::key("a.b:c"), "account.a.b:c");
  store.saveSecret("a", {{"password", "1"}});
  store.saveSecret("a.b", {{"password", "2"}});
  store.saveSecret("ab", {{"password", "3"}});
  EXPECT_EQ(store.readSecret("a")->at("password"), "1");
  EXPECT_EQ(store.readSecret("a.b")->at("password"), "2");
  EXPECT_EQ(store.readSecret("ab")->at("password"), "3");
}

}  // namespace
}  // namespace tw::data
