/*
 * Compares one language's catalogue with the English one and describes each mismatch in a line of
 * text. checkCatalogue runs a Checker, which walks all text keys and then all message keys, and
 * sends plural messages through a further pass over their forms. Which forms a plural message
 * needs comes from the tables at the top, through requiredPluralForms, and the placeholder checks
 * are shared by plain texts, simple messages and plural forms. Findings gather in one vector in
 * the order of the walk, so a single run reports problems from many keys instead of stopping at
 * the first.
 */
#include "app/l10n/consistency.h"

#include <algorithm>
#include <array>

#include "app/l10n/message_format.h"

namespace tw::l10n {
namespace {

// This order fixes both the order in which forms are checked and the order in which toString names
// them. The category two is left out because PluralForms has no text that formText could return
// for it.
constexpr std::array<PluralCategory, 5> kFormCategories{PluralCategory::zero, PluralCategory::one, PluralCategory::few,
                                                        PluralCategory::many, PluralCategory::other};

// Lets the checks loop over categories although the forms are separate fields. For two it returns
// a default view, the same as for a value outside the enumeration. The switch has no default
// label, so a compiler can warn when a category is added and not handled here.
std::string_view formText(const PluralForms& forms, PluralCategory c) {
  switch (c) {
    case PluralCategory::zero:
      return forms.zero;
    case PluralCategory::one:
      return forms.one;
    case PluralCategory::few:
      return forms.few;
    case PluralCategory::many:
      return forms.many;
    case PluralCategory::other:
      return forms.other;
    case PluralCategory::two:
      break;
  }
  return {};
}

// One row per supported language: the forms that each of its plural messages needs before
// exceptions and the English zero form are taken into account.
struct LanguagePlurals {
  std::string_view code;
  PluralFormSet forms;
  bool oneHoldsCount;  // the one form shows the count (Russian 1, 21, 101 ...)
};

const PluralFormSet kOneOther{PluralCategory::one, PluralCategory::other};
const PluralFormSet kOther{PluralCategory::other};
// Polish and Russian use different noun forms after 1, 2 and 5, so one and other are not enough
// for them.
const PluralFormSet kSlavic{PluralCategory::one, PluralCategory::few, PluralCategory::many, PluralCategory::other};

// Polish and Russian share a form set but differ in the flag: the Polish one form serves the
// number 1 alone and may spell it out, while the Russian one form also serves 21 and must show the
// number. A new language needs a row here and a larger array size.
const std::array<LanguagePlurals, 12> kLanguagePlurals{{{"de", kOneOther, false},
                                                        {"en", kOneOther, false},
                                                        {"es", kOneOther, false},
                                                        {"fr", kOneOther, false},
                                                        {"it", kOneOther, false},
                                                        {"ja", kOther, false},
                                                        {"ko", kOther, false},
                                                        {"nl", kOneOther, false},
                                                        {"pl", kSlavic, false},
                                                        {"pt", kOneOther, false},
                                                        {"ru", kSlavic, true},
                                                        {"zh", kOther, false}}};

// Replaces the language's usual form set for a single message; language code and key must both
// match.
struct FormException {
  std::string_view code;
  MessageKey key;
  PluralFormSet forms;
};
// A set listed here is used as it stands. The zero form that English may add to other messages is
// not added to it, which is why runsLastThreeDays names zero itself.
const std::array<FormException, 2> kFormExceptions{{
    {"ru", MessageKey::conflictsToReview, PluralFormSet{PluralCategory::other}},
    {"ru", MessageKey::runsLastThreeDays, PluralFormSet{PluralCategory::zero, PluralCategory::other}},
}};

// Matches the bare language code exactly, so "de" is found and "de_DE" is not. The pointer refers
// to the constant table and stays valid; callers must handle null for an unlisted code.
const LanguagePlurals* languagePlurals(std::string_view code) {
  for (const auto& l : kLanguagePlurals)
    if (l.code == code) return &l;
  return nullptr;
}

// Writes a parameter name the way it stands in a catalogue text, so that count is reported as
// {count}.
std::string braces(std::string_view name) {
  return "{" + std::string(name) + "}";
}

// Joins names for a problem line: count and order give "{count}, {order}", and an empty list gives
// "none" so that the sentence stays readable.
std::string list(const std::vector<std::string_view>& names) {
  if (names.empty()) return "none";
  std::string out;
  for (auto n : names) out += (out.empty() ? "" : ", ") + braces(n);
  return out;
}

// Keeps references to both catalogues, which must outlive it, and collects the findings of one
// run. The result is moved out at the end, so an object serves for a single run.
class Checker {
 public:
  Checker(const CatalogueData& catalogue, const CatalogueData& english, CheckOptions options)
      : catalogue_(catalogue), english_(english), options_(options) {}

  std::vector<std::string> run() {
    // An unknown code is reported but does not end the run. requiredPluralForms then gives an
    // empty set, so each plural message that has forms is also reported as needing "none".
    if (languagePlurals(catalogue_.languageCode) == nullptr)
      problem("", "language code is not one of the twelve supported codes");
    // The casts rely on the enumerators running from 0 without gaps, with the end marker equal to
    // the count.
    for (std::size_t i = 0; i < kTextKeyCount; ++i) checkText(static_cast<TextKey>(i));
    for (std::size_t i = 0; i < kMessageKeyCount; ++i) checkMessage(static_cast<MessageKey>(i));
    return std::move(problems_);
  }

 private:
  // Puts the language code and, if there is one, the key before the finding. With code "fr", key
  // "accountCount" and "form other lacks {count}" the line is "fr accountCount: form other lacks
  // {count}"; with an empty key the colon follows the code directly.
  void problem(std::string_view key, const std::string& what) {
    std::string line(catalogue_.languageCode);
    if (!key.empty()) line.append(" ").append(key);
    problems_.push_back(line + ": " + what);
  }

  void checkText(TextKey key) {
    const auto text = catalogue_.text(key);
    if (text.empty()) problem(keyName(key), "empty text");
    // Plain texts have no parameters, so the null signature makes any placeholder in them a
    // problem, even one that English has too.
    comparePlaceholders(keyName(key), "text", text, english_.text(key), nullptr);
  }

  // Goes from the entry's existence to its kind and only then to its content. The first two checks
  // return early, because comparing the content of a missing or wrongly typed entry would only add
  // misleading follow-up problems.
  void checkMessage(MessageKey key) {
    const MessageSpec& spec = messageSpec(key);
    const MessageText& own = catalogue_.message(key);
    const MessageText& reference = english_.message(key);
    // An entry that does not carry the key it was looked up by counts as missing.
    if (own.key != key) {
      problem(spec.key, "no entry");
      return;
    }
    // The kind decides whether text or forms is read below, so it has to agree with the signature
    // first.
    if (own.kind != spec.kind) {
      problem(spec.key,
              spec.kind == MessageKind::plural ? "plural message given as simple" : "simple message given as plural");
      return;
    }
    if (spec.kind == MessageKind::simple) {
      if (own.text.empty()) problem(spec.key, "empty text");
      comparePlaceholders(spec.key, "text", own.text, reference.text, &spec);
      // The count exemption applies to plural messages only, so a simple message such as
      // inSyncCount must show its {count} like any other parameter.
      requireEveryParameter(spec, "text", own.text, true);
      return;
    }
    checkPlural(key, spec, own.forms, reference.forms);
  }

  // First compares the set of forms as a whole, then checks each form that is given, including one
  // the language does not need.
  void checkPlural(MessageKey key, const MessageSpec& spec, const PluralForms& own, const PluralForms& reference) {
    const auto* language = languagePlurals(catalogue_.languageCode);
    const PluralFormSet required = requiredPluralForms(catalogue_.languageCode, key, english_);
    const PluralFormSet given = formsOf(own);
    // The sets must be equal, so a superfluous form is reported just like a missing one.
    if (given != required)
      problem(spec.key, "gives the forms " + given.toString() + " but needs " + required.toString());
    // The fixed text around the forms belongs to what the user reads, so placeholders in it count
    // for every form. With before "{pairing}: " and the form "{count} files", the text checked is
    // "{pairing}: {count} files".
    const auto whole = [](const PluralForms& f, std::string_view form) {
      return std::string(f.before) + std::string(form) + std::string(f.after);
    };
    for (auto category : kFormCategories) {
      const auto form = formText(own, category);
      // A form that is not given was already covered by the comparison of the sets.
      if (!present(form)) continue;
      const std::string name = "form " + std::string(pluralCategoryName(category));
      // Tests the form alone, so fixed text before or after it does not make up for an empty form.
      if (form.empty()) problem(spec.key, name + " is empty");
      std::string_view referenceForm = formText(reference, category);
      // True for few, many and other, false for zero, and for one true only where the language's
      // one form covers more numbers than 1. The English one form may thus leave {count} out,
      // while the Russian one may not.
      const bool showsCount = category != PluralCategory::zero &&
                              !(category == PluralCategory::one && !(language && language->oneHoldsCount));
      // Picks the English form to compare with. Polish few has no English counterpart and is
      // measured against other; Russian one is too, because the English one form may lack the
      // {count} that Russian has to show.
      if (!present(referenceForm) || (category == PluralCategory::one && language && language->oneHoldsCount))
        referenceForm = reference.other;
      // Kept in a local string because the checks below take only views of the joined text.
      const std::string text = whole(own, form);
      comparePlaceholders(spec.key, name, text, whole(reference, referenceForm), &spec);
      requireEveryParameter(spec, name, text, showsCount);
      const auto names = placeholdersOf(text);
      const bool holdsCount = std::find(names.begin(), names.end(), kPluralCountParam) != names.end();
      // Without {count} the reader must still learn the number, so the digit has to appear
      // somewhere in the joined text, fixed parts included.
      if (category == PluralCategory::one && !holdsCount && text.find('1') == std::string::npos)
        problem(spec.key, name + " neither holds {count} nor spells 1");
    }
  }

  // Every parameter of the message appears in the text; the count only where
  // the form shows it.
  void requireEveryParameter(const MessageSpec& spec, const std::string& where, std::string_view text,
                             bool countShown) {
    const auto names = placeholdersOf(text);
    for (const auto& p : spec) {
      // Only the count is excused, and only in plural messages. In runsInThreeDays the one form
      // may omit {count} but still has to hold {order}.
      if (p.name == kPluralCountParam && spec.kind == MessageKind::plural && !countShown) continue;
      if (std::find(names.begin(), names.end(), p.name) == names.end())
        problem(spec.key, where + " lacks " + braces(p.name));
    }
  }

  // Checks the placeholders by themselves, for repeats and unknown names, and then against the
  // English text. A null spec means that no name is allowed.
  void comparePlaceholders(std::string_view key, const std::string& where, std::string_view text,
                           std::string_view englishText, const MessageSpec* spec) {
    const auto own = placeholdersOf(text);
    const auto expected = placeholdersOf(englishText);
    for (std::size_t i = 0; i < own.size(); ++i) {
      // The second condition holds only at the first occurrence, so a repeated name is reported
      // once. For name, count, name the report comes at index 0; at index 2 the search finds index
      // 0 again and nothing is added.
      if (std::count(own.begin(), own.end(), own[i]) > 1 &&
          std::find(own.begin(), own.end(), own[i]) == own.begin() + static_cast<std::ptrdiff_t>(i))
        problem(key, where + " holds " + braces(own[i]) + " more than once");
      const bool parameter = spec != nullptr && std::any_of(spec->begin(), spec->end(),
                                                            [&](const ParamSpec& p) { return p.name == own[i]; });
      if (!parameter) problem(key, where + " holds " + braces(own[i]) + ", which is no parameter");
    }
    // Sorted copies compare the names regardless of order but still count repeats. The originals
    // stay untouched for the messages and for the order check.
    auto sortedOwn = own;
    auto sortedExpected = expected;
    std::sort(sortedOwn.begin(), sortedOwn.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    // Order is looked at only once the names agree, so one text never gets both problems. If
    // English has {done} before {total}, the reverse passes unless placeholdersInEnglishOrder is
    // set.
    if (sortedOwn != sortedExpected)
      problem(key, where + " holds " + list(own) + " but English holds " + list(expected));
    else if (options_.placeholdersInEnglishOrder && own != expected)
      problem(key, where + " holds " + list(own) + " not in the English order " + list(expected));
  }

  const CatalogueData& catalogue_;
  const CatalogueData& english_;
  CheckOptions options_;
  // Findings in the order of the walk: texts before messages, each in key order.
  std::vector<std::string> problems_;
};

}  // namespace

std::string PluralFormSet::toString() const {
  std::string out;
  for (auto c : kFormCategories)
    if (contains(c)) out += (out.empty() ? "" : ", ") + std::string(pluralCategoryName(c));
  // The loop above does not cover two, so it is added last; without this a set holding only two
  // would read "none".
  if (contains(PluralCategory::two)) out += (out.empty() ? "" : ", ") + std::string("two");
  return out.empty() ? "none" : out;
}

// The counterpart of requiredPluralForms: what a message gives, in a form that can be compared
// with what it needs. Emptiness of a given form is a separate check in checkPlural.
PluralFormSet formsOf(const PluralForms& forms) {
  PluralFormSet set;
  for (auto c : kFormCategories)
    if (present(formText(forms, c))) set = set.with(c);
  return set;
}

// Looks for an exception first, then takes the language's usual set and extends it by zero if
// English has a zero form for this message. With such a form, Japanese needs zero and other, and
// Polish needs zero, one, few, many and other.
PluralFormSet requiredPluralForms(std::string_view languageCode, MessageKey key, const CatalogueData& english) {
  for (const auto& e : kFormExceptions)
    if (e.code == languageCode && e.key == key) return e.forms;
  const auto* language = languagePlurals(languageCode);
  // An unlisted language needs no forms at all, not even zero.
  if (language == nullptr) return {};
  PluralFormSet forms = language->forms;
  if (present(english.message(key).forms.zero)) forms = forms.with(PluralCategory::zero);
  return forms;
}

// The Checker lives only for this call, and the caller owns the returned lines.
std::vector<std::string> checkCatalogue(const CatalogueData& catalogue, const CatalogueData& english,
                                        CheckOptions options) {
  return Checker(catalogue, english, options).run();
}

}  // namespace tw::l10n
