// The count texts of a run's results and of the delete guard at one, in
// every language: an emptied side holding one file, a run that moved one
// file. Each reads in the singular where the language has one; the English
// texts for other counts stay as they were.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"

namespace tw::l10n {
namespace {

using Text = std::function<std::string(const AppLocalizations&)>;

struct Case {
  const char* code;
  const char* what;
  Text text;
  const char* expected;
};

Text transferred(std::int64_t n) {
  return [n](const AppLocalizations& l) { return l.transferredCount(n); };
}
Text deleted(std::int64_t n) {
  return [n](const AppLocalizations& l) { return l.deletedCount(n); };
}
Text localHeadline(std::int64_t n) {
  return [n](const AppLocalizations& l) { return l.deleteLocalHeadline(n); };
}
Text remoteHeadline(std::int64_t n, std::int64_t total) {
  return [n, total](const AppLocalizations& l) { return l.deleteRemoteHeadline(n, total); };
}
Text mixedHeadline(std::int64_t local, std::int64_t remote) {
  return [local, remote](const AppLocalizations& l) { return l.deleteMixedHeadline(local, remote); };
}
Text deleteAction(std::int64_t n) {
  return [n](const AppLocalizations& l) { return l.deleteFilesAction(n); };
}

const Case kCases[] = {
    {"en", "transferred 1", transferred(1), "1 transferred"},
    {"en", "deleted 1", deleted(1), "1 deleted"},
    {"en", "local headline 1", localHeadline(1), "This run would delete 1 file in this folder"},
    {"en", "remote headline 1 of 1", remoteHeadline(1, 1), "This run would delete 1 file on the destination (of 1)"},
    {"en", "mixed 1 and 1", mixedHeadline(1, 1), "This run would delete 1 file here and 1 in the bucket"},
    {"en", "mixed 3 and 1", mixedHeadline(3, 1), "This run would delete 3 files here and 1 in the bucket"},
    {"en", "action 1", deleteAction(1), "Delete 1 file"},
    // Other counts as they were.
    {"en", "transferred 2", transferred(2), "2 transferred"},
    {"en", "local headline 12", localHeadline(12), "This run would delete 12 of the files in this folder"},
    {"en", "remote headline 12 of 20", remoteHeadline(12, 20),
     "This run would delete 12 of 20 files on the destination"},
    {"en", "action 0", deleteAction(0), "Delete 0 files"},
    {"en", "action 12", deleteAction(12), "Delete 12 files"},

    {"fr", "transferred 1", transferred(1), "1 transféré"},
    {"fr", "transferred 0", transferred(0), "0 transférés"},
    {"fr", "transferred 3", transferred(3), "3 transférés"},
    {"fr", "deleted 1", deleted(1), "1 supprimé"},
    {"fr", "local headline 1", localHeadline(1), "Cette exécution supprimerait 1 fichier de ce dossier"},
    {"fr", "remote headline 1 of 1", remoteHeadline(1, 1),
     "Cette exécution supprimerait 1 fichier de la destination (sur 1)"},
    {"fr", "mixed 1 and 4", mixedHeadline(1, 4), "Cette exécution supprimerait 1 fichier ici et 4 dans le bucket"},
    {"fr", "action 1", deleteAction(1), "Supprimer 1 fichier"},
    {"fr", "action 12", deleteAction(12), "Supprimer 12 fichiers"},

    {"de", "transferred 1", transferred(1), "1 übertragen"},
    {"de", "local headline 1", localHeadline(1), "Dieser Lauf würde 1 Datei in diesem Ordner löschen"},
    {"de", "remote headline 1 of 1", remoteHeadline(1, 1), "Dieser Lauf würde 1 Datei am Ziel löschen (von 1)"},
    {"de", "mixed 1 and 1", mixedHeadline(1, 1), "Dieser Lauf würde hier 1 Datei und im Bucket 1 löschen"},
    {"de", "mixed 3 and 1", mixedHeadline(3, 1), "Dieser Lauf würde hier 3 Dateien und im Bucket 1 löschen"},
    {"de", "action 1", deleteAction(1), "1 Datei löschen"},
    {"de", "action 12", deleteAction(12), "12 Dateien löschen"},

    {"es", "transferred 1", transferred(1), "1 transferido"},
    {"es", "deleted 1", deleted(1), "1 eliminado"},
    {"es", "local headline 1", localHeadline(1), "Esta ejecución eliminaría 1 archivo de esta carpeta"},
    {"es", "remote headline 1 of 1", remoteHeadline(1, 1), "Esta ejecución eliminaría 1 archivo en el destino (de 1)"},
    {"es", "mixed 1 and 1", mixedHeadline(1, 1), "Esta ejecución eliminaría 1 archivo aquí y 1 en el bucket"},
    {"es", "action 1", deleteAction(1), "Eliminar 1 archivo"},

    {"it", "transferred 1", transferred(1), "1 trasferito"},
    {"it", "deleted 1", deleted(1), "1 eliminato"},
    {"it", "local headline 1", localHeadline(1), "Questa esecuzione eliminerebbe 1 file in questa cartella"},
    {"it", "remote headline 1 of 1", remoteHeadline(1, 1),
     "Questa esecuzione eliminerebbe 1 file sulla destinazione (su 1)"},
    {"it", "action 1", deleteAction(1), "Elimina 1 file"},

    {"nl", "transferred 1", transferred(1), "1 overgedragen"},
    {"nl", "local headline 1", localHeadline(1), "Deze uitvoering zou 1 bestand in deze map verwijderen"},
    {"nl", "remote headline 1 of 1", remoteHeadline(1, 1),
     "Deze uitvoering zou 1 bestand op de bestemming verwijderen (van 1)"},
    {"nl", "mixed 1 and 2", mixedHeadline(1, 2), "Deze uitvoering zou hier 1 bestand verwijderen en 2 in de bucket"},
    {"nl", "action 1", deleteAction(1), "1 bestand verwijderen"},

    {"pt", "transferred 1", transferred(1), "1 transferido"},
    {"pt", "deleted 1", deleted(1), "1 eliminado"},
    {"pt", "transferred 0", transferred(0), "0 transferidos"},
    {"pt", "local headline 1", localHeadline(1), "Esta execução eliminaria 1 ficheiro desta pasta"},
    {"pt", "remote headline 1 of 1", remoteHeadline(1, 1), "Esta execução eliminaria 1 ficheiro no destino (de 1)"},
    {"pt", "mixed 1 and 1", mixedHeadline(1, 1), "Esta execução eliminaria 1 ficheiro aqui e 1 no bucket"},
    {"pt", "action 1", deleteAction(1), "Eliminar 1 ficheiro"},

    {"pl", "transferred 1", transferred(1), "przesłane: 1"},
    {"pl", "local headline 1", localHeadline(1), "To uruchomienie usunęłoby 1 plik w tym folderze"},
    {"pl", "local headline 5", localHeadline(5), "To uruchomienie usunęłoby pliki w tym folderze: 5"},
    {"pl", "remote headline 1 of 1", remoteHeadline(1, 1),
     "To uruchomienie usunęłoby 1 plik w miejscu docelowym (z 1)"},
    {"pl", "mixed 1 and 1", mixedHeadline(1, 1), "To uruchomienie usunęłoby pliki: 1 tutaj i 1 w buckecie"},
    {"pl", "action 1", deleteAction(1), "Usuń 1 plik"},
    {"pl", "action 21", deleteAction(21), "Usuń pliki (21)"},

    {"ru", "transferred 1", transferred(1), "передано: 1"},
    {"ru", "local headline 1", localHeadline(1), "Этот запуск удалит 1 файл в этой папке"},
    {"ru", "local headline 21", localHeadline(21), "Этот запуск удалит 21 файл в этой папке"},
    {"ru", "local headline 5", localHeadline(5), "Этот запуск удалит файлы в этой папке: 5"},
    {"ru", "remote headline 1 of 1", remoteHeadline(1, 1), "Этот запуск удалит 1 файл в месте назначения (из 1)"},
    {"ru", "mixed 1 and 1", mixedHeadline(1, 1), "Этот запуск удалит файлы: здесь — 1, в бакете — 1"},
    {"ru", "action 1", deleteAction(1), "Удалить 1 файл"},
    {"ru", "action 3", deleteAction(3), "Удалить файлы (3)"},

    // No singular to choose: the one text serves every count.
    {"ja", "transferred 1", transferred(1), "1件を転送"},
    {"ja", "action 1", deleteAction(1), "1件のファイルを削除"},
    {"ko", "local headline 1", localHeadline(1), "이 실행은 이 폴더의 파일 1개를 삭제해요"},
    {"ko", "remote headline 1 of 1", remoteHeadline(1, 1), "이 실행은 대상의 파일 1개 중 1개를 삭제해요"},
    {"zh", "deleted 1", deleted(1), "已删除 1 个"},
    {"zh", "mixed 1 and 1", mixedHeadline(1, 1), "此次运行将删除此处的 1 个文件和存储桶中的 1 个文件"},
    {"zh", "action 1", deleteAction(1), "删除 1 个文件"},
};

TEST(RunCountPlurals, OneReadsInTheSingularInEveryLanguage) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.what);
    const AppLocalizations l = lookupAppLocalizations(Locale{c.code});
    EXPECT_EQ(c.text(l), c.expected);
  }
}

}  // namespace
}  // namespace tw::l10n
