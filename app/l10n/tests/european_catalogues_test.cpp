// The German, Spanish, French, Italian, Dutch and Portuguese catalogues:
// consistency with English, the texts fixed word for word, the texts that
// may keep the English wording, typography, and plural messages as shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/consistency.h"
#include "european_quoted_texts.h"

namespace tw::l10n {
namespace {

using testing::kQuotedBeginnings;
using testing::kQuotedPlurals;
using testing::kQuotedTexts;
using testing::kSameAsEnglish;
using testing::kSameAsEnglishEverywhere;

// Runs the parameterised suite and the helperEndpoint check. A language added here needs more than
// its code: davTails has its own list of tails, and the row count in PluralMessagesWithEveryForm
// is worked out for six languages.
const char* const kCodes[] = {"de", "es", "fr", "it", "nl", "pt"};

// A missing catalogue is recorded as a failure, and English is returned so that the reference
// stays valid and the caller can go on. ASSERT_NE can't be used here because it needs a function
// returning void.
const CatalogueData& tables(std::string_view code) {
  const CatalogueData* data = ownCatalogue(code);
  EXPECT_NE(data, nullptr) << code;
  return data ? *data : catalogueEn();
}

// Finds the enum value by comparing keyName for each index, so it relies on the keys running from
// 0 to kTextKeyCount - 1 without gaps. An unknown name gives nullopt, which callers turn into a
// test failure.
std::optional<TextKey> textKeyNamed(std::string_view name) {
  for (std::size_t i = 0; i < kTextKeyCount; ++i)
    if (keyName(static_cast<TextKey>(i)) == name) return static_cast<TextKey>(i);
  return std::nullopt;
}

std::optional<MessageKey> messageKeyNamed(std::string_view name) {
  for (std::size_t i = 0; i < kMessageKeyCount; ++i)
    if (keyName(static_cast<MessageKey>(i)) == name) return static_cast<MessageKey>(i);
  return std::nullopt;
}

// The plain text, or the text of a simple message, under a key name.
std::optional<std::string_view> textNamed(const CatalogueData& data, std::string_view name) {
  // Plain texts are tried first, so a name found there never reaches the messages. A plural
  // message has no single text and gives nullopt, just like an unknown name.
  if (auto key = textKeyNamed(name)) return data.text(*key);
  if (auto key = messageKeyNamed(name)) {
    const MessageText& m = data.message(*key);
    if (m.kind == MessageKind::simple) return m.text;
  }
  return std::nullopt;
}

// Every text of a catalogue with a label naming its key and form.
struct Piece {
  // The key name, followed for plural messages by a dot and the form, as in "accountCount.one".
  // Typography compares it with "andMore" to exempt that text, so it is more than failure output.
  std::string label;
  // A view of the catalogue's own text, so a Piece must not outlive the catalogue it was taken
  // from.
  std::string_view text;
};

std::vector<Piece> allPieces(const CatalogueData& data) {
  std::vector<Piece> out;
  for (std::size_t i = 0; i < kTextKeyCount; ++i) {
    auto key = static_cast<TextKey>(i);
    out.push_back({std::string(keyName(key)), data.text(key)});
  }
  for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
    auto key = static_cast<MessageKey>(i);
    const MessageText& m = data.message(key);
    const std::string name(keyName(key));
    if (m.kind == MessageKind::simple) {
      out.push_back({name, m.text});
      continue;
    }
    const PluralForms& f = m.forms;
    // The first element names std::pair so that the list's type can be deduced; the braced ones
    // after it convert to that type. Forms that are not present add no piece, so the checks on
    // pieces see just the texts a catalogue really has.
    for (auto [form, text] : {std::pair{"before", f.before}, {"zero", f.zero}, {"one", f.one}, {"few", f.few},
                              {"many", f.many}, {"other", f.other}, {"after", f.after}})
      if (present(text)) out.push_back({name + "." + form, text});
  }
  return out;
}

// Kinds are compared first because they decide whether text or forms hold the content. For
// plurals, presence is compared as well as characters, so an absent form doesn't match a present
// one, and one differing form makes the whole message different.
bool sameMessage(const MessageText& a, const MessageText& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == MessageKind::simple) return a.text == b.text;
  auto eq = [](std::string_view x, std::string_view y) { return present(x) == present(y) && x == y; };
  const PluralForms &f = a.forms, &g = b.forms;
  return eq(f.before, g.before) && eq(f.zero, g.zero) && eq(f.one, g.one) && eq(f.few, g.few) &&
         eq(f.many, g.many) && eq(f.other, g.other) && eq(f.after, g.after);
}

class EuropeanCatalogueTest : public ::testing::TestWithParam<const char*> {
 protected:
  std::string_view code() const { return GetParam(); }
  const CatalogueData& data() const { return tables(code()); }
};

TEST_P(EuropeanCatalogueTest, PassesTheConsistencyCheckWithPlaceholdersInEnglishOrder) {
  auto problems = checkCatalogue(data(), catalogueEn(), CheckOptions{.placeholdersInEnglishOrder = true});
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  // Also catches a code that leads to another language's catalogue, including the English one that
  // tables() falls back to.
  EXPECT_EQ(data().languageCode, code());
}

TEST_P(EuropeanCatalogueTest, IsCreatedWithItsOwnCode) {
  AppLocalizations l10n = lookupAppLocalizations(Locale{std::string(code())});
  EXPECT_EQ(l10n.localeCode(), code());
  // Compares addresses, not contents: the localizations object must refer to the very catalogue
  // that ownCatalogue returns, not to a copy.
  EXPECT_EQ(&l10n.data(), &data());
  // Shows that the lookup did not end in English. It holds only while cancelAction differs from
  // English in all six languages, so that key can't join the texts allowed to stay the same.
  EXPECT_NE(l10n.cancelAction(), catalogueEn().text(TextKey::cancelAction));
}

TEST_P(EuropeanCatalogueTest, KeepsTheEnglishTextOnlyWhereAllowed) {
  // A copy, because the current language's own keys are appended below and must not leak into the
  // list shared by all languages.
  std::vector<std::string_view> allowed = kSameAsEnglishEverywhere;
  for (const auto& entry : kSameAsEnglish)
    if (entry.code == code()) allowed.insert(allowed.end(), entry.keys.begin(), entry.keys.end());
  auto isAllowed = [&](std::string_view key) { return std::find(allowed.begin(), allowed.end(), key) != allowed.end(); };
  const CatalogueData& en = catalogueEn();
  for (std::size_t i = 0; i < kTextKeyCount; ++i) {
    auto key = static_cast<TextKey>(i);
    // Compares two booleans, so it fails both ways: when a text equals English without being
    // listed, and when a listed text has since been translated. The lists therefore can't keep
    // outdated entries.
    EXPECT_EQ(data().text(key) == en.text(key), isAllowed(keyName(key))) << code() << " " << keyName(key);
  }
  for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
    auto key = static_cast<MessageKey>(i);
    EXPECT_EQ(sameMessage(data().message(key), en.message(key)), isAllowed(keyName(key)))
        << code() << " " << keyName(key);
  }
}

TEST_P(EuropeanCatalogueTest, Typography) {
  const bool french = code() == "fr";
  for (const Piece& p : allPieces(data())) {
    const std::string_view t = p.text;
    SCOPED_TRACE(std::string(code()) + " " + p.label + ": " + std::string(t));
    EXPECT_EQ(t.find('!'), std::string_view::npos);
    // Walking byte by byte is sound in UTF-8, since no byte of a multi-byte character equals ':'
    // or '?'. The Spanish "¿" is such a character and is not taken for a question mark.
    for (std::size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c != ':' && c != '?') continue;
      // A sign that ends a phrase, not the ":" of "https://".
      const bool ends = i + 1 == t.size() || t[i + 1] == ' ' || t[i + 1] == '\n';
      if (!ends) continue;
      // Only the plain space counts. A no-break space ends in a different byte, so French texts
      // must use an ordinary one here.
      const bool spaced = i > 0 && t[i - 1] == ' ';
      // French needs the space and the others must not have it: "Photos : x" passes in French and
      // "Fotos: x" in German, while either one fails in the other language.
      EXPECT_EQ(spaced, french) << "at " << i;
    }
    if (french) {
      // The guillemets take several bytes, so the first loop steps over the whole sign before
      // reading the next character. An opening sign at the very end yields an empty view, which
      // fails the comparison without reading out of range.
      for (std::size_t at = t.find("«"); at != std::string_view::npos; at = t.find("«", at + 1))
        EXPECT_EQ(t.substr(at + std::string_view("«").size(), 1), " ");
      for (std::size_t at = t.find("»"); at != std::string_view::npos; at = t.find("»", at + 1))
        EXPECT_TRUE(at > 0 && t[at - 1] == ' ');
    }
    // The ellipsis character belongs to the cut list alone.
    if (p.label != "andMore") {
      EXPECT_EQ(t.find("…"), std::string_view::npos);
    }
  }
  EXPECT_TRUE(textNamed(data(), "andMore")->starts_with("… "));
  for (TextKey busy : {TextKey::applyingAction, TextKey::openingAction, TextKey::openingSetupAction,
                       TextKey::savingAction, TextKey::testingAction}) {
    EXPECT_TRUE(data().text(busy).ends_with("...")) << keyName(busy);
    // Needed beside the check above, because a text with four dots also ends with three.
    EXPECT_FALSE(data().text(busy).ends_with("....")) << keyName(busy);
  }
}

TEST_P(EuropeanCatalogueTest, ProductNameStaysAndTakesTheLanguagesForm) {
  for (const Piece& p : allPieces(data())) {
    std::string_view t = p.text;
    for (std::size_t at = t.find("Tarnwicker"); at != std::string_view::npos; at = t.find("Tarnwicker", at + 1)) {
      SCOPED_TRACE(std::string(code()) + " " + p.label + ": " + std::string(t));
      std::string_view before = t.substr(0, at);
      // 10 is the length of "Tarnwicker"; it has to change together with the name searched for.
      std::string_view after = t.substr(at + 10);
      if (code() == "pt") {
        // Looking only at the final "o " also accepts contractions such as "do " and "no ". A text
        // that begins with the name has nothing before it and fails.
        EXPECT_TRUE(before.ends_with("o ") || before.ends_with("O ")) << "needs its article";
      }
      if (code() == "de" || code() == "nl") {
        // A noun that follows is joined with a hyphen ("Tarnwicker-Setup").
        EXPECT_FALSE(after.starts_with(" Setup") || after.starts_with(" setup"));
      }
    }
  }
}

TEST(EuropeanCatalogues, QuotedTextsWordForWord) {
  for (const auto& q : kQuotedTexts) {
    auto got = textNamed(tables(q.code), q.key);
    // Stops the test here, because the optional is dereferenced on the next line.
    ASSERT_TRUE(got.has_value()) << q.key;
    EXPECT_EQ(*got, q.text) << q.code << " " << q.key;
  }
  for (const auto& q : kQuotedBeginnings) {
    auto got = textNamed(tables(q.code), q.key);
    ASSERT_TRUE(got.has_value()) << q.key;
    EXPECT_TRUE(got->starts_with(q.text)) << q.code << " " << q.key << ": " << *got;
  }
  // The example address keeps the English host and path, with its last
  // segment in the language.
  const std::pair<const char*, const char*> davTails[] = {{"de", "du"}, {"es", "tu"}, {"fr", "toi"},
                                                          {"it", "tu"}, {"nl", "je"}, {"pt", "tu"}};
  std::string_view enDav = catalogueEn().text(TextKey::helperWebdavUrl);
  std::string enAddress(enDav.substr(enDav.find("https://")));
  std::string enBase = enAddress.substr(0, enAddress.rfind('/') + 1);
  for (auto [lang, tail] : davTails)
    EXPECT_TRUE(tables(lang).text(TextKey::helperWebdavUrl).ends_with(" " + enBase + tail)) << lang;
  std::string_view enEndpoint = catalogueEn().text(TextKey::helperEndpoint);
  // The host is whatever follows the last space. In a text without spaces, rfind gives npos,
  // adding 1 wraps to 0, and the whole text is taken.
  std::string host(enEndpoint.substr(enEndpoint.rfind(' ') + 1));
  for (const char* lang : kCodes) EXPECT_TRUE(tables(lang).text(TextKey::helperEndpoint).ends_with(" " + host)) << lang;
}

TEST(EuropeanCatalogues, PluralMessagesWithEveryForm) {
  // A null entry in the table means that the form must be absent, not that it goes unchecked.
  auto same = [](std::string_view got, const char* want) {
    return want == nullptr ? !present(got) : (present(got) && got == want);
  };
  int rows = 0;
  for (const auto& q : kQuotedPlurals) {
    auto key = messageKeyNamed(q.key);
    ASSERT_TRUE(key.has_value()) << q.key;
    const MessageText& m = tables(q.code).message(*key);
    SCOPED_TRACE(std::string(q.code) + " " + q.key);
    // The forms mean something only for a plural message, so a wrong kind ends the test before
    // they are read.
    ASSERT_EQ(m.kind, MessageKind::plural);
    EXPECT_TRUE(same(m.forms.before, q.before));
    EXPECT_TRUE(same(m.forms.zero, q.zero));
    EXPECT_TRUE(same(m.forms.one, q.one));
    EXPECT_TRUE(same(m.forms.other, q.other));
    EXPECT_TRUE(same(m.forms.after, q.after));
    // The table has no columns for few and many, so their absence is checked directly. CLDR gives
    // Spanish, French, Italian and Portuguese a "many" category for numbers such as 1000000; these
    // catalogues use the other form there, as the million rows in MessagesAsShown confirm.
    EXPECT_FALSE(present(m.forms.few));
    EXPECT_FALSE(present(m.forms.many));
    ++rows;
  }
  // 17 plural messages in each of 6 languages plus one make 103 rows. The count catches rows lost
  // from the table, which the loop alone would not notice. A new plural message in all six
  // languages raises 17 to 18.
  EXPECT_EQ(rows, 6 * 17 + 1);  // and German deleteMixedHeadline
}

TEST(EuropeanCatalogues, MessagesAsShown) {
  struct Row {
    // Owns its text, because each row is built from a temporary localizations object that is gone
    // once the array is initialised.
    std::string got;
    const char* want;
  };
  auto l = [](const char* code) { return lookupAppLocalizations(Locale{code}); };
  // The rows cover singular and plural, zero with its own wording ("Keine Verknüpfungen") and
  // without ("0 Konten"), and numbers shown without digit grouping. The last argument of
  // previewSummary finishes its sentence: either "." or the result of previewConflicts, which
  // brings its own leading comma and full stop.
  const Row rows[] = {
      {l("de").accountCount(1), "1 Konto"},
      {l("de").accountCount(2), "2 Konten"},
      {l("de").accountCount(0), "0 Konten"},
      {l("fr").accountCount(1), "1 compte"},
      {l("fr").accountCount(2), "2 comptes"},
      {l("pt").accountCount(1), "1 conta"},
      {l("pt").accountCount(2), "2 contas"},
      {l("fr").filterRuleCount(1), "1 règle de filtre"},
      {l("fr").filterRuleCount(2), "2 règles de filtre"},
      {l("es").filterRuleCount(2000000), "2000000 reglas de filtro"},
      {l("it").filterRuleCount(1000000), "1000000 regole di filtro"},
      {l("fr").filterRuleCount(3000000), "3000000 règles de filtre"},
      {l("pt").filterRuleCount(1000000), "1000000 regras de filtro"},
      {l("de").filterRuleCount(1000000), "1000000 Filterregeln"},
      {l("nl").filterRuleCount(1000000), "1000000 filterregels"},
      {l("de").pairingCount(0), "Keine Verknüpfungen"},
      {l("es").pairingCount(0), "Sin vinculaciones"},
      {l("fr").pairingCount(0), "Aucune association"},
      {l("it").pairingCount(0), "Nessun abbinamento"},
      {l("nl").pairingCount(0), "Geen koppelingen"},
      {l("pt").pairingCount(0), "Nenhum emparelhamento"},
      {l("de").runsLastThreeDays(0), "noch keine"},
      {l("es").runsLastThreeDays(0), "ninguna aún"},
      {l("fr").runsLastThreeDays(0), "aucune pour l'instant"},
      {l("it").runsLastThreeDays(0), "nessuna finora"},
      {l("nl").runsLastThreeDays(0), "nog geen"},
      {l("pt").runsLastThreeDays(0), "ainda nenhuma"},
      {l("it").accountCount(1), "1 account"},
      {l("it").accountCount(5), "5 account"},
      {l("it").syncTransferredFilesBody("Foto", 1), "Foto ha trasferito 1 file."},
      {l("it").syncTransferredFilesBody("Foto", 7), "Foto ha trasferito 7 file."},
      {l("nl").filterRulesSummary(3), "3 REGELS · EERSTE TREFFER WINT"},
      {l("es").runsInThreeDays(4, "Más recientes primero"), "4 ejecuciones en los últimos tres días · Más recientes primero"},
      {l("de").previewConflicts(1), ", 1 Konflikt zu kopieren und prüfen."},
      {l("de").previewSummary(3, "1,2 MB", 0, "."), "3 zu übertragen (1,2 MB), 0 zu löschen."},
      {l("de").previewSummary(3, "1,2 MB", 0, l("de").previewConflicts(2)),
       "3 zu übertragen (1,2 MB), 0 zu löschen, 2 Konflikte zu kopieren und prüfen."},
      {l("fr").syncFailureBody("Photos", "Dossier inaccessible"), "Photos : Dossier inaccessible"},
      {l("de").syncFailureBody("Fotos", "x"), "Fotos: x"},
      {l("de").hoursShort(3), "3 Std."},
      {l("nl").hoursShort(3), "3 u."},
      {l("de").intervalSchedule(1440), "Alle 1440 Min."},
      {l("it").andMore(4), "… e altri 4"},
      {l("de").chosenSummary(2, 5, 3), "2 von 5 ausgewählt · 3 noch offen"},
      {l("de").deletePairingTitle("Fotos"), "Verknüpfung „Fotos“ löschen?"},
      {l("es").deleteAccountTitle("NAS"), "¿Eliminar la cuenta «NAS»?"},
      {l("fr").deleteAccountTitle("NAS"), "Supprimer le compte « NAS » ?"},
      {l("nl").deleteAccountTitle("NAS"), "Account 'NAS' verwijderen?"},
      {l("it").deleteAccountTitle("NAS"), "Eliminare l'account \"NAS\"?"},
      {l("fr").deleteMixedBody("Photos"), "C'est « Photos ». Rien n'a encore été modifié."},
      {l("pt").deleteMixedBody("Fotos"), "Isso é \"Fotos\". Ainda nada foi alterado."},
      // Arguments go in untouched, whatever they hold.
      {l("de").syncNeedsReviewBody("{count} \"Tarnwicker\" Photos"),
       "{count} \"Tarnwicker\" Photos muss von dir geprüft werden."},
      {l("de").filterRuleHead("Dateien") + "*.tmp" + std::string(l("de").filterExcludeTail()),
       "Dateien mit dem Muster *.tmp werden in keiner Richtung synchronisiert."},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);
}

// Runs each TEST_P once per code. With the default naming the tests are numbered by position in
// kCodes, so "/0" is German and "/5" Portuguese, and reordering the array changes what a test
// filter selects.
INSTANTIATE_TEST_SUITE_P(Languages, EuropeanCatalogueTest, ::testing::ValuesIn(kCodes));

}  // namespace
}  // namespace tw::l10n
