// A language table with one fault, chosen by TW_FAULT; compiling it must fail
// with an error that names the key. Built only by the build-check tests.

#include "app/l10n/catalogue.h"

namespace tw::l10n {
namespace {

#if TW_FAULT == 1  // saveAction missing (its slot names cancelAction again)
#define TW_ENTRY(key) {TextKey::key == TextKey::saveAction ? TextKey::cancelAction : TextKey::key, "x"},
#elif TW_FAULT == 2  // cancelAction empty
#define TW_ENTRY(key) {TextKey::key, TextKey::key == TextKey::cancelAction ? "" : "x"},
#else
#define TW_ENTRY(key) {TextKey::key, "x"},
#endif
constexpr TextEntry kTexts[] = {TW_L10N_TEXT_KEYS(TW_ENTRY)
#if TW_FAULT == 3  // a misspelt key
                                    {TextKey::cancelActoin, "x"},
#endif
};

constexpr PluralForms kForms{.one = "1", .other = "{count}"};
#define TW_SIMPLE(kind, key, ...) simple(MessageKey::key, "x"),
#define TW_PLURAL(kind, key, ...) plural(MessageKey::key, kForms),
#define TW_MESSAGE_Simple TW_SIMPLE
#define TW_MESSAGE_Plural TW_PLURAL
#define TW_MESSAGE(kind, key, ...) TW_MESSAGE_##kind(kind, key)
constexpr MessageText kMessages[] = {TW_L10N_MESSAGE_KEYS(TW_MESSAGE, TW_MESSAGE, TW_MESSAGE, TW_MESSAGE)
#if TW_FAULT == 4  // inSyncCount twice
                                         simple(MessageKey::inSyncCount, "{count} in sync"),
#endif
};

#if TW_FAULT == 5  // a simple message given as plural
constexpr MessageText kWrongKind[] = {plural(MessageKey::nextIn, kForms)};
static_assert(detail::MessageWrongKind<detail::firstWrongKind(kWrongKind)>::ok);
#endif

}  // namespace

TW_L10N_DEFINE_CATALOGUE(Test, "en", kTexts, kMessages)

}  // namespace tw::l10n
