// The Japanese, Korean, Chinese, Polish and Russian catalogues: complete and
// consistent, their fixed texts word for word, the typography and register
// rules that hold across many keys, and the places where they join with the
// screens' sentences.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/consistency.h"
#include "app/l10n/tests/asia_fixed_texts.h"

namespace tw::l10n {
namespace {

using testing::kFixedHeads;
using testing::kFixedPlurals;
using testing::kFixedTexts;

// Reads the raw tables, with placeholders still unfilled. A null pointer from ownCatalogue becomes
// an exception naming the language, so a test fails with a readable message instead of
// dereferencing null.
const CatalogueData& tablesOf(std::string_view code) {
  const CatalogueData* data = ownCatalogue(code);
  if (data == nullptr) throw std::runtime_error("no tables for " + std::string(code));
  return *data;
}

// Goes through the locale lookup instead of the tables, so tests built on it see finished
// sentences with plural forms chosen and values put in.
AppLocalizations catalogue(std::string_view code) {
  return lookupAppLocalizations(Locale{std::string(code)});
}

// Makes plural forms comparable as printable strings. A form that is not present becomes "(none)"
// and a present one is wrapped in quotes, so two absent forms count as equal and a failure shows
// which side lacks the form.
std::string show(std::string_view form) {
  return present(form) ? "\"" + std::string(form) + "\"" : "(none)";
}

// Holds no state. The parameter is the bare language code, and each TEST_P below runs once for
// each of the five.
class AsiaCatalogue : public ::testing::TestWithParam<std::string_view> {};

// The code doubles as the suffix of the test name. GoogleTest accepts only unique names of
// letters, digits and underscores there, so a code such as "zh-TW" would have to be rewritten
// first.
INSTANTIATE_TEST_SUITE_P(Languages, AsiaCatalogue, ::testing::Values("ja", "ko", "zh", "pl", "ru"),
                         [](const auto& info) { return std::string(info.param); });

// A language whose table file is missing from the build would silently show
// the English texts.
TEST_P(AsiaCatalogue, HasItsOwnTablesAndCode) {
  const CatalogueData* data = ownCatalogue(GetParam());
  // Must be an ASSERT, because the lines below dereference the pointer.
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data, &catalogueEn());
  EXPECT_EQ(data->languageCode, GetParam());
  const AppLocalizations l10n = catalogue(GetParam());
  EXPECT_EQ(l10n.localeCode(), GetParam());
  // Compares addresses, not texts: the lookup has to hand out the very table object that
  // ownCatalogue returns.
  EXPECT_EQ(&l10n.data(), data);
}

TEST_P(AsiaCatalogue, PassesTheConsistencyCheck) {
  const auto problems = checkCatalogue(tablesOf(GetParam()));
  // Gathers the whole list first, so a single failure prints every problem instead of only the
  // first.
  std::string all;
  for (const auto& p : problems) all += p + "\n";
  EXPECT_TRUE(problems.empty()) << all;
}

// Placeholders keep the English order except where the grammar moves them:
// Japanese chosenSummary and Korean deleteRemoteHeadline name the total first.
TEST_P(AsiaCatalogue, KeepsTheEnglishPlaceholderOrderOutsideTheTwoReorderedMessages) {
  const std::string_view code = GetParam();
  const auto problems = checkCatalogue(tablesOf(code), catalogueEn(), CheckOptions{.placeholdersInEnglishOrder = true});
  // Stays empty for Chinese, Polish and Russian, which therefore must report no reordering at all.
  std::vector<std::string> expectedPrefixes;
  if (code == "ja") expectedPrefixes = {"ja chosenSummary"};
  if (code == "ko") expectedPrefixes = {"ko deleteRemoteHeadline"};
  // The sizes must match before the loop indexes expectedPrefixes by the position of a problem.
  // The empty() test in the message matters when a language expected a problem and got none, since
  // front() on an empty vector is undefined.
  ASSERT_EQ(problems.size(), expectedPrefixes.size()) << (problems.empty() ? "" : problems.front());
  for (std::size_t i = 0; i < problems.size(); ++i)
    EXPECT_TRUE(problems[i].starts_with(expectedPrefixes[i])) << problems[i];
}

// The texts that equal English are names and examples only; any other equal
// text is an untranslated one.
TEST_P(AsiaCatalogue, EqualsEnglishOnlyInNamesAndExamples) {
  // Most of these keys hold names that stay as they are. syncFailureBody is here because its
  // pattern is only two values and a colon, as in "Photos: x".
  const std::set<std::string_view> six{"providerGithubLabel", "providerSftpLabel",     "providerWebdavLabel",
                                       "providerS3Summary",   "providerWebdavSummary", "syncFailureBody"};
  std::set<std::string_view> allowed;
  const std::string_view code = GetParam();
  if (code == "ja") allowed = six;
  if (code == "ko" || code == "ru") {
    allowed = six;
    // Korean and Russian keep "photos/2026". Japanese ("写真/2026") and Polish ("zdjęcia/2026")
    // translate the folder name, so the key is not allowed for them.
    allowed.insert("remoteFolderExample");
  }
  // Shorter than the shared six: Chinese lists services with "、" and joins the failure body with
  // "：", so both provider summaries and syncFailureBody differ from English.
  if (code == "zh")
    allowed = {"providerGithubLabel", "providerSftpLabel", "providerWebdavLabel", "remoteFolderExample"};
  if (code == "pl") {
    allowed = six;
    // Words that Polish spells as English does, such as "Bucket" and "Status".
    allowed.insert({"fieldBucket", "fieldHost", "fieldPort", "fieldRegion", "folderSection", "statusColumn"});
  }

  const CatalogueData& own = tablesOf(code);
  const CatalogueData& en = catalogueEn();
  // Collects key names, not texts, so a failure lists exactly the keys to look at.
  std::set<std::string_view> equal;
  for (std::size_t i = 0; i < kTextKeyCount; ++i) {
    const auto key = static_cast<TextKey>(i);
    if (own.text(key) == en.text(key)) equal.insert(keyName(key));
  }
  for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
    const auto key = static_cast<MessageKey>(i);
    const MessageText& a = own.message(key);
    const MessageText& b = en.message(key);
    // The kind is checked first because only simple messages are compared by their text. Plural
    // messages are compared by the other form alone, so an equal one form goes unnoticed while
    // other differs.
    if (a.kind == MessageKind::simple && a.text == b.text) equal.insert(keyName(key));
    if (a.kind == MessageKind::plural && a.forms.other == b.forms.other) equal.insert(keyName(key));
  }
  // The sets must match in both directions. A text left in English appears as an extra key, and a
  // key that gets translated later must also leave the allowed list or the test fails.
  EXPECT_EQ(equal, allowed);
}

// Keys whose English texts differ but which read the same in the language.
TEST_P(AsiaCatalogue, SharesTextsWhereTheLanguageDoes) {
  using T = TextKey;
  const std::string_view code = GetParam();
  // These two pairs hold in all five languages. The conditions below add further groups for the
  // languages they name, so a language can collect groups from several of them.
  std::vector<std::vector<T>> groups{{T::closeAction, T::dismissLabel}, {T::twoWayDirection, T::twoWayStatus}};
  const bool cjk = code == "ja" || code == "ko" || code == "zh";
  if (cjk) {
    groups.insert(groups.end(), {{T::accountColumn, T::accountField, T::accountsTitle},
                                 {T::fileColumn, T::filesLabel, T::filesTarget},
                                 {T::folderSection, T::foldersLabel, T::foldersTarget},
                                 {T::downloadAction, T::pullDirection},
                                 {T::pairingColumn, T::pairingsTitle},
                                 {T::recentRunsHeading, T::recentRunsLabel},
                                 {T::scanSetupCodeAction, T::scanSetupCodeTitle},
                                 {T::theirsChoice, T::theirsLabel}});
  }
  if (code == "ja" || code == "ko")
    groups.insert(groups.end(), {{T::mineChoice, T::yoursLabel}, {T::remoteFallback, T::remoteSide}});
  if (code == "ko" || code == "zh")
    groups.insert(groups.end(),
                  {{T::modifiedAfterAction, T::modifiedAfterShort}, {T::modifiedBeforeAction, T::modifiedBeforeShort}});
  if (code == "ko") groups.push_back({T::concurrencyField, T::parallelTransfersLabel});
  if (code == "zh") groups.push_back({T::bothChoice, T::keepBothAction});
  if (code == "pl")
    groups.insert(groups.end(), {{T::completedStatus, T::finishedColumn}, {T::noPairingsStatus, T::noPairingsTitle}});
  // Both Russian pairs show up in the quoted texts further down: "Завершено" for completedStatus
  // and "Ошибка" for genericError.
  if (code == "ru")
    groups.insert(groups.end(), {{T::completedStatus, T::finishedColumn}, {T::failedStatus, T::genericError}});

  // Each key is compared with the first of its group. Equality carries over, so this proves the
  // whole group alike without testing every pair; the first key merely meets itself.
  const CatalogueData& own = tablesOf(code);
  for (const auto& group : groups)
    for (T key : group)
      EXPECT_EQ(own.text(key), own.text(group.front())) << keyName(key) << " vs " << keyName(group.front());

  // Chinese keeps "mine" apart from "yours" and the remote side apart from the remote store.
  if (code == "zh") {
    EXPECT_NE(own.text(T::mineChoice), own.text(T::yoursLabel));
    EXPECT_NE(own.text(T::remoteFallback), own.text(T::remoteSide));
  }
}

// Japanese, Chinese and Russian end with the single character "…", Korean and Polish with three
// ASCII dots. Each branch also rules out the other style anywhere in the text, so a mixture fails.
TEST_P(AsiaCatalogue, ProgressTextsEndInTheLanguagesEllipsis) {
  const std::string_view code = GetParam();
  const bool single = code == "ja" || code == "zh" || code == "ru";
  const AppLocalizations l10n = catalogue(code);
  for (std::string_view text : {l10n.applyingAction(), l10n.openingAction(), l10n.openingSetupAction(),
                                l10n.savingAction(), l10n.testingAction()}) {
    if (single) {
      EXPECT_TRUE(text.ends_with("…")) << text;
      // The doubled Chinese ellipsis also ends with "…", so the check above would let it through.
      EXPECT_FALSE(text.ends_with("……")) << text;
      EXPECT_EQ(text.find("..."), std::string_view::npos) << text;
    } else {
      EXPECT_TRUE(text.ends_with("...")) << text;
      EXPECT_EQ(text.find("…"), std::string_view::npos) << text;
    }
  }
  // Applies to all five languages, including Korean and Polish, whose progress texts use dots.
  // Chinese begins with "……" here, which still starts with "…" and passes.
  EXPECT_TRUE(l10n.andMore(4).starts_with("…")) << l10n.andMore(4);
}

TEST(AsiaFixedTexts, CoreVocabularySamplesAndRulePiecesWordForWord) {
  for (const auto& e : kFixedTexts) EXPECT_EQ(tablesOf(e.code).text(e.key), e.text) << e.code << " " << keyName(e.key);
  // Compares the stored pattern itself, so the expected side keeps its placeholders in braces.
  for (const auto& e : kFixedHeads)
    EXPECT_EQ(tablesOf(e.code).message(e.key).text, e.pattern) << e.code << " " << keyName(e.key);
}

TEST(AsiaFixedTexts, EveryPluralMessageHasExactlyItsFormsWordForWord) {
  std::set<std::pair<std::string_view, MessageKey>> covered;
  for (const auto& e : kFixedPlurals) {
    const MessageText& m = tablesOf(e.code).message(e.key);
    // Stops the test at the first entry that is not plural, since comparing its forms would only
    // add noise.
    ASSERT_EQ(m.kind, MessageKind::plural) << e.code << " " << keyName(e.key);
    const PluralForms& got = m.forms;
    const PluralForms& want = e.forms;
    const auto where = std::string(e.code) + " " + std::string(keyName(e.key));
    // All seven pieces are compared, absent ones included. A form added to a language that should
    // not have it fails here, just as a changed wording does.
    EXPECT_EQ(show(got.before), show(want.before)) << where << " before";
    EXPECT_EQ(show(got.zero), show(want.zero)) << where << " zero";
    EXPECT_EQ(show(got.one), show(want.one)) << where << " one";
    EXPECT_EQ(show(got.few), show(want.few)) << where << " few";
    EXPECT_EQ(show(got.many), show(want.many)) << where << " many";
    EXPECT_EQ(show(got.other), show(want.other)) << where << " other";
    EXPECT_EQ(show(got.after), show(want.after)) << where << " after";
    // A set, so an entry listed twice counts once.
    covered.insert({e.code, e.key});
  }
  // Five languages times 17 plural messages gives 85 distinct pairs. If one entry is dropped, or
  // replaced by a copy of another, the count falls to 84 and the test fails, even though every
  // remaining text matches. A new plural message needs a row for each language and a new number
  // here.
  EXPECT_EQ(covered.size(), 5u * 17u);
}

struct QuotedText {
  std::string_view code;
  TextKey key;
  std::string_view text;
};

// Further fixed texts: examples, marks and the toolkit's own short labels.
TEST(AsiaFixedTexts, QuotedPlainTexts) {
  using T = TextKey;
  const QuotedText cases[] = {
      {"ja", T::remoteFolderExample, "写真/2026"},
      {"pl", T::remoteFolderExample, "zdjęcia/2026"},
      {"ko", T::remoteFolderExample, "photos/2026"},
      {"zh", T::remoteFolderExample, "photos/2026"},
      {"ru", T::remoteFolderExample, "photos/2026"},
      {"ja", T::helperBasePath, "サーバー上の絶対パス。例: /home/ユーザー名"},
      {"pl", T::helperBasePath, "Ścieżka bezwzględna na serwerze, na przykład /home/ty"},
      {"pl", T::sizeFormatError, "Rozmiar musi wyglądać jak 500, 10 MB lub 1,5 GiB."},
      {"zh", T::deviceNameHelp, "用于命名冲突副本，并在你传输此配置时显示在另一台设备上。"},
      {"ja", T::applyingAction, "適用中…"},
      {"zh", T::applyingAction, "正在应用…"},
      {"ru", T::applyingAction, "Применение…"},
      {"ko", T::applyingAction, "적용하는 중..."},
      {"pl", T::applyingAction, "Stosowanie..."},
      {"pl", T::filterPatternRequired, "Podaj wzorzec"},
      {"ko", T::filterPatternRequired, "패턴을 입력하세요"},
      {"ko", T::connectedMessage, "연결됐어요."},
      {"pl", T::recentRunsHeading, "OSTATNIE URUCHOMIENIA"},
      {"ru", T::reviewBeforeRun, "ПРОВЕРЬТЕ ПЕРЕД ЗАПУСКОМ"},
      {"ja", T::openTarnwickerAction, "Tarnwickerを開く"},
      {"ko", T::openTarnwickerAction, "Tarnwicker 열기"},
      {"zh", T::openTarnwickerAction, "打开 Tarnwicker"},
      {"ja", T::closeAction, "閉じる"},
      {"ko", T::closeAction, "닫기"},
      {"zh", T::closeAction, "关闭"},
      {"pl", T::closeAction, "Zamknij"},
      {"ru", T::closeAction, "Закрыть"},
      {"ja", T::deleteAction, "削除"},
      {"ko", T::deleteAction, "삭제"},
      {"zh", T::deleteAction, "删除"},
      {"pl", T::deleteAction, "Usuń"},
      {"ru", T::deleteAction, "Удалить"},
      {"ja", T::moreAction, "その他"},
      {"ko", T::moreAction, "더 보기"},
      {"zh", T::moreAction, "更多"},
      {"pl", T::moreAction, "Więcej"},
      {"ru", T::moreAction, "Ещё"},
      {"ja", T::selectedSemantics, "選択済み"},
      {"ko", T::selectedSemantics, "선택됨"},
      {"zh", T::selectedSemantics, "已选择"},
      {"pl", T::selectedSemantics, "Wybrane"},
      {"ru", T::selectedSemantics, "Выбрано"},
      {"ja", T::providerS3Summary, "AWS S3, Cloudflare R2, Backblaze B2, MinIO, Wasabi"},
      {"zh", T::providerS3Summary, "AWS S3、Cloudflare R2、Backblaze B2、MinIO、Wasabi"},
      {"zh", T::providerWebdavSummary, "Nextcloud、ownCloud、Apache mod_dav、Fastmail Files"},
      {"pl", T::fieldBucket, "Bucket"},
      {"pl", T::statusColumn, "Status"},
      {"pl", T::completedStatus, "Zakończono"},
      {"pl", T::noPairingsTitle, "Brak powiązań"},
      {"ru", T::completedStatus, "Завершено"},
      {"ru", T::genericError, "Ошибка"},
  };
  // Each row is checked against the raw table, so a failure names the language and key of that row
  // and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(tablesOf(c.code).text(c.key), c.text) << c.code << " " << keyName(c.key);
}

// The example hosts of the helper texts stay those of English behind the
// translated lead-in; Japanese and Polish localise only the user's part.
TEST(AsiaFixedTexts, HelperExamplesKeepTheEnglishHosts) {
  const CatalogueData& en = catalogueEn();
  const std::string_view enEndpoint = en.text(TextKey::helperEndpoint);
  // Takes what follows the last space of the English text. With no space at all, rfind gives npos,
  // npos + 1 wraps to 0 and the whole text would count as the host.
  const std::string host(enEndpoint.substr(enEndpoint.rfind(' ') + 1));
  const std::string_view enUrl = en.text(TextKey::helperWebdavUrl);
  const std::string url(enUrl.substr(enUrl.find("https://")));
  // Cuts after the last slash and keeps the slash, so an address ending in "/dav/you" leaves a
  // stem ending in "/dav/", to which each language adds its own last segment.
  const std::string urlStem = url.substr(0, url.rfind('/') + 1);
  for (std::string_view code : {"ja", "ko", "zh", "pl", "ru"}) {
    const CatalogueData& own = tablesOf(code);
    const std::string_view endpoint = own.text(TextKey::helperEndpoint);
    EXPECT_TRUE(endpoint.ends_with(host)) << code << " " << endpoint;
    // The shared ending alone would also pass for an untranslated text, so the whole text must
    // differ from English as well.
    EXPECT_NE(endpoint, enEndpoint) << code;
    const std::string_view webdav = own.text(TextKey::helperWebdavUrl);
    // Korean, Chinese and Russian keep the English "you".
    const std::string lastSegment = code == "ja" ? "ユーザー名" : code == "pl" ? "ty" : "you";
    EXPECT_TRUE(webdav.ends_with(urlStem + lastSegment)) << code << " " << webdav;
    EXPECT_NE(webdav, enUrl) << code;
  }
}

struct QuotedMessage {
  std::string_view code;
  // A plain function pointer, which works because the lambdas in the table capture nothing. Each
  // one calls a typed method, so a changed signature breaks the build instead of a test.
  std::string (*make)(const AppLocalizations&);
  std::string_view text;
};

TEST(AsiaFixedTexts, QuotedMessagesWithTheirValues) {
  using L = const AppLocalizations&;
  // Several rows pass a placeholder such as "{name}" as the value, so the expected text reads like
  // the table's pattern and shows the marks around it. Rows with several counts use different
  // numbers to reveal swapped arguments: chosenSummary(2, 5, 3) must give "5件中2件" in Japanese,
  // with the total 5 ahead of the chosen 2. The "|" in the Polish and Russian durations marks
  // where one piece ends, because those pieces contain spaces themselves.
  const QuotedMessage cases[] = {
      {"ja", [](L l) { return l.deleteAccountTitle("{name}"); }, "アカウント「{name}」を削除しますか？"},
      {"zh", [](L l) { return l.deleteAccountTitle("{name}"); }, "删除账户“{name}”？"},
      {"pl", [](L l) { return l.deleteAccountTitle("{name}"); }, "Usunąć konto „{name}”?"},
      {"ru", [](L l) { return l.deleteAccountTitle("{name}"); }, "Удалить аккаунт «{name}»?"},
      {"ko", [](L l) { return l.deleteAccountTitle("{name}"); }, "'{name}' 계정을 삭제할까요?"},
      {"ru", [](L l) { return l.pauseNamed("{name}"); }, "Приостановить «{name}»"},
      {"ru", [](L l) { return l.fieldRequiredMessage("{field}"); }, "Поле «{field}» обязательно"},
      {"pl", [](L l) { return l.fieldRequiredMessage("{field}"); }, "Pole {field} jest wymagane"},
      {"pl", [](L l) { return l.fieldNumberMessage("{field}"); }, "Pole {field} musi być liczbą"},
      {"ko", [](L l) { return l.fieldRequiredMessage("{field}"); }, "{field}은(는) 필수예요"},
      {"ko", [](L l) { return l.fieldNumberMessage("{field}"); }, "{field}은(는) 숫자여야 해요"},
      {"ja", [](L l) { return l.failedMessage("{error}"); }, "失敗しました: {error}"},
      {"zh", [](L l) { return l.failedMessage("{error}"); }, "失败：{error}"},
      {"ja", [](L l) { return l.chosenSummary(2, 5, 3); }, "5件中2件を選択済み · 3件が未解決"},
      {"ko", [](L l) { return l.deleteRemoteHeadline(3, 40); }, "이 실행은 대상의 파일 40개 중 3개를 삭제해요"},
      {"zh", [](L l) { return l.andMore(4); }, "……还有 4 项"},
      {"ja", [](L l) { return l.deleteFilesAction(7); }, "7件のファイルを削除"},
      {"zh", [](L l) { return l.deleteFilesAction(7); }, "删除 7 个文件"},
      {"zh", [](L l) { return l.applyChoicesAction(3); }, "应用 3 项选择"},
      {"zh", [](L l) { return l.conflictsToReview(3); }, "3 项待审核"},
      {"ja", [](L l) { return l.syncFailureBody("Photos", "x"); }, "Photos: x"},
      {"ko", [](L l) { return l.syncFailureBody("Photos", "x"); }, "Photos: x"},
      {"pl", [](L l) { return l.syncFailureBody("Photos", "x"); }, "Photos: x"},
      {"ru", [](L l) { return l.syncFailureBody("Photos", "x"); }, "Photos: x"},
      {"zh", [](L l) { return l.syncFailureBody("Photos", "x"); }, "Photos：x"},
      {"ru", [](L l) { return l.syncTransferredFilesBody("Photos", 21); }, "«Photos»: передан 21 файл."},
      {"ja", [](L l) { return l.daysShort(3) + l.hoursShort(4) + l.minutesShort(5); }, "3日4時間5分"},
      {"ko", [](L l) { return l.daysShort(3) + l.hoursShort(4) + l.minutesShort(5); }, "3일4시간5분"},
      {"zh", [](L l) { return l.daysShort(3) + l.hoursShort(4) + l.minutesShort(5); }, "3天4时5分"},
      {"pl", [](L l) { return l.daysShort(3) + "|" + l.hoursShort(4) + "|" + l.minutesShort(5); },
       "3 dni|4 godz.|5 min"},
      {"ru", [](L l) { return l.daysShort(3) + "|" + l.hoursShort(4) + "|" + l.minutesShort(5); }, "3 дн|4 ч|5 мин"},
  };
  // The localizations object is a temporary that lives until the comparison ends; make returns an
  // owned string, so nothing refers to it afterwards.
  for (const auto& c : cases) EXPECT_EQ(c.make(catalogue(c.code)), c.text) << c.code;
}

// Russian sets a name in « » also where English has no quotes.
TEST(AsiaTypography, RussianQuotesNamesInTheseMessages) {
  // The name passed in carries no marks, so any « » found around it must come from the message.
  const AppLocalizations ru = catalogue("ru");
  for (const std::string& text : {ru.fieldNumberMessage("Порт"), ru.fieldRequiredMessage("Порт"), ru.pauseNamed("Порт"),
                                  ru.previewNamed("Порт"), ru.resumeNamed("Порт"), ru.syncNamedNow("Порт"),
                                  ru.syncNeedsReviewBody("Порт"), ru.syncTransferredFilesBody("Порт", 5)})
    EXPECT_NE(text.find("«Порт»"), std::string::npos) << text;
}

TEST(AsiaTypography, QuotedNamesUseEachLanguagesMarks) {
  struct Case {
    std::string_view code, open, close;
  };
  for (const Case c : {Case{"ja", "「", "」"}, Case{"zh", "“", "”"}, Case{"pl", "„", "”"}, Case{"ru", "«", "»"},
                       Case{"ko", "'", "'"}}) {
    const AppLocalizations l10n = catalogue(c.code);
    // Searches for the name together with both marks, so a right opening mark with a wrong closing
    // one fails. Korean uses the same straight single quote on both sides.
    const std::string quoted = std::string(c.open) + "Photos" + std::string(c.close);
    EXPECT_NE(l10n.deletePairingTitle("Photos").find(quoted), std::string::npos) << l10n.deletePairingTitle("Photos");
    EXPECT_NE(l10n.deleteAccountTitle("Photos").find(quoted), std::string::npos) << l10n.deleteAccountTitle("Photos");
  }
  // Korean keeps the double quotes English has around a pairing.
  for (std::string_view code : {"ja", "zh", "pl", "ru"})
    for (const std::string& body :
         {catalogue(code).deleteLocalBody("Photos"), catalogue(code).deleteRemoteBody("Photos"),
          catalogue(code).deleteMixedBody("Photos")})
      EXPECT_EQ(body.find("\"Photos\""), std::string::npos) << code << " " << body;
}

TEST(AsiaTypography, PolishAndRussianCapitalsStayCapitals) {
  for (std::string_view code : {"pl", "ru"}) {
    const AppLocalizations l10n = catalogue(code);
    // The counts reach different plural forms: 1 takes the one form, 5 the many form and 3 the few
    // form, each of which has to be in capitals separately. "4:09" contains no letter, so a
    // lower-case hit can only come from the catalogue. The letters searched for are a sample,
    // mostly vowels, not the full alphabets. Latin and Cyrillic "а", "е" and "о" look alike but
    // are different characters, so both sets are needed.
    for (const std::string& text : {std::string(l10n.bothVersionsKept()), std::string(l10n.reviewBeforeRun()),
                                    std::string(l10n.recentRunsHeading()), l10n.conflictsOpenHeading(1),
                                    l10n.conflictsOpenHeading(5), l10n.filterRulesSummary(3), l10n.expiresIn("4:09")}) {
      // Lower-case letters of the two alphabets (ASCII, Polish, Cyrillic).
      for (std::string_view lower : {"a", "e", "o", "i", "ą", "ę", "ó", "ł", "а", "е", "о", "и", "ы", "ё"})
        EXPECT_EQ(text.find(lower), std::string::npos) << code << " " << text;
    }
  }
}

TEST(AsiaTypography, ChineseSetsCountsAndTheProductNameApartWithSpaces) {
  const AppLocalizations zh = catalogue("zh");
  EXPECT_EQ(zh.deleteFilesAction(12), "删除 12 个文件");
  EXPECT_EQ(zh.accountCount(2), "2 个账户");
  EXPECT_EQ(zh.updateReady("1.4.0"), "Tarnwicker 1.4.0 已可下载。");
  // The contrast to Chinese: in Japanese the number touches the counter, with no space on either
  // side.
  const AppLocalizations ja = catalogue("ja");
  EXPECT_EQ(ja.deleteFilesAction(12), "12件のファイルを削除");
  EXPECT_EQ(ja.filterRuleCount(12), "12件のフィルタルール");
}

// Every text of a table with the key it belongs to: plain texts, simple
// messages and each piece of a plural message.
std::vector<std::pair<std::string, std::string_view>> allTexts(const CatalogueData& data) {
  // The names are copied, but the texts are views into the tables, so the result must not outlive
  // data.
  std::vector<std::pair<std::string, std::string_view>> out;
  for (std::size_t i = 0; i < kTextKeyCount; ++i)
    out.emplace_back(std::string(keyName(static_cast<TextKey>(i))), data.texts[i]);
  for (std::size_t i = 0; i < kMessageKeyCount; ++i) {
    const MessageText& m = data.messages[i];
    const std::string name(keyName(static_cast<MessageKey>(i)));
    if (m.kind == MessageKind::simple) out.emplace_back(name, m.text);
    // Runs for simple messages too; pieces that are not present are skipped. One key can therefore
    // appear several times, once for each piece.
    for (std::string_view piece :
         {m.forms.before, m.forms.zero, m.forms.one, m.forms.few, m.forms.many, m.forms.other, m.forms.after})
      if (present(piece)) out.emplace_back(name, piece);
  }
  return out;
}

// Searches bytes, which is sound for multi-byte marks because in UTF-8 one character's encoding
// never begins inside another's. An empty mark would match every text, so none may be passed.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> marks) {
  for (std::string_view mark : marks)
    if (text.find(mark) != std::string_view::npos) return true;
  return false;
}

// Japanese and Chinese write their sentences with full-width marks; Korean,
// Polish and Russian never use them. The service lists that Japanese keeps
// in English are the only ASCII commas.
TEST_P(AsiaCatalogue, SentencePunctuationOfTheLanguage) {
  // Works on table pieces, not finished sentences, so marks inside values put in at run time play
  // no part.
  const std::string_view code = GetParam();
  for (const auto& [key, text] : allTexts(tablesOf(code))) {
    if (code == "ja" || code == "zh") {
      if (key == "providerS3Summary" || key == "providerWebdavSummary") {
        // One comparison covers both languages. For Chinese the left side is true, so the text
        // must have no ASCII comma; for Japanese it is false, so the text must contain one.
        EXPECT_EQ(code == "zh", !containsAny(text, {","})) << key << " " << text;
        continue;
      }
      // The full stop is looked for only before a space, and at the end by the next check, so a
      // dot inside a number or file name passes.
      EXPECT_FALSE(containsAny(text, {",", "?", ". ", ";"})) << key << " " << text;
      EXPECT_FALSE(text.ends_with(".")) << key << " " << text;
      // Only Chinese is held to "：". Japanese does use a colon and a space, as in "失敗しました:
      // {error}".
      if (code == "zh") {
        EXPECT_FALSE(containsAny(text, {": "})) << key << " " << text;
      }
    } else {
      // The ellipsis is missing from this list on purpose, since Russian ends its progress texts
      // with "…".
      EXPECT_FALSE(containsAny(text, {"，", "。", "？", "：", "、", "「", "」", "（", "）"})) << key << " " << text;
    }
  }
}

// Edge cases of plural selection, locale lookup and the joined sentences.
TEST(AsiaEdgeCases, PairingCountOfZeroAndOne) {
  // Each language has its own wording for none, so the digit 0 must not appear.
  EXPECT_EQ(catalogue("ja").pairingCount(0), "連携なし");
  EXPECT_EQ(catalogue("ko").pairingCount(0), "페어링 없음");
  EXPECT_EQ(catalogue("zh").pairingCount(0), "没有配对");
  EXPECT_EQ(catalogue("pl").pairingCount(0), "Brak powiązań");
  EXPECT_EQ(catalogue("ru").pairingCount(0), "Нет привязок");

  // Polish and Russian use their one form here, while Japanese, Korean and Chinese have no such
  // form and put 1 into the general one.
  EXPECT_EQ(catalogue("ja").pairingCount(1), "1件の連携");
  EXPECT_EQ(catalogue("ko").pairingCount(1), "페어링 1개");
  EXPECT_EQ(catalogue("zh").pairingCount(1), "1 个配对");
  EXPECT_EQ(catalogue("pl").pairingCount(1), "1 powiązanie");
  EXPECT_EQ(catalogue("ru").pairingCount(1), "1 привязка");
}

TEST(AsiaEdgeCases, RunsAndReviewsWithTheirFewerForms) {
  EXPECT_EQ(catalogue("pl").runsLastThreeDays(0), "jeszcze brak");
  EXPECT_EQ(catalogue("pl").runsLastThreeDays(5), "5 w ciągu ostatnich trzech dni");
  const AppLocalizations ru = catalogue("ru");
  EXPECT_EQ(ru.runsLastThreeDays(0), "ещё не было");
  // The counts cover each Russian plural category: 1 and 21 are one, 2 and 22 few, 5, 11 and 111
  // many. 111 ends in 1 but also in 11, which excludes it from one. The wording stays the same
  // because "дня" belongs to the fixed "три", not to n.
  for (std::int64_t n : {1, 2, 5, 11, 21, 22, 111})
    EXPECT_EQ(ru.runsLastThreeDays(n), std::to_string(n) + " за последние три дня") << n;
  // This message has no wording of its own for none, so 0 is shown as a digit.
  for (std::int64_t n : {0, 1, 2, 5, 21}) EXPECT_EQ(ru.conflictsToReview(n), std::to_string(n) + " на проверку") << n;
}

// Japanese, Korean and Chinese have no one, few or many forms: every count
// reads alike, 1 and 2 included, and 0 outside the two zero messages too.
TEST(AsiaEdgeCases, JapaneseKoreanChineseReadEveryCountAlike) {
  struct Case {
    std::string_view code;
    std::string (*make)(const AppLocalizations&, std::int64_t);
    std::string_view before, after;
    // Set for rows whose message words 0 differently; the loop then leaves 0 out, and the checks
    // after it cover that case.
    bool hasZeroForm = false;
  };
  using L = const AppLocalizations&;
  const Case cases[] = {
      {"ja", [](L l, std::int64_t n) { return l.filterRuleCount(n); }, "", "件のフィルタルール"},
      {"ko", [](L l, std::int64_t n) { return l.filterRuleCount(n); }, "필터 규칙 ", "개"},
      {"zh", [](L l, std::int64_t n) { return l.filterRuleCount(n); }, "", " 条过滤规则"},
      {"ja", [](L l, std::int64_t n) { return l.conflictsToReview(n); }, "", "件確認待ち"},
      {"ko", [](L l, std::int64_t n) { return l.resolvedConflictsNote(n); }, "충돌 ", "건 해결함"},
      {"zh", [](L l, std::int64_t n) { return l.runsLastThreeDays(n); }, "过去三天运行了 ", " 次", true},
  };
  for (const auto& c : cases)
    for (std::int64_t n : {0, 1, 2, 5, 11, 21, 1000000}) {
      if (n == 0 && c.hasZeroForm) continue;
      // The number is expected as std::to_string writes it, so 1000000 has to appear without group
      // separators.
      EXPECT_EQ(c.make(catalogue(c.code), n), std::string(c.before) + std::to_string(n) + std::string(c.after))
          << c.code << " " << n;
    }
  EXPECT_EQ(catalogue("zh").runsLastThreeDays(0), "过去三天还没有运行");
  EXPECT_EQ(catalogue("ja").runsLastThreeDays(0), "まだ実行なし");
  EXPECT_EQ(catalogue("ko").runsLastThreeDays(0), "아직 없음");
}

TEST(AsiaEdgeCases, AChineseLocaleOfAnyRegionOrScriptGetsTheSimplifiedTexts) {
  for (const Locale& locale : {Locale{"zh"}, Locale{"zh", "", "CN"}, Locale{"zh", "", "TW"}, Locale{"zh", "Hans", "CN"},
                               Locale{"zh", "Hant", "HK"}}) {
    // An ASSERT, since the lookup of an unsupported locale would say nothing about Chinese.
    ASSERT_TRUE(isSupportedLocale(locale)) << locale.toString();
    const AppLocalizations l10n = lookupAppLocalizations(locale);
    // The code stays plain "zh" whatever script or region was asked for, even for "Hant".
    EXPECT_EQ(l10n.localeCode(), "zh") << locale.toString();
    EXPECT_EQ(l10n.pairingColumn(), "配对") << locale.toString();
  }
  // The platform's preferred Chinese of Taiwan reaches the same catalogue,
  // on the screens and outside them.
  const PreferredLocales taiwan = [] { return std::vector<Locale>{Locale{"zh", "Hant", "TW"}}; };
  // The preferred list comes from the function passed in, so the outcome does not depend on the
  // machine running the test. AppLocale::system is the setting that makes it count.
  EXPECT_EQ(screenLocalizations(data::AppLocale::system, taiwan).pairingColumn(), "配对");
  EXPECT_EQ(appLocalizationsFor(data::AppLocale::system, taiwan).pairingColumn(), "配对");
}

// The rule form joins head, pattern (or "this pattern") and tail with nothing
// in between.
TEST(AsiaEdgeCases, FilterRuleSentenceWithAnEmptyPattern) {
  auto sentence = [](std::string_view code, std::string_view target, bool exclude) {
    // The pieces are joined without adding anything, so each space around the pattern has to be
    // part of the catalogue. Chinese shows such spaces on both sides of "此模式", while Russian needs
    // the words to inflect around "этим шаблоном".
    const AppLocalizations l10n = catalogue(code);
    return l10n.filterRuleHead(target) + std::string(l10n.thisPattern()) +
           std::string(exclude ? l10n.filterExcludeTail() : l10n.filterIncludeTail());
  };
  EXPECT_EQ(sentence("ru", "Файлы", true),
            "Файлы, совпадающие с этим шаблоном, не будут синхронизироваться ни в одном направлении.");
  EXPECT_EQ(sentence("ko", "파일", true), "파일 중 다음 패턴과 일치하는 항목: 이 패턴. 양방향 모두 동기화되지 않아요.");
  EXPECT_EQ(sentence("pl", "Pliki", false), "Pliki pasujące do tego wzorca będą synchronizowane w każdym kierunku.");
  EXPECT_EQ(sentence("zh", "文件", false), "文件中匹配 此模式 时会同步，两个方向都会。");
  EXPECT_EQ(sentence("ja", "ファイル", true),
            "ファイルのうち このパターン に一致するものは、どちらの方向にも同期されません。");
}

// previewConflicts is the suffix of previewSummary and brings its own list
// separator; Korean holds its separator and full stop inside its only form.
TEST(AsiaEdgeCases, PreviewSummaryWithConflicts) {
  auto summary = [](std::string_view code, std::int64_t conflicts) {
    const AppLocalizations l10n = catalogue(code);
    // The conflict text is built first and passed as the last argument, so the summary itself
    // never looks at the number of conflicts.
    return l10n.previewSummary(3, "1.2 MB", 0, l10n.previewConflicts(conflicts));
  };
  EXPECT_EQ(summary("ja", 2), "転送3件（1.2 MB）、削除0件、確認が必要な競合2件をコピー");
  EXPECT_EQ(summary("ko", 2), "전송 3개(1.2 MB), 삭제 0개, 복사 후 검토할 충돌 2건.");
  EXPECT_EQ(summary("zh", 2), "传输 3 个（1.2 MB），删除 0 个，2 个冲突待复制核对。");
  // The suffix picks its own plural form: 1 gives "konflikt" in Polish, and 22 gives "конфликта"
  // in Russian, the few form.
  EXPECT_EQ(summary("pl", 1), "Do przesłania: 3 (1.2 MB), do usunięcia: 0, 1 konflikt do skopiowania i sprawdzenia.");
  EXPECT_EQ(summary("ru", 22), "К передаче: 3 (1.2 MB), к удалению: 0, 22 конфликта на копирование и проверку.");
  const AppLocalizations ru = catalogue("ru");
  // Without conflicts the caller passes just "." as the suffix. The summary ends at "0" and adds
  // no full stop itself, so an empty suffix would leave the sentence open.
  EXPECT_EQ(ru.previewSummary(3, "1.2 MB", 0, "."), "К передаче: 3 (1.2 MB), к удалению: 0.");
}

// The fixed text around the plural part: after it in Polish, inside every
// form in Russian; either way the sentence reads whole.
TEST(AsiaEdgeCases, FixedTextAroundThePluralPart) {
  // 21 takes the one form and 3 the few form, and the fixed half has to follow both.
  EXPECT_EQ(catalogue("ru").filterRulesSummary(21), "21 ПРАВИЛО · ПЕРВОЕ СОВПАДЕНИЕ ПОБЕЖДАЕТ");
  EXPECT_EQ(catalogue("ru").filterRulesSummary(3), "3 ПРАВИЛА · ПЕРВОЕ СОВПАДЕНИЕ ПОБЕЖДАЕТ");
  EXPECT_EQ(catalogue("pl").filterRulesSummary(1), "1 REGUŁA · PIERWSZE DOPASOWANIE WYGRYWA");
  // 12 ends in 2 but belongs to many, not few, hence "REGUŁ" and not "REGUŁY".
  EXPECT_EQ(catalogue("pl").filterRulesSummary(12), "12 REGUŁ · PIERWSZE DOPASOWANIE WYGRYWA");
  EXPECT_EQ(catalogue("ja").filterRulesSummary(1), "1件のルール · 最初に一致したものが優先");
  // The order text is a value supplied by the caller and appears unchanged after the separator.
  EXPECT_EQ(catalogue("ru").runsInThreeDays(21, "Сначала новые"), "21 запуск за последние три дня · Сначала новые");
  EXPECT_EQ(catalogue("zh").runsInThreeDays(1, "最新的在前"), "过去三天运行了 1 次 · 最新的在前");
}

// Every plural message of Japanese, Korean and Chinese shows its other form
// for every count, 1 and 2 included; 0 shows the zero form where there is one.
TEST(AsiaEdgeCases, EveryJapaneseKoreanChinesePluralMessageAtTheUsualCounts) {
  // Counts the entries really tested, so the loop cannot pass by skipping everything.
  int messages = 0;
  for (const auto& e : kFixedPlurals) {
    if (e.code == "pl" || e.code == "ru") continue;
    ++messages;
    const AppLocalizations l10n = catalogue(e.code);
    for (std::int64_t n : {0, 1, 2, 5, 21, 1000000}) {
      std::vector<MessageArg> args;
      // The arguments follow the message's own parameter list, so their order and types fit
      // whichever message is next. Each integer parameter receives n, and a text parameter other
      // than "pairing" receives the sort order.
      for (const ParamSpec& p : messageSpec(e.key)) {
        if (p.type == ParamType::integer)
          args.emplace_back(n);
        else
          args.emplace_back(std::string_view(p.name == "pairing" ? "Photos" : "Most recent first"));
      }
      // The same choice the catalogue has to make, written out independently: the zero form needs
      // both n == 0 and a form that is present, and everything else falls to other.
      std::string form(n == 0 && present(e.forms.zero) ? e.forms.zero : e.forms.other);
      std::string want = std::string(e.forms.before) + form + std::string(e.forms.after);
      // Fills the placeholders by hand to predict the finished sentence. The search resumes behind
      // the inserted value, so a value is never scanned again, and a placeholder that does not
      // occur is simply passed over. For n = 5, "{count}" becomes "5" wherever it stands.
      for (auto [from, to] : {std::pair<std::string, std::string>{"{count}", std::to_string(n)},
                              {"{pairing}", "Photos"},
                              {"{order}", "Most recent first"}})
        for (auto at = want.find(from); at != std::string::npos; at = want.find(from, at + to.size()))
          want.replace(at, from.size(), to);
      EXPECT_EQ(l10n.message(e.key, args), want) << e.code << " " << keyName(e.key) << " " << n;
    }
  }
  // Three languages times 17 messages, 51 in all; the number changes together with the one in the
  // word-for-word test above.
  EXPECT_EQ(messages, 3 * 17);
}

}  // namespace
}  // namespace tw::l10n
