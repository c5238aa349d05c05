#pragma once
// The consistency check every language's catalogue passes, run by each
// language's test:
//   - every plain text and every message text or form is non-empty (that
//     each key has exactly one entry is checked when the table compiles);
//   - every text holds exactly the placeholders of the English text, each
//     once, and only names of the message's parameters; every form of a
//     plural message (with its fixed text before and after) holds those of
//     the English form of the same name, or of the English other form for a
//     form English lacks and for a Russian one form (which shows the count);
//   - a one form without the count spells the digit 1;
//   - every plural message carries exactly the forms its language needs
//     (requiredPluralForms).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/plural.h"

namespace tw::l10n {

// A set of plural categories.
class PluralFormSet {
 public:
  constexpr PluralFormSet() = default;
  constexpr PluralFormSet(std::initializer_list<PluralCategory> categories) {
    for (auto c : categories) bits_ |= bit(c);
  }
  constexpr bool contains(PluralCategory c) const { return (bits_ & bit(c)) != 0; }
  constexpr PluralFormSet with(PluralCategory c) const {
    PluralFormSet s = *this;
    s.bits_ |= bit(c);
    return s;
  }
  friend constexpr bool operator==(PluralFormSet, PluralFormSet) = default;
  // "zero, one, other"
  std::string toString() const;

 private:
  static constexpr std::uint8_t bit(PluralCategory c) { return static_cast<std::uint8_t>(1u << static_cast<int>(c)); }
  std::uint8_t bits_ = 0;
};

// The forms a plural message gives.
PluralFormSet formsOf(const PluralForms& forms);

// The forms the catalogue of `languageCode` must give the plural message
// `key`, exactly: one and other in de, en, es, fr, it, nl and pt; other in
// ja, ko and zh; one, few, many and other in pl and ru; plus zero wherever
// English has a zero form; Russian conflictsToReview has other only and
// Russian runsLastThreeDays zero and other only. An empty set for a code
// outside the twelve.
PluralFormSet requiredPluralForms(std::string_view languageCode, MessageKey key,
                                  const CatalogueData& english = catalogueEn());

struct CheckOptions {
  // Also require the placeholders in the English order (the European
  // catalogues keep it; the Asian ones follow their grammar).
  bool placeholdersInEnglishOrder = false;
};

// The problems of `catalogue` against `english`, one line each
// ("fr accountCount: form other lacks {count}"); empty when consistent.
std::vector<std::string> checkCatalogue(const CatalogueData& catalogue, const CatalogueData& english = catalogueEn(),
                                        CheckOptions options = {});

}  // namespace tw::l10n
