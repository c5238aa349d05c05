// Plural categories of the twelve languages through ICU, and the choice of a
// plural message's form.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/l10n/message_format.h"
#include "app/l10n/plural.h"

namespace tw::l10n {
namespace {

constexpr auto O = PluralCategory::one;
constexpr auto F = PluralCategory::few;
constexpr auto M = PluralCategory::many;
constexpr auto X = PluralCategory::other;

constexpr std::array<std::string_view, 12> kLanguages{"de", "en", "es", "fr", "it", "ja",
                                                      "ko", "nl", "pl", "pt", "ru", "zh"};

struct CategoryRow {
  std::int64_t count;
  std::array<PluralCategory, 12> expected;  // in the order of kLanguages
};

// clang-format off
const CategoryRow kCategoryRows[] = {
    //                         de en es fr it ja ko nl pl pt ru zh
    {0,                       {X, X, X, O, X, X, X, X, M, O, M, X}},
    {1,                       {O, O, O, O, O, X, X, O, O, O, O, X}},
    {2,                       {X, X, X, X, X, X, X, X, F, X, F, X}},
    {3,                       {X, X, X, X, X, X, X, X, F, X, F, X}},
    {4,                       {X, X, X, X, X, X, X, X, F, X, F, X}},
    {5,                       {X, X, X, X, X, X, X, X, M, X, M, X}},
    {11,                      {X, X, X, X, X, X, X, X, M, X, M, X}},
    {12,                      {X, X, X, X, X, X, X, X, M, X, M, X}},
    {14,                      {X, X, X, X, X, X, X, X, M, X, M, X}},
    {20,                      {X, X, X, X, X, X, X, X, M, X, M, X}},
    {21,                      {X, X, X, X, X, X, X, X, M, X, O, X}},
    {22,                      {X, X, X, X, X, X, X, X, F, X, F, X}},
    {25,                      {X, X, X, X, X, X, X, X, M, X, M, X}},
    {101,                     {X, X, X, X, X, X, X, X, M, X, O, X}},
    {102,                     {X, X, X, X, X, X, X, X, F, X, F, X}},
    {111,                     {X, X, X, X, X, X, X, X, M, X, M, X}},
    {112,                     {X, X, X, X, X, X, X, X, M, X, M, X}},
    {999999,                  {X, X, X, X, X, X, X, X, M, X, M, X}},
    {1000000,                 {X, X, M, M, M, X, X, X, M, M, M, X}},
    {1000001,                 {X, X, X, X, X, X, X, X, M, X, O, X}},
    {2000000,                 {X, X, M, M, M, X, X, X, M, M, M, X}},
    {1000000000,              {X, X, M, M, M, X, X, X, M, M, M, X}},
    // Beyond a double's precision: read exactly, not rounded to 10^16.
    {10000000000000001,       {X, X, X, X, X, X, X, X, M, X, O, X}},
    {std::numeric_limits<std::int64_t>::max(),
                              {X, X, X, X, X, X, X, X, M, X, M, X}},
};
// clang-format on

TEST(PluralCategory, TwelveLanguagesByIcu) {
  for (const auto& row : kCategoryRows)
    for (std::size_t i = 0; i < kLanguages.size(); ++i)
      EXPECT_EQ(pluralCategoryName(pluralCategory(kLanguages[i], row.count)), pluralCategoryName(row.expected[i]))
          << kLanguages[i] << " " << row.count;
}

TEST(PluralCategory, UnknownCodeTakesTheRootRule) {
  EXPECT_EQ(pluralCategory("xx", 1), X);
  EXPECT_EQ(pluralCategory("", 1), X);
}

TEST(PluralCategory, NegativeCountsTakeTheCategoryOfTheirMagnitude) {
  EXPECT_EQ(pluralCategory("en", -1), O);
  EXPECT_EQ(pluralCategory("ru", -21), O);
  EXPECT_EQ(pluralCategory("pl", -22), F);
  EXPECT_EQ(pluralCategory("es", -1000000), M);
  EXPECT_EQ(pluralCategory("ru", std::numeric_limits<std::int64_t>::min()), M);  // ...808
}

// The count shown by a plural message's chosen form, written as a catalogue
// would write it.
std::string show(const PluralForms& forms, std::string_view code, std::int64_t count) {
  static constexpr MessageSpec kCountOnly{"test", MessageKind::plural, {ParamSpec{"count", ParamType::integer}}, 1};
  const MessageArg args[] = {MessageArg(count)};
  std::string pattern(forms.before);
  pattern += selectPluralForm(forms, code, count);
  pattern += forms.after;
  return substitute(pattern, kCountOnly, args);
}

constexpr PluralForms kFrenchRules{.one = "1 règle de filtre", .other = "{count} règles de filtre"};
constexpr PluralForms kPortugueseAccounts{.one = "1 conta", .other = "{count} contas"};
constexpr PluralForms kSpanishRules{.one = "1 regla de filtro", .other = "{count} reglas de filtro"};
constexpr PluralForms kGermanPairings{
    .zero = "Keine Verknüpfungen", .one = "1 Verknüpfung", .other = "{count} Verknüpfungen"};
constexpr PluralForms kRussianRules{.one = "{count} правило фильтра",
                                    .few = "{count} правила фильтра",
                                    .many = "{count} правил фильтра",
                                    .other = "{count} правила фильтра"};
constexpr PluralForms kRussianToReview{.other = "{count} на проверку"};
constexpr PluralForms kRussianRunsLastDays{.zero = "ещё не было", .other = "{count} за последние три дня"};
constexpr PluralForms kPolishRules{.one = "1 reguła filtra",
                                   .few = "{count} reguły filtra",
                                   .many = "{count} reguł filtra",
                                   .other = "{count} reguł filtra"};
constexpr PluralForms kPolishRunsLastDays{.zero = "jeszcze brak",
                                          .one = "1 w ciągu ostatnich trzech dni",
                                          .few = "{count} w ciągu ostatnich trzech dni",
                                          .many = "{count} w ciągu ostatnich trzech dni",
                                          .other = "{count} w ciągu ostatnich trzech dni"};
constexpr PluralForms kJapaneseRules{.other = "{count}件のフィルタルール"};
constexpr PluralForms kJapanesePairings{.zero = "連携なし", .other = "{count}件の連携"};
constexpr PluralForms kDutchSummary{.one = "1 REGEL", .other = "{count} REGELS", .after = " · EERSTE TREFFER WINT"};
constexpr PluralForms kGermanConflicts{
    .before = ", ", .one = "1 Konflikt", .other = "{count} Konflikte", .after = " zu kopieren und prüfen."};

struct SelectionCase {
  const PluralForms* forms;
  std::string_view code;
  std::int64_t count;
  std::string_view expected;
};

const SelectionCase kSelectionCases[] = {
    {&kFrenchRules, "fr", 1, "1 règle de filtre"},
    {&kFrenchRules, "fr", 2, "2 règles de filtre"},
    // CLDR puts 0 in one, whose text spells 1: the count is shown instead.
    {&kFrenchRules, "fr", 0, "0 règles de filtre"},
    {&kFrenchRules, "fr", 1000000, "1000000 règles de filtre"},
    {&kPortugueseAccounts, "pt", 0, "0 contas"},
    {&kPortugueseAccounts, "pt", 1, "1 conta"},
    {&kPortugueseAccounts, "pt", 2, "2 contas"},
    {&kPortugueseAccounts, "pt", 2000000, "2000000 contas"},
    {&kSpanishRules, "es", 2000000, "2000000 reglas de filtro"},
    {&kSpanishRules, "es", 0, "0 reglas de filtro"},
    {&kGermanPairings, "de", 0, "Keine Verknüpfungen"},
    {&kGermanPairings, "de", 1, "1 Verknüpfung"},
    {&kGermanPairings, "de", 2, "2 Verknüpfungen"},
    {&kGermanPairings, "de", -1, "-1 Verknüpfungen"},
    {&kRussianRules, "ru", 1, "1 правило фильтра"},
    {&kRussianRules, "ru", 21, "21 правило фильтра"},
    {&kRussianRules, "ru", 101, "101 правило фильтра"},
    {&kRussianRules, "ru", 22, "22 правила фильтра"},
    {&kRussianRules, "ru", 11, "11 правил фильтра"},
    {&kRussianRules, "ru", 111, "111 правил фильтра"},
    {&kRussianRules, "ru", 0, "0 правил фильтра"},
    {&kRussianRules, "ru", -21, "-21 правило фильтра"},
    {&kRussianToReview, "ru", 0, "0 на проверку"},
    {&kRussianToReview, "ru", 1, "1 на проверку"},
    {&kRussianRunsLastDays, "ru", 0, "ещё не было"},
    {&kRussianRunsLastDays, "ru", 1, "1 за последние три дня"},
    {&kRussianRunsLastDays, "ru", 21, "21 за последние три дня"},
    {&kPolishRules, "pl", 1, "1 reguła filtra"},
    {&kPolishRules, "pl", 22, "22 reguły filtra"},
    {&kPolishRules, "pl", 102, "102 reguły filtra"},
    {&kPolishRules, "pl", 12, "12 reguł filtra"},
    {&kPolishRules, "pl", 21, "21 reguł filtra"},
    {&kPolishRules, "pl", 0, "0 reguł filtra"},
    {&kPolishRunsLastDays, "pl", 0, "jeszcze brak"},
    {&kJapaneseRules, "ja", 1, "1件のフィルタルール"},
    {&kJapanesePairings, "ja", 0, "連携なし"},
    {&kJapanesePairings, "ja", 1, "1件の連携"},
    {&kDutchSummary, "nl", 3, "3 REGELS · EERSTE TREFFER WINT"},
    {&kGermanConflicts, "de", 1, ", 1 Konflikt zu kopieren und prüfen."},
};

TEST(PluralSelection, FormsByLanguage) {
  for (const auto& c : kSelectionCases)
    EXPECT_EQ(show(*c.forms, c.code, c.count), c.expected) << c.code << " " << c.count;
}

}  // namespace
}  // namespace tw::l10n
