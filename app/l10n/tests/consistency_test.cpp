// The consistency check each catalogue runs: English passes it, and each
// kind of fault a translated table can hold is reported by key.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/consistency.h"

namespace tw::l10n {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// English is measured against itself here, so the comparisons with the reference cannot differ. A
// failure therefore points at the rules that look at one table alone, such as an empty text, a
// placeholder in a plain text or a wrong set of plural forms.
TEST(Consistency, EnglishPasses) {
  EXPECT_THAT(checkCatalogue(catalogueEn(), catalogueEn(), {.placeholdersInEnglishOrder = true}), IsEmpty());
}

// Every table in the build passes; the European ones keep the English order
// of placeholders, the others follow their grammar.
TEST(Consistency, EveryBuiltCataloguePasses) {
  // Codes in this set must keep the placeholders in the English order. A code left out, such as
  // pl, ru or ja, is still checked for the same placeholders, but in whatever order its grammar
  // wants. A new table gets the stricter check only once its code is added here.
  const std::set<std::string_view> englishOrder{"de", "en", "es", "fr", "it", "nl", "pt"};
  for (const auto& locale : AppLocalizations::supportedLocales()) {
    // A null pointer stands for a supported locale without a table of its own. The loop passes
    // over it, so this test does not show that each supported locale has been translated.
    const CatalogueData* own = ownCatalogue(locale.languageCode);
    if (own == nullptr) continue;
    // The needed plural forms depend on the language code, so a table filed under the wrong code
    // would be judged by another language's rules.
    EXPECT_EQ(own->languageCode, locale.languageCode);
    EXPECT_THAT(checkCatalogue(*own, catalogueEn(),
                               {.placeholdersInEnglishOrder = englishOrder.count(locale.languageCode) > 0}),
                IsEmpty());
  }
}

// A copy of the English tables under another code, to be broken on purpose.
CatalogueData englishAs(std::string_view code) {
  // Each call makes a fresh object, so what one test breaks does not carry over into the next.
  CatalogueData data = catalogueEn();
  // Only the code changes and the forms stay English. The tests below use that gap: the same table
  // passes as en but lacks few and many as ru, and has one form too many as ja.
  data.languageCode = code;
  return data;
}

// Gives a reference into the catalogue passed in, so assigning through it changes that catalogue.
// The enum value of the key is the index, which holds as long as the messages stand in the order
// of their keys.
MessageText& entry(CatalogueData& data, MessageKey key) {
  return data.messages[static_cast<std::size_t>(key)];
}

// One way to damage a good table, with the report it must cause.
struct FaultCase {
  std::string_view name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and must do all
  // their work on the catalogue they are given.
  void (*breakIt)(CatalogueData&);
  // The whole report, compared in full: language code, key and wording must all match.
  std::string_view problem;
};

// The faults are applied to a table with the code en, hence the prefix of each report. An empty
// text and a removed form differ: forms.zero = "" is a form that is present but empty, while
// forms.one = {} takes the form away and shows up in the list of forms given. The text in after
// counts towards each form: with " · order" there, the other form of runsInThreeDays holds only
// {count}, where English holds {count} and {order}.
const FaultCase kFaults[] = {
    {"empty plain text", [](CatalogueData& d) { d.texts[static_cast<std::size_t>(TextKey::saveAction)] = ""; },
     "en saveAction: empty text"},
    {"placeholder in a plain text",
     [](CatalogueData& d) { d.texts[static_cast<std::size_t>(TextKey::justNow)] = "{count} ago"; },
     "en justNow: text holds {count}, which is no parameter"},
    {"misspelt placeholder", [](CatalogueData& d) { entry(d, MessageKey::inSyncCount).text = "{cuont} in sync"; },
     "en inSyncCount: text holds {cuont}, which is no parameter"},
    {"dropped placeholder", [](CatalogueData& d) { entry(d, MessageKey::chosenSummary).text = "{chosen} of {total}"; },
     "en chosenSummary: text holds {chosen}, {total} but English holds {chosen}, {total}, {open}"},
    {"repeated placeholder", [](CatalogueData& d) { entry(d, MessageKey::pauseNamed).text = "{name} {name}"; },
     "en pauseNamed: text holds {name} more than once"},
    {"empty simple message", [](CatalogueData& d) { entry(d, MessageKey::nextIn).text = ""; }, "en nextIn: empty text"},
    {"count missing from a plural form",
     [](CatalogueData& d) { entry(d, MessageKey::accountCount).forms.other = "some accounts"; },
     "en accountCount: form other holds none but English holds {count}"},
    {"text parameter missing from the one form",
     [](CatalogueData& d) { entry(d, MessageKey::syncTransferredFilesBody).forms.one = "transferred 1 file."; },
     "en syncTransferredFilesBody: form one holds none but English holds {pairing}"},
    {"count in a one form that should spell 1",
     [](CatalogueData& d) { entry(d, MessageKey::activeRules).forms.one = "{count} active rule"; },
     "en activeRules: form one holds {count} but English holds none"},
    {"one form neither counting nor spelling 1",
     [](CatalogueData& d) { entry(d, MessageKey::activeRules).forms.one = "one active rule"; },
     "en activeRules: form one neither holds {count} nor spells 1"},
    {"missing one form", [](CatalogueData& d) { entry(d, MessageKey::filterRuleCount).forms.one = {}; },
     "en filterRuleCount: gives the forms other but needs one, other"},
    {"extra few form",
     [](CatalogueData& d) { entry(d, MessageKey::filterRuleCount).forms.few = "{count} filter rules"; },
     "en filterRuleCount: gives the forms one, few, other but needs one, other"},
    {"empty form", [](CatalogueData& d) { entry(d, MessageKey::pairingCount).forms.zero = ""; },
     "en pairingCount: form zero is empty"},
    {"fixed text after the form loses its placeholder",
     [](CatalogueData& d) { entry(d, MessageKey::runsInThreeDays).forms.after = " · order"; },
     "en runsInThreeDays: form other holds {count} but English holds {count}, {order}"},
    {"plural given as simple",
     [](CatalogueData& d) {
       // The whole entry is replaced because the kind has to change as well; setting the text
       // alone would leave it a plural message.
       entry(d, MessageKey::watchingFolders) = simple(MessageKey::watchingFolders, "watching {count} folders");
     },
     "en watchingFolders: plural message given as simple"},
    {"missing entry", [](CatalogueData& d) { entry(d, MessageKey::daysShort) = MessageText{}; },
     "en daysShort: no entry"},
};

// Each fault works on its own copy, so the reports of one case cannot come from an earlier one.
TEST(Consistency, FaultsAreReportedByKey) {
  for (const auto& f : kFaults) {
    CatalogueData broken = englishAs("en");
    f.breakIt(broken);
    // With one argument the check compares against English and does not look at the order of
    // placeholders.
    const auto problems = checkCatalogue(broken);
    // Contains is used because one fault may bring several reports: a placeholder lost from the
    // shared text after the form is missing from the one form as well as from other.
    EXPECT_THAT(problems, ::testing::Contains(std::string(f.problem)))
        << f.name << ": " << ::testing::PrintToString(problems);
  }
}

// German suits this test because the English forms already satisfy it, so the order of
// placeholders is the only thing left to report.
TEST(Consistency, PlaceholderOrderOnlyWhenAsked) {
  CatalogueData reordered = englishAs("de");
  // The same three placeholders as in English, with {open} moved from last to first.
  entry(reordered, MessageKey::chosenSummary).text = "{open} offen, {chosen} von {total}";
  EXPECT_THAT(checkCatalogue(reordered), IsEmpty());
  // ElementsAre with a single matcher also demands that nothing else is reported.
  EXPECT_THAT(
      checkCatalogue(reordered, catalogueEn(), {.placeholdersInEnglishOrder = true}),
      ElementsAre(HasSubstr("de chosenSummary: text holds {open}, {chosen}, {total} not in the English order")));
}

// An unknown code has no plural rules to go by; requiredPluralForms gives the empty set for sv, as
// the table further down shows.
TEST(Consistency, UnknownLanguageCode) {
  EXPECT_THAT(checkCatalogue(englishAs("sv")),
              ::testing::Contains(std::string("sv: language code is not one of the twelve supported codes")));
}

// English forms under a Russian code: every plural message lacks few and many,
// and the one forms spell 1 where Russian shows the count.
TEST(Consistency, RussianNeedsItsOwnForms) {
  const auto problems = checkCatalogue(englishAs("ru"));
  // Russian picks few for 2 and many for 5, so a table with only one and other has no text for
  // such counts.
  EXPECT_THAT(problems, ::testing::Contains(std::string(
                            "ru filterRuleCount: gives the forms one, other but needs one, few, many, other")));
  // The Russian one form also serves 21 and 31, so a text that spells 1 would show the wrong
  // number there.
  EXPECT_THAT(problems,
              ::testing::Contains(std::string("ru filterRuleCount: form one holds none but English holds {count}")));
  // Here the fault is a form too many: this message needs only other in Russian, and a form that
  // is not needed is reported just like a missing one.
  EXPECT_THAT(problems,
              ::testing::Contains(std::string("ru conflictsToReview: gives the forms one, other but needs other")));
  EXPECT_THAT(
      problems,
      ::testing::Contains(std::string("ru runsLastThreeDays: gives the forms zero, one, other but needs zero, other")));
}

// Builds a table that is Russian in its forms only. The wording stays mostly English, which the
// check does not mind.
TEST(Consistency, RussianShapedFormsPass) {
  CatalogueData ru = englishAs("ru");
  for (auto& m : ru.messages) {
    if (m.kind != MessageKind::plural) continue;
    // The other text holds {count}, which the Russian one form must show; the English one text
    // with its fixed 1 would be reported.
    m.forms.one = m.forms.other;
    m.forms.few = m.forms.other;
    m.forms.many = m.forms.other;
  }
  // These two messages take fewer forms in Russian, so their forms are replaced as a whole. This
  // must come after the loop, which would otherwise put one, few and many back.
  entry(ru, MessageKey::conflictsToReview).forms = {.other = "{count} на проверку"};
  entry(ru, MessageKey::runsLastThreeDays).forms = {.zero = "ещё не было", .other = "{count} за последние три дня"};
  EXPECT_THAT(checkCatalogue(ru), IsEmpty());
}

TEST(Consistency, AsianCataloguesCarryOtherAndZeroOnly) {
  CatalogueData ja = englishAs("ja");
  EXPECT_THAT(checkCatalogue(ja),
              ::testing::Contains(std::string("ja accountCount: gives the forms one, other but needs other")));
  // Zero texts stay, since Japanese keeps them where English has one. Clearing the one form of
  // simple messages as well does no harm, as the clean result below shows.
  for (auto& m : ja.messages) m.forms.one = {};
  EXPECT_THAT(checkCatalogue(ja), IsEmpty());
}

// A language and a message with the forms its table must give: no fewer and no more.
struct RequiredCase {
  std::string_view code;
  MessageKey key;
  PluralFormSet expected;
};

constexpr auto Z = PluralCategory::zero;
constexpr auto O = PluralCategory::one;
constexpr auto F = PluralCategory::few;
constexpr auto M = PluralCategory::many;
// Each set below holds X, except the empty one for sv.
constexpr auto X = PluralCategory::other;

// The set depends on the message as well as on the language. pairingCount asks for Z because
// English has a separate text for 0, "No pairings", while accountCount has none and shows "0
// accounts". Russian conflictsToReview needs X alone, although accountCount needs four forms in
// the same language.
const RequiredCase kRequired[] = {
    {"de", MessageKey::accountCount, {O, X}},
    {"de", MessageKey::pairingCount, {Z, O, X}},
    {"en", MessageKey::runsLastThreeDays, {Z, O, X}},
    {"es", MessageKey::accountCount, {O, X}},
    {"fr", MessageKey::accountCount, {O, X}},
    {"it", MessageKey::accountCount, {O, X}},
    {"nl", MessageKey::accountCount, {O, X}},
    {"pt", MessageKey::pairingCount, {Z, O, X}},
    {"ja", MessageKey::accountCount, {X}},
    {"ko", MessageKey::pairingCount, {Z, X}},
    {"zh", MessageKey::runsLastThreeDays, {Z, X}},
    {"pl", MessageKey::accountCount, {O, F, M, X}},
    {"pl", MessageKey::runsLastThreeDays, {Z, O, F, M, X}},
    {"ru", MessageKey::accountCount, {O, F, M, X}},
    {"ru", MessageKey::pairingCount, {Z, O, F, M, X}},
    {"ru", MessageKey::conflictsToReview, {X}},
    {"ru", MessageKey::runsLastThreeDays, {Z, X}},
    {"sv", MessageKey::accountCount, {}},
};

// The sets are compared as text so that a mismatch prints the names of the forms.
TEST(Consistency, RequiredPluralForms) {
  for (const auto& c : kRequired)
    EXPECT_EQ(requiredPluralForms(c.code, c.key).toString(), c.expected.toString()) << c.code << " " << keyName(c.key);
}

}  // namespace
}  // namespace tw::l10n
