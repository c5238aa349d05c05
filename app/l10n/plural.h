#pragma once
// Plural selection: which text of a plural message shows a count.

#include <cstdint>
#include <string_view>

#include "app/l10n/catalogue.h"

namespace tw::l10n {

// The CLDR cardinal plural categories.
enum class PluralCategory : std::uint8_t { zero, one, two, few, many, other };

std::string_view pluralCategoryName(PluralCategory category);

// The CLDR cardinal category of a whole number in the language with this code
// ("pt", "ru", ...), by ICU's plural rules for that code. Exact for every
// 64-bit value; a negative count takes the category of its magnitude, as
// CLDR's rules do. A code ICU does not know gets the root rule (other for
// every count). Safe to call from any thread.
PluralCategory pluralCategory(std::string_view languageCode, std::int64_t count);

// The form of a plural message that shows `count` in the language with this
// code, before and after not included:
//   1. count 0 and a zero form: the zero form;
//   2. count 1 and a one form: the one form;
//   3. otherwise the form of the count's CLDR category, or the other form when
//      the message has none for that category.
// In step 3 a one form that does not hold the count (it spells "1") is taken
// only for 1 itself, so the number shown is always the count: French and
// Portuguese 0 (CLDR one) and -1 show the other form, while Russian 21, whose
// one form holds the count, shows its one form. `countName` is the count's
// placeholder name without braces. Never fails; precondition: the other form
// is present.
std::string_view selectPluralForm(const PluralForms& forms, std::string_view languageCode, std::int64_t count,
                                  std::string_view countName = kPluralCountParam);

}  // namespace tw::l10n
