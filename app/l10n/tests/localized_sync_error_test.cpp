/*
 * Checks how the raw text of a failed sync becomes a sentence in the user's language.
 * localizedSyncError takes known wrappers off the front, compares what is left with the known
 * errors, and hands the remainder back when none fits. The inputs come from a handwritten table
 * and from the error types themselves, and they run through one fixture that takes the language as
 * its parameter. Those tests mostly read the expected sentence from the same catalogue, so they
 * prove which message was chosen; the last test pins the actual words.
 */
#include "app/l10n/localized_sync_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "app/data/pairing_folders.h"
#include "app/data/secrets/secret_backend.h"
#include "core/errors.h"

namespace tw::l10n {
namespace {

// What a text should turn into: one of the catalogue's error texts, or the
// given text itself.
enum class Want { folder, remote, account, github, unknown, keyring, keyringGone, text };

// Rows that expect a catalogue sentence leave text out. Rows with Want::text give what remains
// once the wrappers are gone, which can be shorter than the input or empty.
struct Case {
  std::string input;
  Want want;
  std::string text = {};  // for Want::text
};

// Reads the wanted sentence from the catalogue under test, so one table serves each language. A
// new kind of error needs an enumerator and a case here.
std::string expected(const AppLocalizations& l10n, const Case& c) {
  switch (c.want) {
    case Want::folder: return std::string(l10n.folderUnreachableError());
    case Want::remote: return std::string(l10n.remoteUnreachableError());
    case Want::account: return std::string(l10n.accountCredentialsMissing());
    case Want::github: return std::string(l10n.githubProviderUnavailableError());
    case Want::unknown: return std::string(l10n.unknownError());
    case Want::keyring: return std::string(l10n.keyringLockedError());
    case Want::keyringGone: return std::string(l10n.keyringStoppedError());
    case Want::text: return c.text;
  }
  // The cases above cover each enumerator, so this is reached only by a value outside the enum; it
  // gives the function a result on that path too.
  return {};
}

// Wrappers are removed one after another, in any order and repeatedly: "Sync isolate error: Bad
// state: Exception: Bad state: Quota exceeded" ends as "Quota exceeded". They count only at the
// very front, so "Upload failed: Bad state: x" stays whole. Some errors are found by a part of the
// text, such as "No such file", while others must match completely: "Unknown error: disk full" and
// the account text with a final full stop are both kept. Case matters throughout, as "connection
// refused" shows.
const Case kCases[] = {
    {"Bad state: Sync isolate error: Exception: Connection refused", Want::remote},
    {"Bad state: PathNotFoundException: Cannot open file", Want::folder},
    {"No such file or directory", Want::folder},
    {"Folder unreachable", Want::folder},
    {"Exception: Folder unreachable", Want::folder},
    {"SocketException: Failed host lookup: 'nas.local'", Want::remote},
    {"Connection reset by peer", Want::remote},
    // Both a folder and a network part: the folder rules come first.
    {"Connection lost: No such file", Want::folder},
    {"connection refused", Want::text, "connection refused"},
    {"Account not found or credentials missing", Want::account},
    {"Bad state: Account not found or credentials missing", Want::account},
    // A locked keyring is not a missing account.
    {"Bad state: The keyring is locked or refused access", Want::keyring},
    {"The keyring is locked or refused access", Want::keyring},
    {"Bad state: The keyring stopped answering", Want::keyringGone},
    {"The GitHub provider is not connected yet", Want::github},
    {"Unsupported operation: The GitHub provider is not connected yet", Want::github},
    {"Unsupported operation: symbolic links", Want::text, "Unsupported operation: symbolic links"},
    {"Exception: Unknown error", Want::unknown},
    {"Unknown error", Want::unknown},
    {"Unknown error: disk full", Want::text, "Unknown error: disk full"},
    {"Account not found or credentials missing.", Want::text, "Account not found or credentials missing."},
    {"Bad state: ", Want::text, ""},
    {"", Want::text, ""},
    {"Quota exceeded", Want::text, "Quota exceeded"},
    {"Exception: Quota exceeded", Want::text, "Quota exceeded"},
    {"Sync isolate error: Bad state: Exception: Bad state: Quota exceeded", Want::text, "Quota exceeded"},
    {"Upload failed: Bad state: x", Want::text, "Upload failed: Bad state: x"},
    // Prefixes are exact: no trailing blank, other case.
    {"Bad state:x", Want::text, "Bad state:x"},
    {"bad state: Quota exceeded", Want::text, "bad state: Quota exceeded"},
    {"HTTP 507 Insufficient Storage", Want::text, "HTTP 507 Insufficient Storage"},
};

// The parameter is the language code of the catalogue that a test looks up.
class LocalizedSyncErrorTest : public ::testing::TestWithParam<const char*> {};

// Running the same inputs in several languages shows that recognition depends on the incoming text
// and not on the catalogue. Unrecognised text comes back untranslated in each of them.
TEST_P(LocalizedSyncErrorTest, RecognisesTheKnownTextsAndKeepsTheRest) {
  const AppLocalizations l10n = lookupAppLocalizations(Locale{GetParam()});
  for (const Case& c : kCases) EXPECT_EQ(localizedSyncError(l10n, c.input), expected(l10n, c)) << c.input;
}

// The texts our own errors produce, taken from the error types themselves, so
// a change of their wording cannot silently stop the recognition.
TEST_P(LocalizedSyncErrorTest, RecognisesOurOwnErrorTexts) {
  const AppLocalizations l10n = lookupAppLocalizations(Locale{GetParam()});
  // This error and the one called denied share the words "Cannot open file" and differ in the
  // error number. Only the missing file may become the folder sentence, so those words alone must
  // not decide.
  const std::string missing = FileSystemError("Cannot open file", "/home/me/Photos", ENOENT).what();
  const std::string socket = SocketError("Connection refused (127.0.0.1:1)").what();
  // The message given here lacks the word "Connection", so recognising a network error must not
  // hang on that word.
  const std::string socketBare = SocketError("Could not resolve host: nas.invalid").what();
  const std::string denied = FileSystemError("Cannot open file", "/root/x", EACCES).what();

  EXPECT_EQ(localizedSyncError(l10n, missing), l10n.folderUnreachableError());
  // Wrapping an error in a StateError must not change the sentence the user sees.
  EXPECT_EQ(localizedSyncError(l10n, StateError(missing).what()), l10n.folderUnreachableError());
  EXPECT_EQ(localizedSyncError(l10n, socket), l10n.remoteUnreachableError());
  EXPECT_EQ(localizedSyncError(l10n, socketBare), l10n.remoteUnreachableError());
  // Two layers at once: the outer one comes from StateError, the inner one is written into its
  // message. Both must be seen through to reach the network error.
  EXPECT_EQ(localizedSyncError(l10n, StateError("Sync isolate error: " + socketBare).what()),
            l10n.remoteUnreachableError());
  EXPECT_EQ(localizedSyncError(l10n, StateError("Account not found or credentials missing").what()),
            l10n.accountCredentialsMissing());
  EXPECT_EQ(localizedSyncError(l10n, data::CredentialStoreLocked().what()), l10n.keyringLockedError());
  EXPECT_EQ(localizedSyncError(l10n, data::CredentialStoreGone().what()), l10n.keyringStoppedError());
  // A write that another device's version or a name folded by case refused.
  EXPECT_EQ(localizedSyncError(l10n, RemoteChangedError().what()), l10n.remoteChangedError());
  EXPECT_EQ(localizedSyncError(l10n, CaseClashError().what()), l10n.caseClashError());
  EXPECT_EQ(localizedSyncError(l10n, TransferMismatchError().what()), l10n.transferMismatchError());
  EXPECT_EQ(localizedSyncError(l10n, UploadNotStoredError().what()), l10n.uploadNotStoredError());
  EXPECT_EQ(localizedSyncError(l10n, UploadTempRemovedError().what()), l10n.uploadTempRemovedError());
  EXPECT_EQ(localizedSyncError(l10n, RemoteLockedError().what()), l10n.remoteLockedError());
  // These two texts are spelled out instead of being built from an error type. The second ends in
  // a user and a host, so it has to be recognised without comparing the whole text.
  EXPECT_EQ(localizedSyncError(l10n, "Bad state: WebDAV rejected these credentials"), l10n.credentialsRejectedError());
  EXPECT_EQ(localizedSyncError(l10n, "SSHAuthFailError: authentication failed for ana on 127.0.0.1"),
            l10n.credentialsRejectedError());
  // A conflict resolution refused because a version moved on.
  EXPECT_EQ(localizedSyncError(l10n, ConflictChangedError().what()), l10n.conflictChangedError());
  // A permission error is neither: it is shown as it is.
  EXPECT_EQ(localizedSyncError(l10n, denied), denied);
}

// A run refused because its pairing overlaps another names that pairing in
// the user's language, whatever the name holds.
TEST_P(LocalizedSyncErrorTest, AnOverlapNamesTheOtherPairing) {
  const AppLocalizations l10n = lookupAppLocalizations(Locale{GetParam()});
  // The names are chosen to upset the matching: an empty one, one that contains the marks of a
  // folder and a network error as well as quotes, and one outside ASCII. The overlap has to be
  // recognised ahead of the folder and network rules, or the third name would turn the message
  // into "Folder unreachable". The name must come out unchanged.
  for (const char* name : {"Work", "", "No such file \"x\": Connection", "Fotos 日本"}) {
    const std::string stored = StateError(data::pairingOverlapText(name)).what();
    EXPECT_EQ(localizedSyncError(l10n, stored), l10n.pairingOverlapMessage(name)) << name;
  }
  // The English catalogue's text is the one a run stores.
  EXPECT_EQ(lookupAppLocalizations(Locale{"en"}).pairingOverlapMessage("Work"), data::pairingOverlapText("Work"));
  // A text cut after 40 bytes no longer has the full overlap wording, so it is shown as it stands
  // instead of naming a pairing from a fragment.
  const std::string cut = data::pairingOverlapText("Work").substr(0, 40);
  EXPECT_EQ(localizedSyncError(l10n, cut), cut);
}

// Each of the three parameterised tests runs once per code, which makes twelve runs. A language
// added here needs no other change in the tests above, as long as the lookup supports its code.
INSTANTIATE_TEST_SUITE_P(Languages, LocalizedSyncErrorTest, ::testing::Values("en", "de", "fr", "pt"));

// Here the expected words are literals, so a wrong or swapped catalogue text shows up, which a
// comparison with the catalogue itself would miss.
TEST(LocalizedSyncError, WordsOfEachLanguage) {
  struct Row {
    const char* code;
    const char* input;
    const char* want;
  };
  // The SFTP rows show that English is rewritten too: the technical sentence becomes a request to
  // the user. "Quota exceeded" has no catalogue text and stays English under de and fr.
  const Row rows[] = {
      {"en", "Bad state: PathNotFoundException: x", "Folder unreachable"},
      {"en", "SocketException: refused", "Remote unreachable"},
      {"en", "Exception: The GitHub provider is not connected yet", "The GitHub provider is not connected yet"},
      {"de", "Bad state: PathNotFoundException: x", "Ordner nicht erreichbar"},
      {"de", "SocketException: refused", "Entfernter Speicher nicht erreichbar"},
      {"de", "Account not found or credentials missing", "Konto nicht gefunden oder Zugangsdaten fehlen"},
      {"de", "Unknown error", "Unbekannter Fehler"},
      {"de", "Invalid argument(s): SFTP needs either a password or a private key",
       "Gib ein Passwort oder einen privaten Schlüssel ein"},
      {"en", "Bad state: Invalid argument(s): SFTP needs either a password or a private key",
       "Enter a password or a private key"},
      {"de", "Quota exceeded", "Quota exceeded"},
      {"fr", "Bad state: PathNotFoundException: x", "Dossier inaccessible"},
      {"fr", "Exception: Unknown error", "Erreur inconnue"},
      {"fr", "Exception: Quota exceeded", "Quota exceeded"},
  };
  // The code is printed along with the input because the same input occurs under more than one
  // language.
  for (const Row& r : rows) EXPECT_EQ(localizedSyncError(lookupAppLocalizations(Locale{r.code}), r.input), r.want) << r.code << " " << r.input;
}

}  // namespace
}  // namespace tw::l10n
