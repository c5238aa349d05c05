/*
 * Picks the text of a plural message for a count. Selection first tries the explicit zero and one
 * forms, then asks ICU for the count's category and maps that to a form, falling back to the other
 * form. The ICU rule objects are built on first use per language code and kept in one process-wide
 * cache, which is guarded by a mutex.
 */
#include "app/l10n/plural.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tw::l10n {
namespace {

struct IcuPlurals {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<icu::PluralRules>, std::less<>> rules;

  // The caller must hold `mutex`, because a miss inserts into the map. A failed creation is stored
  // as null, so it is not tried again for that code. The returned pointer stays valid after later
  // inserts, as map entries do not move and none is removed.
  const icu::PluralRules* rulesFor(std::string_view code) {
    auto it = rules.find(code);
    if (it == rules.end()) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::PluralRules> made(
          icu::PluralRules::forLocale(icu::Locale(std::string(code).c_str()), UPLURAL_TYPE_CARDINAL, status));
      if (U_FAILURE(status)) made.reset();
      it = rules.emplace(std::string(code), std::move(made)).first;
    }
    return it->second.get();
  }
};

IcuPlurals& icuPlurals() {
  static IcuPlurals instance;
  return instance;
}

PluralCategory categoryFromKeyword(const icu::UnicodeString& keyword) {
  std::string name;
  keyword.toUTF8String(name);
  if (name == "zero") return PluralCategory::zero;
  if (name == "one") return PluralCategory::one;
  if (name == "two") return PluralCategory::two;
  if (name == "few") return PluralCategory::few;
  if (name == "many") return PluralCategory::many;
  return PluralCategory::other;
}

std::string_view formFor(const PluralForms& forms, PluralCategory category) {
  switch (category) {
    case PluralCategory::zero:
      return forms.zero;
    case PluralCategory::one:
      return forms.one;
    case PluralCategory::few:
      return forms.few;
    case PluralCategory::many:
      return forms.many;
    // There is no separate text for two here, so it yields an empty view and the caller takes the
    // other form.
    case PluralCategory::two:
    case PluralCategory::other:
      break;
  }
  return {};
}

// ICU reads plural operands as doubles, which are exact only up to 2^53. The
// whole-number rules of CLDR look at remainders by powers of ten up to 10^6
// and compare with small numbers, so a large magnitude keeps its category
// when replaced by 10^12 plus its remainder by 10^12, which a double holds
// exactly. The magnitude is what the rules read (CLDR's operand n).
double pluralOperand(std::int64_t count) {
  constexpr std::uint64_t kLimit = 1'000'000'000'000ULL;
  // Adding 1 before negating keeps the lowest 64-bit value from overflowing, as its magnitude does
  // not fit a signed integer.
  const std::uint64_t magnitude =
      count < 0 ? static_cast<std::uint64_t>(-(count + 1)) + 1 : static_cast<std::uint64_t>(count);
  // 5'000'000'000'021 becomes 1'000'000'000'021, which has the same last digits. Adding kLimit
  // keeps an exact multiple of it from turning into 0, which has a category of its own in some
  // languages.
  return static_cast<double>(magnitude < kLimit ? magnitude : kLimit + magnitude % kLimit);
}

bool holdsPlaceholder(std::string_view text, std::string_view name) {
  std::string placeholder;
  placeholder.reserve(name.size() + 2);
  placeholder.append("{").append(name).append("}");
  return text.find(placeholder) != std::string_view::npos;
}

}  // namespace

std::string_view pluralCategoryName(PluralCategory category) {
  switch (category) {
    case PluralCategory::zero:
      return "zero";
    case PluralCategory::one:
      return "one";
    case PluralCategory::two:
      return "two";
    case PluralCategory::few:
      return "few";
    case PluralCategory::many:
      return "many";
    case PluralCategory::other:
      break;
  }
  return "other";
}

PluralCategory pluralCategory(std::string_view languageCode, std::int64_t count) {
  auto& icu = icuPlurals();
  // Held through select as well as the lookup, so rule objects are used by one thread at a time.
  std::lock_guard lock(icu.mutex);
  const icu::PluralRules* rules = icu.rulesFor(languageCode);
  if (rules == nullptr) return PluralCategory::other;
  return categoryFromKeyword(rules->select(pluralOperand(count)));
}

std::string_view selectPluralForm(const PluralForms& forms, std::string_view languageCode, std::int64_t count,
                                  std::string_view countName) {
  if (count == 0 && present(forms.zero)) return forms.zero;
  if (count == 1 && present(forms.one)) return forms.one;
  const PluralCategory category = pluralCategory(languageCode, count);
  std::string_view form = formFor(forms, category);
  // French 0 falls in category one; with the form "1 file" it would show the wrong number, so the
  // form is dropped and the next line takes the other form.
  if (category == PluralCategory::one && present(form) && !holdsPlaceholder(form, countName)) form = {};
  return present(form) ? form : forms.other;
}

}  // namespace tw::l10n
