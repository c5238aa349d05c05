// The English catalogue's plain texts.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app/l10n/app_localizations.h"

namespace tw::l10n {
namespace {

TEST(EnglishCatalogue, MadeWithItsCode) {
  const AppLocalizationsEn en;
  EXPECT_EQ(en.localeCode(), "en");
  EXPECT_EQ(catalogueEn().languageCode, "en");
  // Adding or removing a key makes this fail until the total is changed by hand, so the number of
  // keys cannot shift unnoticed.
  EXPECT_EQ(kTextKeyCount + kMessageKeyCount, 422u);
}

// Each getter answers its own key's text.
TEST(EnglishCatalogue, GettersAnswerTheirKeys) {
  const AppLocalizationsEn en;
  using Getter = std::string_view (AppLocalizations::*)() const;
  // The key list expands to one pair per key, so a new key is covered without an edit here. A key
  // without a getter of exactly the same name does not compile.
  const std::pair<TextKey, Getter> getters[] = {
#define TW_L10N_GETTER(key) {TextKey::key, &AppLocalizations::key},
      TW_L10N_TEXT_KEYS(TW_L10N_GETTER)
#undef TW_L10N_GETTER
  };
  for (const auto& [key, getter] : getters) {
    // Catches a getter that answers another key's text.
    EXPECT_EQ((en.*getter)(), en.text(key)) << keyName(key);
    // Without this, a getter and a lookup that both gave an empty text would agree and pass.
    EXPECT_FALSE(en.text(key).empty()) << keyName(key);
  }
}

// A key with the text it must give, character for character.
struct TextCase {
  TextKey key;
  std::string_view expected;
};

// Texts whose exact characters other code relies on: the sync error texts
// that pass through unchanged, the sentence pieces with their blanks, the
// three-dot progress labels and the example addresses.
const TextCase kExactTexts[] = {
    {TextKey::folderUnreachableError, "Folder unreachable"},
    {TextKey::remoteUnreachableError, "Remote unreachable"},
    {TextKey::accountCredentialsMissing, "Account not found or credentials missing"},
    {TextKey::githubProviderUnavailableError, "The GitHub provider is not connected yet"},
    {TextKey::unknownError, "Unknown error"},
    {TextKey::filterIncludeTail, " will sync, in either direction."},
    {TextKey::filterExcludeTail, " will not sync, in either direction."},
    {TextKey::thisPattern, "this pattern"},
    {TextKey::applyingAction, "Applying..."},
    {TextKey::openingSetupAction, "Opening setup..."},
    {TextKey::whatsNewAction, "What's new"},
    {TextKey::recentRunsHeading, "RECENT RUNS"},
    {TextKey::helperEndpoint, "Host only, for example s3.amazonaws.com"},
    {TextKey::helperWebdavUrl, "For Nextcloud: https://cloud.example.com/remote.php/dav/files/you"},
    {TextKey::serverUrlSchemeMessage, "Server URL must start with http:// or https://"},
    {TextKey::globHelp, "Glob, for example *.tmp, cache, or build/**"},
    {TextKey::remoteFolderExample, "photos/2026"},
    {TextKey::laterAction, "Later"},
    {TextKey::keyringLockedError, "The keyring is locked. Unlock it to sync."},
    {TextKey::waitingForKeyringStatus, "Waiting for the keyring"},
    {TextKey::keyringStoppedError, "The keyring stopped answering. Sync again once it is running."},
    {TextKey::runNotStoredError,
     "This run's results could not be saved: the database is full, read-only or in use. Free space or close the "
     "other program; the next sync saves them."},
};

// Blanks count too: " will sync, in either direction." must keep its leading blank, because it is
// joined to the words before it.
TEST(EnglishCatalogue, ExactTexts) {
  const AppLocalizationsEn en;
  for (const auto& c : kExactTexts) EXPECT_EQ(en.text(c.key), c.expected) << keyName(c.key);
}

}  // namespace
}  // namespace tw::l10n
