// Plural selection in the Polish and Russian catalogues: which form each
// count shows, for every plural message, written out for the counts whose
// endings decide the Slavic categories.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/tests/asia_fixed_texts.h"

namespace tw::l10n {
namespace {

using testing::kFixedPlurals;

// Returns the catalogue by value. A code without a catalogue makes the lookup throw, which fails
// the calling test.
AppLocalizations catalogue(std::string_view code) {
  return lookupAppLocalizations(Locale{std::string(code)});
}

struct Expected {
  std::int64_t count;
  std::string_view text;
};

TEST(PolishPlurals, FilterRuleCountAtTheDecidingCounts) {
  const AppLocalizations pl = catalogue("pl");
  // In Polish, one is for the count 1 alone, so 21 and 101 take many. Few needs a last digit of 2
  // to 4 and last two digits outside 12 to 14: 102 ends in 02 and is few, 112 ends in 12 and is
  // many.
  const Expected cases[] = {
      {1, "1 reguła filtra"},
      {2, "2 reguły filtra"},
      {4, "4 reguły filtra"},
      {5, "5 reguł filtra"},
      {12, "12 reguł filtra"},
      {21, "21 reguł filtra"},
      {22, "22 reguły filtra"},
      {25, "25 reguł filtra"},
      {101, "101 reguł filtra"},
      {111, "111 reguł filtra"},
      {1000000, "1000000 reguł filtra"},
      // Further deciding counts: few for 3, 23, 102; many for 0, 11, 13, 14, 112.
      {3, "3 reguły filtra"},
      {23, "23 reguły filtra"},
      {102, "102 reguły filtra"},
      {0, "0 reguł filtra"},
      {11, "11 reguł filtra"},
      {13, "13 reguł filtra"},
      {14, "14 reguł filtra"},
      {112, "112 reguł filtra"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl.filterRuleCount(c.count), c.text) << c.count;
}

TEST(RussianPlurals, FilterRuleCountAtTheDecidingCounts) {
  const AppLocalizations ru = catalogue("ru");
  // Russian differs from Polish in the form for one: it goes by the last digit, so 21, 31 and 101
  // read like 1. The last two digits are looked at first, which is why 11 and 111 take many
  // although they end in 1.
  const Expected cases[] = {
      {1, "1 правило фильтра"},
      {2, "2 правила фильтра"},
      {4, "4 правила фильтра"},
      {5, "5 правил фильтра"},
      {12, "12 правил фильтра"},
      {21, "21 правило фильтра"},
      {22, "22 правила фильтра"},
      {25, "25 правил фильтра"},
      {101, "101 правило фильтра"},
      {111, "111 правил фильтра"},
      {1000000, "1000000 правил фильтра"},
      // Further deciding counts: one for 31; few for 3; many for 0, 11, 13, 14, 20.
      {31, "31 правило фильтра"},
      {3, "3 правила фильтра"},
      {0, "0 правил фильтра"},
      {11, "11 правил фильтра"},
      {13, "13 правил фильтра"},
      {14, "14 правил фильтра"},
      {20, "20 правил фильтра"},
  };
  for (const auto& c : cases) EXPECT_EQ(ru.filterRuleCount(c.count), c.text) << c.count;
}

// Messages with a text of their own for zero must show it in place of the many form with a 0, as
// pairingCount does. Others let more than the noun vary with the count, so the whole phrase is
// compared.
TEST(SlavicPlurals, TheZeroAndOtherOnlyMessagesAtTheDecidingCounts) {
  const AppLocalizations pl = catalogue("pl");
  EXPECT_EQ(pl.pairingCount(0), "Brak powiązań");
  EXPECT_EQ(pl.pairingCount(1), "1 powiązanie");
  EXPECT_EQ(pl.pairingCount(22), "22 powiązania");
  EXPECT_EQ(pl.pairingCount(25), "25 powiązań");
  EXPECT_EQ(pl.pairingCount(1000000), "1000000 powiązań");
  const AppLocalizations ru = catalogue("ru");
  EXPECT_EQ(ru.pairingCount(0), "Нет привязок");
  EXPECT_EQ(ru.pairingCount(21), "21 привязка");
  EXPECT_EQ(ru.pairingCount(111), "111 привязок");
  // The verb belongs to the plural form too: it is singular for 101 and 12 but plural for 4.
  EXPECT_EQ(ru.watchingFolders(101), "отслеживается 101 папка");
  EXPECT_EQ(ru.watchingFolders(4), "отслеживаются 4 папки");
  EXPECT_EQ(ru.watchingFolders(12), "отслеживается 12 папок");
  EXPECT_EQ(ru.accountInUseError(21), "Используется в 21 привязке. Сначала удалите эту привязку.");
  EXPECT_EQ(ru.resolvedConflictsNote(1), "решён 1 конфликт");
  EXPECT_EQ(ru.resolvedConflictsNote(25), "решено 25 конфликтов");
  EXPECT_EQ(ru.deletionsAwaitingApproval(21), "21 удаление ждёт подтверждения");
  EXPECT_EQ(ru.deletionsAwaitingApproval(12), "12 удалений ждут подтверждения");
  EXPECT_EQ(pl.deletionsAwaitingApproval(3), "3 usunięcia czekają na zatwierdzenie");
  EXPECT_EQ(pl.deletionsAwaitingApproval(12), "12 usunięć czeka na zatwierdzenie");
  // The pairing's name and the count go into the same text, and the count alone picks the form.
  EXPECT_EQ(pl.syncTransferredFilesBody("Photos", 1), "Photos: przesłano 1 plik.");
  EXPECT_EQ(pl.syncTransferredFilesBody("Photos", 12), "Photos: przesłano 12 plików.");
  EXPECT_EQ(ru.syncTransferredFilesBody("Photos", 22), "«Photos»: передано 22 файла.");
}

// The CLDR category of each deciding count, written out rather than derived.
enum class Form { zero, one, few, many };

struct CountForm {
  std::int64_t count;
  Form form;
};

// Form::zero marks the count 0, for which a message may have a text of its own; by the plural
// rules of both languages 0 belongs to many. The larger counts show that only the ending matters:
// 1234 ends in 34 and is few, 1212 ends in 12 and is many.
const CountForm kPolishForms[] = {{0, Form::zero},  {1, Form::one},    {2, Form::few},    {4, Form::few},
                                  {5, Form::many},  {12, Form::many},  {21, Form::many},  {22, Form::few},
                                  {25, Form::many}, {101, Form::many}, {111, Form::many}, {1000000, Form::many},
                                  {102, Form::few}, {112, Form::many}, {1234, Form::few}, {1212, Form::many}};
// 1001 ends in 01 and is one, while 1011 ends in 11 and is many.
const CountForm kRussianForms[] = {{0, Form::zero},  {1, Form::one},   {2, Form::few},    {4, Form::few},
                                   {5, Form::many},  {12, Form::many}, {21, Form::one},   {22, Form::few},
                                   {25, Form::many}, {101, Form::one}, {111, Form::many}, {1000000, Form::many},
                                   {31, Form::one},  {20, Form::many}, {1001, Form::one}, {1011, Form::many}};

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. The searched text must not be empty, since an empty one
// matches everywhere.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The text a count must show: the zero form for 0 where there is one, else
// the form of the count's category, else other; around it the fixed text.
std::string expectedText(const PluralForms& forms, const CountForm& c) {
  std::string_view form;
  switch (c.form) {
    // Without a zero text, 0 falls back to many, its category in both languages, and then to
    // other.
    case Form::zero:
      form = present(forms.zero) ? forms.zero : present(forms.many) ? forms.many : forms.other;
      break;
    // From here on a missing form goes straight to other, without trying a neighbouring category.
    case Form::one:
      form = present(forms.one) ? forms.one : forms.other;
      break;
    case Form::few:
      form = present(forms.few) ? forms.few : forms.other;
      break;
    case Form::many:
      form = present(forms.many) ? forms.many : forms.other;
      break;
  }
  // The pieces are joined before filling in, so placeholders in the fixed parts are replaced as
  // well. Replacing one name after another works here because none of the inserted values contains
  // a placeholder.
  std::string text = std::string(forms.before) + std::string(form) + std::string(forms.after);
  text = replaceAll(text, "{count}", std::to_string(c.count));
  text = replaceAll(text, "{pairing}", "Photos");
  return replaceAll(text, "{order}", "Most recent first");
}

// Walking the message's own parameter list puts the arguments in the order the message expects.
// The sample texts must stay equal to those that expectedText fills in, or each message with a
// text parameter would fail. A text parameter not called pairing gets the sort order's sample.
std::vector<MessageArg> argumentsFor(MessageKey key, std::int64_t count) {
  std::vector<MessageArg> args;
  for (const ParamSpec& p : messageSpec(key)) {
    if (p.type == ParamType::integer)
      args.emplace_back(count);
    else if (p.name == "pairing")
      args.emplace_back(std::string_view("Photos"));
    else
      args.emplace_back(std::string_view("Most recent first"));
  }
  return args;
}

class SlavicPluralMessages : public ::testing::TestWithParam<std::string_view> {};

// The language code becomes the suffix of the test name, so a failure shows its language instead
// of an index.
INSTANTIATE_TEST_SUITE_P(Languages, SlavicPluralMessages, ::testing::Values("pl", "ru"),
                         [](const auto& info) { return std::string(info.param); });

// Compares two separate routes to the same text: the catalogue's own plural selection, and
// expectedText, which picks from the fixed forms by the handwritten category.
TEST_P(SlavicPluralMessages, EveryMessageShowsTheFormOfEachCountsCategory) {
  const std::string_view code = GetParam();
  const AppLocalizations l10n = catalogue(code);
  // Spans give both branches one type, so the two tables may come to differ in length.
  const std::span<const CountForm> counts =
      code == "pl" ? std::span<const CountForm>(kPolishForms) : std::span<const CountForm>(kRussianForms);
  int messages = 0;
  for (const auto& e : kFixedPlurals) {
    // The fixed table holds rows for other languages as well.
    if (e.code != code) continue;
    ++messages;
    for (const auto& c : counts) {
      const auto args = argumentsFor(e.key, c.count);
      EXPECT_EQ(l10n.message(e.key, args), expectedText(e.forms, c)) << keyName(e.key) << " " << c.count;
    }
  }
  // Guards against a loop that compared too little, for example because the code matched no row.
  // The number has to change when a plural message is added or removed.
  EXPECT_EQ(messages, 17);
}

}  // namespace
}  // namespace tw::l10n
