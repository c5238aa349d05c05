// Provider texts and sync error messages in Japanese, Korean, Chinese, Polish
// and Russian: the field label goes into each language's validation sentence
// with its own marks (Korean particles in both forms, Polish "Pole", Russian
// « »), and the recognised sync errors come out in the user's language.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/l10n/localized_sync_error.h"
#include "app/l10n/provider_localizations.h"

namespace tw::l10n {
namespace {

using data::ProviderDescriptor;
using data::ProviderKind;
using data::StringMap;

// Spelled out so the checks do not restate the catalogue lookups.
struct Words {
  // Every field is a const char* and the rows below fill them by position, so two swapped strings
  // would still compile. A new field has to go into all five rows at the same place.
  const char* code;
  const char* s3Label;
  const char* sftpSummary;
  const char* useHttps;
  const char* remoteFolder;
  const char* remotePrefix;
  const char* repositoryFolder;
  const char* endpointRequired;
  const char* portNotNumber;
  const char* serverUrlRequired;
  const char* passwordOrKey;
  const char* scheme;
  const char* folderUnreachable;
  const char* remoteUnreachable;
  const char* credentialsMissing;
  const char* unknownError;
};

// The three "required" and "number" strings show the field label already set into the sentence, as
// in "Pole Port musi być liczbą", while the scheme and password messages are fixed sentences.
const Words kWords[] = {
    {"ja", "S3互換", "パスワードまたは秘密鍵で接続する任意のSSHサーバー", "HTTPSを使用", "リモートフォルダ",
     "リモートプレフィックス", "リポジトリ内のフォルダ", "エンドポイントは必須です", "ポートは数値で入力してください",
     "サーバーURLは必須です", "パスワードまたは秘密鍵を入力してください",
     "サーバーURLは http:// または https:// で始めてください", "フォルダにアクセスできません",
     "リモートにアクセスできません", "アカウントが見つからないか、認証情報がありません", "不明なエラー"},
    {"ko", "S3 호환", "비밀번호나 개인 키를 사용하는 모든 SSH 서버", "HTTPS 사용", "원격 폴더", "원격 접두사",
     "리포지토리 폴더", "엔드포인트은(는) 필수예요", "포트은(는) 숫자여야 해요", "서버 URL은(는) 필수예요",
     "비밀번호나 개인 키를 입력하세요", "서버 URL은 http:// 또는 https://로 시작해야 해요", "폴더에 접근할 수 없어요",
     "원격에 접근할 수 없어요", "계정을 찾을 수 없거나 자격 증명이 없어요", "알 수 없는 오류"},
    {"zh", "S3 兼容", "任意 SSH 服务器，使用密码或私钥", "使用 HTTPS", "远程文件夹", "远程前缀", "仓库文件夹",
     "端点为必填项", "端口必须是数字", "服务器 URL为必填项", "请输入密码或私钥",
     "服务器 URL 必须以 http:// 或 https:// 开头", "无法访问文件夹", "无法访问远程存储", "找不到账户或缺少凭据",
     "未知错误"},
    {"pl", "Zgodny z S3", "Dowolny serwer SSH, z hasłem lub kluczem prywatnym", "Używaj HTTPS", "Folder zdalny",
     "Prefiks zdalny", "Folder repozytorium", "Pole Punkt końcowy jest wymagane", "Pole Port musi być liczbą",
     "Pole Adres URL serwera jest wymagane", "Podaj hasło lub klucz prywatny",
     "Adres URL serwera musi zaczynać się od http:// lub https://", "Folder jest niedostępny",
     "Magazyn zdalny jest niedostępny", "Nie znaleziono konta lub brak danych dostępowych", "Nieznany błąd"},
    {"ru", "S3-совместимое", "Любой SSH-сервер, с паролем или приватным ключом", "Использовать HTTPS",
     "Удалённая папка", "Удалённый префикс", "Папка репозитория", "Поле «Конечная точка» обязательно",
     "Поле «Порт» должно быть числом", "Поле «URL сервера» обязательно", "Введите пароль или приватный ключ",
     "URL сервера должен начинаться с http:// или https://", "Папка недоступна", "Удалённое хранилище недоступно",
     "Аккаунт не найден или отсутствуют учётные данные", "Неизвестная ошибка"},
};

class AsiaProviderTexts : public ::testing::TestWithParam<Words> {
 protected:
  // Built afresh for each test from the language code in the row.
  const AppLocalizations l10n_ = lookupAppLocalizations(Locale{GetParam().code});
};

INSTANTIATE_TEST_SUITE_P(Languages, AsiaProviderTexts, ::testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.code); });

TEST_P(AsiaProviderTexts, NamesAndLabels) {
  const Words& w = GetParam();
  const ProviderLocalizations t(l10n_);
  EXPECT_EQ(t.providerLabel(ProviderKind::s3), w.s3Label);
  EXPECT_EQ(t.providerLabel(ProviderKind::webdav), "WebDAV");
  EXPECT_EQ(t.providerLabel(ProviderKind::sftp), "SFTP");
  EXPECT_EQ(t.providerLabel(ProviderKind::github), "GitHub");
  EXPECT_EQ(t.providerSummary(ProviderKind::sftp), w.sftpSummary);
  EXPECT_EQ(t.providerFieldLabel("useSsl"), w.useHttps);
  // A key without a label of its own comes back unchanged.
  EXPECT_EQ(t.providerFieldLabel("customHeader"), "customHeader");
  // WebDAV and SFTP share the folder wording; S3 speaks of a prefix and GitHub of a folder in the
  // repository.
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::webdav), w.remoteFolder);
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::sftp), w.remoteFolder);
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::s3), w.remotePrefix);
  EXPECT_EQ(t.providerPrefixLabel(ProviderKind::github), w.repositoryFolder);
}

// Only the endpoint and port vary. All other fields are filled, so a message can be traced to one
// of these two.
StringMap s3Values(const char* endpoint, const char* port) {
  return {{"endpoint", endpoint}, {"port", port},      {"useSsl", "true"}, {"region", "us-east-1"},
          {"bucket", "b"},        {"accessKey", "AK"}, {"secretKey", "SK"}};
}

TEST_P(AsiaProviderTexts, ValidationMessagesCarryTheFieldLabel) {
  const Words& w = GetParam();
  const ProviderLocalizations t(l10n_);
  using O = std::optional<std::string>;
  const auto& s3 = ProviderDescriptor::of(ProviderKind::s3);
  // Both fields are bad here, yet only the endpoint is reported: validation returns a single
  // message, and the missing endpoint comes before the port.
  EXPECT_EQ(t.providerValidation(s3, s3Values("", "abc")), O(w.endpointRequired));
  // A space inside the number makes it invalid, while the next check shows that spaces around it
  // are accepted. nullopt means there is nothing to report.
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", "4 43")), O(w.portNotNumber));
  EXPECT_EQ(t.providerValidation(s3, s3Values("s3.example", " 443 ")), std::nullopt);

  // Every field present is filled, but there is neither a password nor a key, which is the one
  // thing left to complain about.
  const StringMap sftpBase{{"host", "h"}, {"port", "22"}, {"username", "u"}, {"basePath", "/"}};
  EXPECT_EQ(t.providerValidation(ProviderDescriptor::of(ProviderKind::sftp), sftpBase), O(w.passwordOrKey));

  const auto& webdav = ProviderDescriptor::of(ProviderKind::webdav);
  auto dav = [](const char* url) { return StringMap{{"baseUrl", url}, {"username", "u"}, {"password", "p"}}; };
  EXPECT_EQ(t.providerValidation(webdav, dav("")), O(w.serverUrlRequired));
  EXPECT_EQ(t.providerValidation(webdav, dav("HTTPS://host")), O(w.scheme));
}

TEST_P(AsiaProviderTexts, SyncErrorsInTheUsersLanguage) {
  const Words& w = GetParam();
  // The known phrase is found behind several nested prefixes, here "Bad state", "Sync isolate
  // error" and "Exception".
  EXPECT_EQ(localizedSyncError(l10n_, "Bad state: Sync isolate error: Exception: Connection refused"),
            w.remoteUnreachable);
  EXPECT_EQ(localizedSyncError(l10n_, "Bad state: PathNotFoundException: Cannot open file"), w.folderUnreachable);
  EXPECT_EQ(localizedSyncError(l10n_, "Exception: Account not found or credentials missing"), w.credentialsMissing);
  // Translated only when nothing else follows. With a detail such as "disk full" the whole text is
  // kept, so the detail is not lost.
  EXPECT_EQ(localizedSyncError(l10n_, "Exception: Unknown error"), w.unknownError);
  EXPECT_EQ(localizedSyncError(l10n_, "Unknown error: disk full"), "Unknown error: disk full");
  // An unrecognised error loses its "Exception: " prefix and is otherwise shown as it came.
  EXPECT_EQ(localizedSyncError(l10n_, "Exception: Quota exceeded"), "Quota exceeded");
  EXPECT_EQ(localizedSyncError(l10n_, "Exception: The GitHub provider is not connected yet"),
            l10n_.githubProviderUnavailableError());
  // Without this, the check above would also pass if the catalogue still held the English
  // sentence, since removing the prefix gives the same text.
  EXPECT_NE(l10n_.githubProviderUnavailableError(), "The GitHub provider is not connected yet");
}

TEST(AsiaProviderTexts, FailureNotificationJoinsPairingAndLocalisedError) {
  const AppLocalizations zh = lookupAppLocalizations(Locale{"zh"});
  // Follows the path of a notification: the raw error is localised first, then set behind the
  // pairing name. Chinese joins them with "：" and no space, Russian with a colon and a space.
  EXPECT_EQ(zh.syncFailureBody("Photos", localizedSyncError(zh, "SocketException: Connection reset")),
            "Photos：无法访问远程存储");
  const AppLocalizations ru = lookupAppLocalizations(Locale{"ru"});
  EXPECT_EQ(ru.syncFailureBody("Фото", localizedSyncError(ru, "Bad state: No such file")), "Фото: Папка недоступна");
}

}  // namespace
}  // namespace tw::l10n
