// Every message with values in English, for its edge values: counts 0, 1, 2,
// 21 and 1000000 for the plural messages; zero, negative and extreme
// integers, empty texts and texts holding braces for the others.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "app/l10n/app_localizations.h"

namespace tw::l10n {
namespace {

using L = AppLocalizations;

// One call of one message and the text it must give. The key and the call have to name the same
// message: nothing compares the two, and a row with the wrong key would count as cover for a
// message it never calls.
struct MessageCase {
  // Must be spelt as keyName gives it, because EveryMessageKeyHasCases looks the names up in that
  // form. It is also what a failed comparison prints, so rows of the same message are told apart
  // by their expected text.
  std::string_view key;
  // Takes the base class rather than the English one, so a row calls a message just as a caller
  // with some other language would. The arguments are fixed inside the lambda, which lets messages
  // with one, two, three or four parameters of different types share one table.
  std::function<std::string(const L&)> call;
  // Compared in full, blanks and line breaks included. It points at a string literal, which lives
  // as long as the program, so no copy is needed.
  std::string_view expected;
};

// The plural rows pick their counts to separate the forms. pairingCount(0) takes the zero text "No
// pairings", 1 takes the one text, and 2, 21 and 1000000 take other. 21 is there because some
// languages, such as Russian, treat it like 1, while English must not. 1000000 shows that digits
// come out without grouping marks. Messages with a plain number have a single text, so conflicting
// grammar is not their concern: inSyncCount(-7) is simply "-7 in sync".
const MessageCase kCases[] = {
    {"pairingCount", [](const L& l) { return l.pairingCount(0); }, "No pairings"},
    {"pairingCount", [](const L& l) { return l.pairingCount(1); }, "1 pairing"},
    {"pairingCount", [](const L& l) { return l.pairingCount(2); }, "2 pairings"},
    {"pairingCount", [](const L& l) { return l.pairingCount(21); }, "21 pairings"},
    {"pairingCount", [](const L& l) { return l.pairingCount(1000000); }, "1000000 pairings"},
    {"inSyncCount", [](const L& l) { return l.inSyncCount(0); }, "0 in sync"},
    {"inSyncCount", [](const L& l) { return l.inSyncCount(-7); }, "-7 in sync"},
    {"inSyncCount", [](const L& l) { return l.inSyncCount(1440); }, "1440 in sync"},
    {"pausedCount", [](const L& l) { return l.pausedCount(0); }, "0 paused"},
    {"pausedCount", [](const L& l) { return l.pausedCount(-7); }, "-7 paused"},
    {"pausedCount", [](const L& l) { return l.pausedCount(1440); }, "1440 paused"},
    {"conflictsNeedReview", [](const L& l) { return l.conflictsNeedReview(0); }, "0 conflicts need review"},
    {"conflictsNeedReview", [](const L& l) { return l.conflictsNeedReview(1); }, "1 conflict needs review"},
    {"conflictsNeedReview", [](const L& l) { return l.conflictsNeedReview(2); }, "2 conflicts need review"},
    {"conflictsNeedReview", [](const L& l) { return l.conflictsNeedReview(21); }, "21 conflicts need review"},
    {"conflictsNeedReview", [](const L& l) { return l.conflictsNeedReview(1000000); }, "1000000 conflicts need review"},
    {"conflictsToReview", [](const L& l) { return l.conflictsToReview(0); }, "0 to review"},
    {"conflictsToReview", [](const L& l) { return l.conflictsToReview(1); }, "1 to review"},
    {"conflictsToReview", [](const L& l) { return l.conflictsToReview(2); }, "2 to review"},
    {"conflictsToReview", [](const L& l) { return l.conflictsToReview(21); }, "21 to review"},
    {"conflictsToReview", [](const L& l) { return l.conflictsToReview(1000000); }, "1000000 to review"},
    {"watchingFolders", [](const L& l) { return l.watchingFolders(0); }, "watching 0 folders"},
    {"watchingFolders", [](const L& l) { return l.watchingFolders(1); }, "watching 1 folder"},
    {"watchingFolders", [](const L& l) { return l.watchingFolders(2); }, "watching 2 folders"},
    {"watchingFolders", [](const L& l) { return l.watchingFolders(21); }, "watching 21 folders"},
    {"watchingFolders", [](const L& l) { return l.watchingFolders(1000000); }, "watching 1000000 folders"},
    {"nextScheduledRunIn", [](const L& l) { return l.nextScheduledRunIn("Duration"); },
     "Next scheduled run in Duration"},
    {"nextScheduledRunIn", [](const L& l) { return l.nextScheduledRunIn(""); }, "Next scheduled run in "},
    {"nextScheduledRunIn", [](const L& l) { return l.nextScheduledRunIn("{duration} }{"); },
     "Next scheduled run in {duration} }{"},
    {"nextIn", [](const L& l) { return l.nextIn("Duration"); }, "next in Duration"},
    {"nextIn", [](const L& l) { return l.nextIn(""); }, "next in "},
    {"nextIn", [](const L& l) { return l.nextIn("{duration} }{"); }, "next in {duration} }{"},
    {"intervalSchedule", [](const L& l) { return l.intervalSchedule(0); }, "Every 0m"},
    {"intervalSchedule", [](const L& l) { return l.intervalSchedule(-7); }, "Every -7m"},
    {"intervalSchedule", [](const L& l) { return l.intervalSchedule(1440); }, "Every 1440m"},
    {"timeAgo", [](const L& l) { return l.timeAgo("Duration"); }, "Duration ago"},
    {"timeAgo", [](const L& l) { return l.timeAgo(""); }, " ago"},
    {"timeAgo", [](const L& l) { return l.timeAgo("{duration} }{"); }, "{duration} }{ ago"},
    {"minutesShort", [](const L& l) { return l.minutesShort(0); }, "0m"},
    {"minutesShort", [](const L& l) { return l.minutesShort(-7); }, "-7m"},
    {"minutesShort", [](const L& l) { return l.minutesShort(1440); }, "1440m"},
    {"hoursShort", [](const L& l) { return l.hoursShort(0); }, "0h"},
    {"hoursShort", [](const L& l) { return l.hoursShort(-7); }, "-7h"},
    {"hoursShort", [](const L& l) { return l.hoursShort(1440); }, "1440h"},
    {"daysShort", [](const L& l) { return l.daysShort(0); }, "0d"},
    {"daysShort", [](const L& l) { return l.daysShort(-7); }, "-7d"},
    {"daysShort", [](const L& l) { return l.daysShort(1440); }, "1440d"},
    {"syncNamedNow", [](const L& l) { return l.syncNamedNow("Name"); }, "Sync Name now"},
    {"syncNamedNow", [](const L& l) { return l.syncNamedNow(""); }, "Sync  now"},
    {"syncNamedNow", [](const L& l) { return l.syncNamedNow("{name} }{"); }, "Sync {name} }{ now"},
    {"pauseNamed", [](const L& l) { return l.pauseNamed("Name"); }, "Pause Name"},
    {"pauseNamed", [](const L& l) { return l.pauseNamed(""); }, "Pause "},
    {"pauseNamed", [](const L& l) { return l.pauseNamed("{name} }{"); }, "Pause {name} }{"},
    {"resumeNamed", [](const L& l) { return l.resumeNamed("Name"); }, "Resume Name"},
    {"resumeNamed", [](const L& l) { return l.resumeNamed(""); }, "Resume "},
    {"resumeNamed", [](const L& l) { return l.resumeNamed("{name} }{"); }, "Resume {name} }{"},
    {"previewNamed", [](const L& l) { return l.previewNamed("Name"); }, "Preview Name"},
    {"previewNamed", [](const L& l) { return l.previewNamed(""); }, "Preview "},
    {"previewNamed", [](const L& l) { return l.previewNamed("{name} }{"); }, "Preview {name} }{"},
    {"deletePairingTitle", [](const L& l) { return l.deletePairingTitle("Name"); }, "Delete pairing 'Name'?"},
    {"deletePairingTitle", [](const L& l) { return l.deletePairingTitle(""); }, "Delete pairing ''?"},
    {"deletePairingTitle", [](const L& l) { return l.deletePairingTitle("{name} }{"); }, "Delete pairing '{name} }{'?"},
    {"runsInThreeDays", [](const L& l) { return l.runsInThreeDays(0, "{count} Photos"); },
     "0 runs in the last three days · {count} Photos"},
    {"runsInThreeDays", [](const L& l) { return l.runsInThreeDays(1, "{count} Photos"); },
     "1 run in the last three days · {count} Photos"},
    {"runsInThreeDays", [](const L& l) { return l.runsInThreeDays(2, "{count} Photos"); },
     "2 runs in the last three days · {count} Photos"},
    {"runsInThreeDays", [](const L& l) { return l.runsInThreeDays(21, "{count} Photos"); },
     "21 runs in the last three days · {count} Photos"},
    {"runsInThreeDays", [](const L& l) { return l.runsInThreeDays(1000000, "{count} Photos"); },
     "1000000 runs in the last three days · {count} Photos"},
    {"runsLastThreeDays", [](const L& l) { return l.runsLastThreeDays(0); }, "none yet"},
    {"runsLastThreeDays", [](const L& l) { return l.runsLastThreeDays(1); }, "1 in the last three days"},
    {"runsLastThreeDays", [](const L& l) { return l.runsLastThreeDays(2); }, "2 in the last three days"},
    {"runsLastThreeDays", [](const L& l) { return l.runsLastThreeDays(21); }, "21 in the last three days"},
    {"runsLastThreeDays", [](const L& l) { return l.runsLastThreeDays(1000000); }, "1000000 in the last three days"},
    {"todayWithDate", [](const L& l) { return l.todayWithDate("Time"); }, "Today · Time"},
    {"todayWithDate", [](const L& l) { return l.todayWithDate(""); }, "Today · "},
    {"todayWithDate", [](const L& l) { return l.todayWithDate("{time} }{"); }, "Today · {time} }{"},
    {"yesterdayWithDate", [](const L& l) { return l.yesterdayWithDate("Time"); }, "Yesterday · Time"},
    {"yesterdayWithDate", [](const L& l) { return l.yesterdayWithDate(""); }, "Yesterday · "},
    {"yesterdayWithDate", [](const L& l) { return l.yesterdayWithDate("{time} }{"); }, "Yesterday · {time} }{"},
    {"transferredCount", [](const L& l) { return l.transferredCount(0); }, "0 transferred"},
    {"transferredCount", [](const L& l) { return l.transferredCount(-7); }, "-7 transferred"},
    {"transferredCount", [](const L& l) { return l.transferredCount(1440); }, "1440 transferred"},
    {"deletedCount", [](const L& l) { return l.deletedCount(0); }, "0 deleted"},
    {"deletedCount", [](const L& l) { return l.deletedCount(-7); }, "-7 deleted"},
    {"deletedCount", [](const L& l) { return l.deletedCount(1440); }, "1440 deleted"},
    {"syncingProgress", [](const L& l) { return l.syncingProgress(0, 5); }, "Syncing 0 of 5"},
    {"syncingProgress", [](const L& l) { return l.syncingProgress(-7, -1); }, "Syncing -7 of -1"},
    {"syncingProgress", [](const L& l) { return l.syncingProgress(1440, std::numeric_limits<std::int64_t>::max()); },
     "Syncing 1440 of 9223372036854775807"},
    {"activeRules", [](const L& l) { return l.activeRules(0); }, "0 active rules"},
    {"activeRules", [](const L& l) { return l.activeRules(1); }, "1 active rule"},
    {"activeRules", [](const L& l) { return l.activeRules(2); }, "2 active rules"},
    {"activeRules", [](const L& l) { return l.activeRules(21); }, "21 active rules"},
    {"activeRules", [](const L& l) { return l.activeRules(1000000); }, "1000000 active rules"},
    {"openConflicts", [](const L& l) { return l.openConflicts(0); }, "0 open"},
    {"openConflicts", [](const L& l) { return l.openConflicts(-7); }, "-7 open"},
    {"openConflicts", [](const L& l) { return l.openConflicts(1440); }, "1440 open"},
    {"conflictsOpenHeading", [](const L& l) { return l.conflictsOpenHeading(0); }, "0 CONFLICTS OPEN"},
    {"conflictsOpenHeading", [](const L& l) { return l.conflictsOpenHeading(1); }, "1 CONFLICT OPEN"},
    {"conflictsOpenHeading", [](const L& l) { return l.conflictsOpenHeading(2); }, "2 CONFLICTS OPEN"},
    {"conflictsOpenHeading", [](const L& l) { return l.conflictsOpenHeading(21); }, "21 CONFLICTS OPEN"},
    {"conflictsOpenHeading", [](const L& l) { return l.conflictsOpenHeading(1000000); }, "1000000 CONFLICTS OPEN"},
    {"conflictsOpenPaused", [](const L& l) { return l.conflictsOpenPaused(0); }, "0 conflicts open · syncing paused"},
    {"conflictsOpenPaused", [](const L& l) { return l.conflictsOpenPaused(1); }, "1 conflict open · syncing paused"},
    {"conflictsOpenPaused", [](const L& l) { return l.conflictsOpenPaused(2); }, "2 conflicts open · syncing paused"},
    {"conflictsOpenPaused", [](const L& l) { return l.conflictsOpenPaused(21); }, "21 conflicts open · syncing paused"},
    {"conflictsOpenPaused", [](const L& l) { return l.conflictsOpenPaused(1000000); },
     "1000000 conflicts open · syncing paused"},
    {"chosenSummary", [](const L& l) { return l.chosenSummary(0, 5, 3); }, "0 of 5 chosen · 3 still open"},
    {"chosenSummary", [](const L& l) { return l.chosenSummary(-7, -1, -20); }, "-7 of -1 chosen · -20 still open"},
    {"chosenSummary",
     [](const L& l) { return l.chosenSummary(1440, std::numeric_limits<std::int64_t>::max(), 1000000); },
     "1440 of 9223372036854775807 chosen · 1000000 still open"},
    {"applyChoicesAction", [](const L& l) { return l.applyChoicesAction(0); }, "Apply 0 choices"},
    {"applyChoicesAction", [](const L& l) { return l.applyChoicesAction(1); }, "Apply 1 choice"},
    {"applyChoicesAction", [](const L& l) { return l.applyChoicesAction(2); }, "Apply 2 choices"},
    {"applyChoicesAction", [](const L& l) { return l.applyChoicesAction(21); }, "Apply 21 choices"},
    {"applyChoicesAction", [](const L& l) { return l.applyChoicesAction(1000000); }, "Apply 1000000 choices"},
    {"yoursColumn", [](const L& l) { return l.yoursColumn("Device"); }, "Yours · Device"},
    {"yoursColumn", [](const L& l) { return l.yoursColumn(""); }, "Yours · "},
    {"yoursColumn", [](const L& l) { return l.yoursColumn("{device} }{"); }, "Yours · {device} }{"},
    {"theirsColumn", [](const L& l) { return l.theirsColumn("Remote"); }, "Theirs · Remote"},
    {"theirsColumn", [](const L& l) { return l.theirsColumn(""); }, "Theirs · "},
    {"theirsColumn", [](const L& l) { return l.theirsColumn("{remote} }{"); }, "Theirs · {remote} }{"},
    {"conflictVersionDetails",
     [](const L& l) { return l.conflictVersionDetails("Device", "CopyName", "CopyDetails", "TheirDetails"); },
     "yours (Device) · CopyName · CopyDetails\ntheirs · TheirDetails"},
    {"conflictVersionDetails", [](const L& l) { return l.conflictVersionDetails("", "", "", ""); },
     "yours () ·  · \ntheirs · "},
    {"conflictVersionDetails",
     [](const L& l) {
       // Each argument holds the name of another parameter in braces, to show that inserted text
       // is not searched for placeholders again. The first argument fills {device} and reads
       // "{copyName} }{". Were the text filled in one parameter after the other over the growing
       // result, the second argument would then replace that {copyName} too. The expected text
       // keeps all four arguments as given, each in its own place, and the stray "}{" shows that
       // unpaired braces in an argument pass through as well.
       return l.conflictVersionDetails("{copyName} }{", "{copyDetails} }{", "{theirDetails} }{", "{device} }{");
     },
     "yours ({copyName} }{) · {copyDetails} }{ · {theirDetails} }{\ntheirs · {device} }{"},
    {"deleteConflictCopyBody", [](const L& l) { return l.deleteConflictCopyBody("File"); },
     "File will be deleted locally and remotely. The canonical version stays."},
    {"deleteConflictCopyBody", [](const L& l) { return l.deleteConflictCopyBody(""); },
     " will be deleted locally and remotely. The canonical version stays."},
    {"deleteConflictCopyBody", [](const L& l) { return l.deleteConflictCopyBody("{file} }{"); },
     "{file} }{ will be deleted locally and remotely. The canonical version stays."},
    {"resolvedConflictsNote", [](const L& l) { return l.resolvedConflictsNote(0); }, "resolved 0 conflicts"},
    {"resolvedConflictsNote", [](const L& l) { return l.resolvedConflictsNote(1); }, "resolved 1 conflict"},
    {"resolvedConflictsNote", [](const L& l) { return l.resolvedConflictsNote(2); }, "resolved 2 conflicts"},
    {"resolvedConflictsNote", [](const L& l) { return l.resolvedConflictsNote(21); }, "resolved 21 conflicts"},
    {"resolvedConflictsNote", [](const L& l) { return l.resolvedConflictsNote(1000000); },
     "resolved 1000000 conflicts"},
    {"backslashNameNote", [](const L& l) { return l.backslashNameNote("a\\b.txt"); },
     "Skipped a\\b.txt: a name with a backslash cannot be stored on the remote"},
    {"backslashNameNote", [](const L& l) { return l.backslashNameNote("{path} }{"); },
     "Skipped {path} }{: a name with a backslash cannot be stored on the remote"},
    {"previewSummary", [](const L& l) { return l.previewSummary(0, "TransferSize", 3, "ConflictsSuffix"); },
     "0 to transfer (TransferSize), 3 to deleteConflictsSuffix"},
    {"previewSummary", [](const L& l) { return l.previewSummary(-7, "", -20, ""); },
     "-7 to transfer (), -20 to delete"},
    {"previewSummary",
     [](const L& l) { return l.previewSummary(1440, "{deleteCount} }{", 1000000, "{transferCount} }{"); },
     "1440 to transfer ({deleteCount} }{), 1000000 to delete{transferCount} }{"},
    {"previewConflicts", [](const L& l) { return l.previewConflicts(0); }, ", 0 conflicts to copy-and-review."},
    {"previewConflicts", [](const L& l) { return l.previewConflicts(1); }, ", 1 conflict to copy-and-review."},
    {"previewConflicts", [](const L& l) { return l.previewConflicts(2); }, ", 2 conflicts to copy-and-review."},
    {"previewConflicts", [](const L& l) { return l.previewConflicts(21); }, ", 21 conflicts to copy-and-review."},
    {"previewConflicts", [](const L& l) { return l.previewConflicts(1000000); },
     ", 1000000 conflicts to copy-and-review."},
    {"andMore", [](const L& l) { return l.andMore(0); }, "… and 0 more"},
    {"andMore", [](const L& l) { return l.andMore(-7); }, "… and -7 more"},
    {"andMore", [](const L& l) { return l.andMore(1440); }, "… and 1440 more"},
    {"deleteLocalHeadline", [](const L& l) { return l.deleteLocalHeadline(0); },
     "This run would delete 0 of the files in this folder"},
    {"deleteLocalHeadline", [](const L& l) { return l.deleteLocalHeadline(-7); },
     "This run would delete -7 of the files in this folder"},
    {"deleteLocalHeadline", [](const L& l) { return l.deleteLocalHeadline(1440); },
     "This run would delete 1440 of the files in this folder"},
    {"deleteLocalBody", [](const L& l) { return l.deleteLocalBody("Pairing"); },
     "That is most of \"Pairing\". This usually means files were removed in the cloud copy. Nothing has been changed "
     "yet."},
    {"deleteLocalBody", [](const L& l) { return l.deleteLocalBody(""); },
     "That is most of \"\". This usually means files were removed in the cloud copy. Nothing has been changed yet."},
    {"deleteLocalBody", [](const L& l) { return l.deleteLocalBody("{pairing} }{"); },
     "That is most of \"{pairing} }{\". This usually means files were removed in the cloud copy. Nothing has been "
     "changed yet."},
    {"deleteRemoteHeadline", [](const L& l) { return l.deleteRemoteHeadline(0, 5); },
     "This run would delete 0 of 5 files on the destination"},
    {"deleteRemoteHeadline", [](const L& l) { return l.deleteRemoteHeadline(-7, -1); },
     "This run would delete -7 of -1 files on the destination"},
    {"deleteRemoteHeadline",
     [](const L& l) { return l.deleteRemoteHeadline(1440, std::numeric_limits<std::int64_t>::max()); },
     "This run would delete 1440 of 9223372036854775807 files on the destination"},
    {"deleteRemoteBody", [](const L& l) { return l.deleteRemoteBody("Pairing"); },
     "That is most of \"Pairing\". This usually means the source folder was moved, renamed, or a drive is not mounted. "
     "Nothing has been changed yet."},
    {"deleteRemoteBody", [](const L& l) { return l.deleteRemoteBody(""); },
     "That is most of \"\". This usually means the source folder was moved, renamed, or a drive is not mounted. "
     "Nothing has been changed yet."},
    {"deleteRemoteBody", [](const L& l) { return l.deleteRemoteBody("{pairing} }{"); },
     "That is most of \"{pairing} }{\". This usually means the source folder was moved, renamed, or a drive is not "
     "mounted. Nothing has been changed yet."},
    {"deleteMixedHeadline", [](const L& l) { return l.deleteMixedHeadline(0, 5); },
     "This run would delete 0 files here and 5 in the bucket"},
    {"deleteMixedHeadline", [](const L& l) { return l.deleteMixedHeadline(-7, -1); },
     "This run would delete -7 files here and -1 in the bucket"},
    {"deleteMixedHeadline",
     [](const L& l) { return l.deleteMixedHeadline(1440, std::numeric_limits<std::int64_t>::max()); },
     "This run would delete 1440 files here and 9223372036854775807 in the bucket"},
    {"deleteMixedBody", [](const L& l) { return l.deleteMixedBody("Pairing"); },
     "That is \"Pairing\". Nothing has been changed yet."},
    {"deleteMixedBody", [](const L& l) { return l.deleteMixedBody(""); },
     "That is \"\". Nothing has been changed yet."},
    {"deleteMixedBody", [](const L& l) { return l.deleteMixedBody("{pairing} }{"); },
     "That is \"{pairing} }{\". Nothing has been changed yet."},
    {"deleteFilesAction", [](const L& l) { return l.deleteFilesAction(0); }, "Delete 0 files"},
    {"deleteFilesAction", [](const L& l) { return l.deleteFilesAction(-7); }, "Delete -7 files"},
    {"deleteFilesAction", [](const L& l) { return l.deleteFilesAction(1440); }, "Delete 1440 files"},
    {"pushExplainer", [](const L& l) { return l.pushExplainer("Device", "Folder"); },
     "On Device, Folder is the source of truth. New and changed files upload, and files you delete here are removed "
     "there too."},
    {"pushExplainer", [](const L& l) { return l.pushExplainer("", ""); },
     "On ,  is the source of truth. New and changed files upload, and files you delete here are removed there too."},
    {"pushExplainer", [](const L& l) { return l.pushExplainer("{folder} }{", "{device} }{"); },
     "On {folder} }{, {device} }{ is the source of truth. New and changed files upload, and files you delete here are "
     "removed there too."},
    {"pullExplainer", [](const L& l) { return l.pullExplainer("Device"); },
     "The remote leads. New and changed files download here, and files removed there are removed on Device too."},
    {"pullExplainer", [](const L& l) { return l.pullExplainer(""); },
     "The remote leads. New and changed files download here, and files removed there are removed on  too."},
    {"pullExplainer", [](const L& l) { return l.pullExplainer("{device} }{"); },
     "The remote leads. New and changed files download here, and files removed there are removed on {device} }{ too."},
    {"filterRulesSummary", [](const L& l) { return l.filterRulesSummary(0); }, "0 RULES · FIRST MATCH WINS"},
    {"filterRulesSummary", [](const L& l) { return l.filterRulesSummary(1); }, "1 RULE · FIRST MATCH WINS"},
    {"filterRulesSummary", [](const L& l) { return l.filterRulesSummary(2); }, "2 RULES · FIRST MATCH WINS"},
    {"filterRulesSummary", [](const L& l) { return l.filterRulesSummary(21); }, "21 RULES · FIRST MATCH WINS"},
    {"filterRulesSummary", [](const L& l) { return l.filterRulesSummary(1000000); },
     "1000000 RULES · FIRST MATCH WINS"},
    {"filterRuleHead", [](const L& l) { return l.filterRuleHead("Target"); }, "Target matching "},
    {"filterRuleHead", [](const L& l) { return l.filterRuleHead(""); }, " matching "},
    {"filterRuleHead", [](const L& l) { return l.filterRuleHead("{target} }{"); }, "{target} }{ matching "},
    {"minimumShort", [](const L& l) { return l.minimumShort("Size"); }, "min Size"},
    {"minimumShort", [](const L& l) { return l.minimumShort(""); }, "min "},
    {"minimumShort", [](const L& l) { return l.minimumShort("{size} }{"); }, "min {size} }{"},
    {"maximumShort", [](const L& l) { return l.maximumShort("Size"); }, "max Size"},
    {"maximumShort", [](const L& l) { return l.maximumShort(""); }, "max "},
    {"maximumShort", [](const L& l) { return l.maximumShort("{size} }{"); }, "max {size} }{"},
    {"afterDateAction", [](const L& l) { return l.afterDateAction("Date"); }, "After Date"},
    {"afterDateAction", [](const L& l) { return l.afterDateAction(""); }, "After "},
    {"afterDateAction", [](const L& l) { return l.afterDateAction("{date} }{"); }, "After {date} }{"},
    {"beforeDateAction", [](const L& l) { return l.beforeDateAction("Date"); }, "Before Date"},
    {"beforeDateAction", [](const L& l) { return l.beforeDateAction(""); }, "Before "},
    {"beforeDateAction", [](const L& l) { return l.beforeDateAction("{date} }{"); }, "Before {date} }{"},
    {"connectedAccountsSummary", [](const L& l) { return l.connectedAccountsSummary(0); },
     "0 connected · storage you already own"},
    {"connectedAccountsSummary", [](const L& l) { return l.connectedAccountsSummary(-7); },
     "-7 connected · storage you already own"},
    {"connectedAccountsSummary", [](const L& l) { return l.connectedAccountsSummary(1440); },
     "1440 connected · storage you already own"},
    {"accountInUseError", [](const L& l) { return l.accountInUseError(0); },
     "In use by 0 pairings. Delete those pairings first."},
    {"accountInUseError", [](const L& l) { return l.accountInUseError(1); },
     "In use by 1 pairing. Delete that pairing first."},
    {"accountInUseError", [](const L& l) { return l.accountInUseError(2); },
     "In use by 2 pairings. Delete those pairings first."},
    {"accountInUseError", [](const L& l) { return l.accountInUseError(21); },
     "In use by 21 pairings. Delete those pairings first."},
    {"accountInUseError", [](const L& l) { return l.accountInUseError(1000000); },
     "In use by 1000000 pairings. Delete those pairings first."},
    {"deleteAccountTitle", [](const L& l) { return l.deleteAccountTitle("Name"); }, "Delete account 'Name'?"},
    {"deleteAccountTitle", [](const L& l) { return l.deleteAccountTitle(""); }, "Delete account ''?"},
    {"deleteAccountTitle", [](const L& l) { return l.deleteAccountTitle("{name} }{"); }, "Delete account '{name} }{'?"},
    {"addAccountTitle", [](const L& l) { return l.addAccountTitle("Provider"); }, "Add Provider account"},
    {"addAccountTitle", [](const L& l) { return l.addAccountTitle(""); }, "Add  account"},
    {"addAccountTitle", [](const L& l) { return l.addAccountTitle("{provider} }{"); }, "Add {provider} }{ account"},
    {"editAccountTitle", [](const L& l) { return l.editAccountTitle("Provider"); }, "Edit Provider account"},
    {"editAccountTitle", [](const L& l) { return l.editAccountTitle(""); }, "Edit  account"},
    {"editAccountTitle", [](const L& l) { return l.editAccountTitle("{provider} }{"); }, "Edit {provider} }{ account"},
    {"failedMessage", [](const L& l) { return l.failedMessage("Error"); }, "Failed: Error"},
    {"failedMessage", [](const L& l) { return l.failedMessage(""); }, "Failed: "},
    {"failedMessage", [](const L& l) { return l.failedMessage("{error} }{"); }, "Failed: {error} }{"},
    {"saveFailedMessage", [](const L& l) { return l.saveFailedMessage("Error"); }, "Save failed: Error"},
    {"saveFailedMessage", [](const L& l) { return l.saveFailedMessage(""); }, "Save failed: "},
    {"saveFailedMessage", [](const L& l) { return l.saveFailedMessage("{error} }{"); }, "Save failed: {error} }{"},
    {"fieldRequiredMessage", [](const L& l) { return l.fieldRequiredMessage("Field"); }, "Field is required"},
    {"fieldRequiredMessage", [](const L& l) { return l.fieldRequiredMessage(""); }, " is required"},
    {"fieldRequiredMessage", [](const L& l) { return l.fieldRequiredMessage("{field} }{"); }, "{field} }{ is required"},
    {"fieldNumberMessage", [](const L& l) { return l.fieldNumberMessage("Field"); }, "Field must be a number"},
    {"fieldNumberMessage", [](const L& l) { return l.fieldNumberMessage(""); }, " must be a number"},
    {"fieldNumberMessage", [](const L& l) { return l.fieldNumberMessage("{field} }{"); },
     "{field} }{ must be a number"},
    {"setupCodeSummary", [](const L& l) { return l.setupCodeSummary("Accounts", "Pairings", "Filters"); },
     "Scan this from the other device to copy Accounts, Pairings, and Filters."},
    {"setupCodeSummary", [](const L& l) { return l.setupCodeSummary("", "", ""); },
     "Scan this from the other device to copy , , and ."},
    {"setupCodeSummary",
     [](const L& l) { return l.setupCodeSummary("{pairings} }{", "{filters} }{", "{accounts} }{"); },
     "Scan this from the other device to copy {pairings} }{, {filters} }{, and {accounts} }{."},
    {"accountCount", [](const L& l) { return l.accountCount(0); }, "0 accounts"},
    {"accountCount", [](const L& l) { return l.accountCount(1); }, "1 account"},
    {"accountCount", [](const L& l) { return l.accountCount(2); }, "2 accounts"},
    {"accountCount", [](const L& l) { return l.accountCount(21); }, "21 accounts"},
    {"accountCount", [](const L& l) { return l.accountCount(1000000); }, "1000000 accounts"},
    {"filterRuleCount", [](const L& l) { return l.filterRuleCount(0); }, "0 filter rules"},
    {"filterRuleCount", [](const L& l) { return l.filterRuleCount(1); }, "1 filter rule"},
    {"filterRuleCount", [](const L& l) { return l.filterRuleCount(2); }, "2 filter rules"},
    {"filterRuleCount", [](const L& l) { return l.filterRuleCount(21); }, "21 filter rules"},
    {"filterRuleCount", [](const L& l) { return l.filterRuleCount(1000000); }, "1000000 filter rules"},
    {"expiresIn", [](const L& l) { return l.expiresIn("Remaining"); }, "EXPIRES IN Remaining"},
    {"expiresIn", [](const L& l) { return l.expiresIn(""); }, "EXPIRES IN "},
    {"expiresIn", [](const L& l) { return l.expiresIn("{remaining} }{"); }, "EXPIRES IN {remaining} }{"},
    {"setupInvalidError", [](const L& l) { return l.setupInvalidError("Reason"); },
     "That file is not a valid Tarnwicker setup: Reason"},
    {"setupInvalidError", [](const L& l) { return l.setupInvalidError(""); },
     "That file is not a valid Tarnwicker setup: "},
    {"setupInvalidError", [](const L& l) { return l.setupInvalidError("{reason} }{"); },
     "That file is not a valid Tarnwicker setup: {reason} }{"},
    {"setupRejectedError", [](const L& l) { return l.setupRejectedError("Reason"); },
     "That setup file was rejected: Reason"},
    {"setupRejectedError", [](const L& l) { return l.setupRejectedError(""); }, "That setup file was rejected: "},
    {"setupRejectedError", [](const L& l) { return l.setupRejectedError("{reason} }{"); },
     "That setup file was rejected: {reason} }{"},
    {"pairingOverlapMessage", [](const L& l) { return l.pairingOverlapMessage("Work"); },
     "This pairing overlaps the pairing \"Work\": two pairings cannot share a folder or lie one inside the other."},
    {"pairingOverlapMessage", [](const L& l) { return l.pairingOverlapMessage("{name} }{"); },
     "This pairing overlaps the pairing \"{name} }{\": two pairings cannot share a folder or lie one inside the "
     "other."},
    {"setupPairingsOverlapError", [](const L& l) { return l.setupPairingsOverlapError("Shared", "Work"); },
     "This setup cannot be applied: the pairings \"Shared\" and \"Work\" overlap. Two pairings cannot share a "
     "folder or lie one inside the other."},
    {"setupPairingsOverlapError", [](const L& l) { return l.setupPairingsOverlapError("{other}", ""); },
     "This setup cannot be applied: the pairings \"{other}\" and \"\" overlap. Two pairings cannot share a "
     "folder or lie one inside the other."},
    {"updateReady", [](const L& l) { return l.updateReady("Version"); }, "Tarnwicker Version is ready to download."},
    {"updateReady", [](const L& l) { return l.updateReady(""); }, "Tarnwicker  is ready to download."},
    {"updateReady", [](const L& l) { return l.updateReady("{version} }{"); },
     "Tarnwicker {version} }{ is ready to download."},
    {"syncFailureBody", [](const L& l) { return l.syncFailureBody("Pairing", "Error"); }, "Pairing: Error"},
    {"syncFailureBody", [](const L& l) { return l.syncFailureBody("", ""); }, ": "},
    {"syncFailureBody", [](const L& l) { return l.syncFailureBody("{error} }{", "{pairing} }{"); },
     "{error} }{: {pairing} }{"},
    {"syncNeedsReviewBody", [](const L& l) { return l.syncNeedsReviewBody("Pairing"); }, "Pairing needs your review."},
    {"syncNeedsReviewBody", [](const L& l) { return l.syncNeedsReviewBody(""); }, " needs your review."},
    {"syncNeedsReviewBody", [](const L& l) { return l.syncNeedsReviewBody("{pairing} }{"); },
     "{pairing} }{ needs your review."},
    {"syncTransferredFilesBody", [](const L& l) { return l.syncTransferredFilesBody("{count} Photos", 0); },
     "{count} Photos transferred 0 files."},
    {"syncTransferredFilesBody", [](const L& l) { return l.syncTransferredFilesBody("{count} Photos", 1); },
     "{count} Photos transferred 1 file."},
    {"syncTransferredFilesBody", [](const L& l) { return l.syncTransferredFilesBody("{count} Photos", 2); },
     "{count} Photos transferred 2 files."},
    {"syncTransferredFilesBody", [](const L& l) { return l.syncTransferredFilesBody("{count} Photos", 21); },
     "{count} Photos transferred 21 files."},
    {"syncTransferredFilesBody", [](const L& l) { return l.syncTransferredFilesBody("{count} Photos", 1000000); },
     "{count} Photos transferred 1000000 files."},
    {"databaseInUseError",
     [](const L& l) { return l.databaseInUseError("/home/ann/.local/share/Tarnwicker/tarnwicker.db"); },
     "Tarnwicker could not open its database \"/home/ann/.local/share/Tarnwicker/tarnwicker.db\": another program is "
     "using it, perhaps another Tarnwicker. Close that program and start Tarnwicker again. The file is not damaged; "
     "do not move it aside."},
    {"databaseInUseError", [](const L& l) { return l.databaseInUseError("{path}"); },
     "Tarnwicker could not open its database \"{path}\": another program is using it, perhaps another Tarnwicker. "
     "Close that program and start Tarnwicker again. The file is not damaged; do not move it aside."},
    {"instanceLockError",
     [](const L&
            l) { return l.instanceLockError("/home/ann/.local/share/Tarnwicker/tarnwicker.lock", "Permission denied"); },
     "Tarnwicker could not lock the file \"/home/ann/.local/share/Tarnwicker/tarnwicker.lock\": Permission denied. "
     "Without that lock it cannot tell whether Tarnwicker is already running, so it does not start. Make sure you "
     "may read the file, or remove it while Tarnwicker is closed, then start Tarnwicker again."},
    {"dataFolderNotWritableError",
     [](const L& l) { return l.dataFolderNotWritableError("/home/ann/.local/share/Tarnwicker", "Permission denied"); },
     "Tarnwicker cannot write to its data folder \"/home/ann/.local/share/Tarnwicker\": Permission denied. It keeps "
     "its database and its lock there, so it does not start. Make sure you may write to that folder, then start "
     "Tarnwicker again."},
    {"instanceLockError", [](const L& l) { return l.instanceLockError("{reason}", "{path}"); },
     "Tarnwicker could not lock the file \"{reason}\": {path}. Without that lock it cannot tell whether Tarnwicker "
     "is already running, so it does not start. Make sure you may read the file, or remove it while Tarnwicker is "
     "closed, then start Tarnwicker again."},
    {"deletionsAwaitingApproval", [](const L& l) { return l.deletionsAwaitingApproval(0); },
     "0 deletions waiting for approval"},
    {"deletionsAwaitingApproval", [](const L& l) { return l.deletionsAwaitingApproval(1); },
     "1 deletion waiting for approval"},
    {"deletionsAwaitingApproval", [](const L& l) { return l.deletionsAwaitingApproval(2); },
     "2 deletions waiting for approval"},
    {"deletionsAwaitingApproval", [](const L& l) { return l.deletionsAwaitingApproval(21); },
     "21 deletions waiting for approval"},
    {"deletionsAwaitingApproval", [](const L& l) { return l.deletionsAwaitingApproval(1000000); },
     "1000000 deletions waiting for approval"},
    {"conflictsLeftChanged", [](const L& l) { return l.conflictsLeftChanged(1); },
     "1 conflict was left as it is: it changed since it was found. Sync again to see both versions."},
    {"conflictsLeftChanged", [](const L& l) { return l.conflictsLeftChanged(2); },
     "2 conflicts were left as they are: they changed since they were found. Sync again to see both versions."},
    {"conflictsLeftChanged", [](const L& l) { return l.conflictsLeftChanged(21); },
     "21 conflicts were left as they are: they changed since they were found. Sync again to see both versions."},
};

// Empty arguments leave the fixed words and blanks as they are: syncNamedNow("") gives "Sync  now"
// with two blanks, and nextIn("") ends in a blank. The messages do not tidy up, so a caller that
// may have an empty name has to deal with it beforehand. Large values matter too: syncingProgress
// with the greatest 64-bit integer must print 9223372036854775807, which a narrower integer or a
// floating-point step on the way would spoil.
TEST(EnglishMessages, EachMessageWithItsEdgeValues) {
  const AppLocalizationsEn en;
  // EXPECT_EQ carries on after a mismatch, so one run lists each row that differs instead of
  // stopping at the first.
  for (const auto& c : kCases) EXPECT_EQ(c.call(en), c.expected) << c.key;
}

// Guards the table above against gaps: a message added to the key list without a row fails here by
// name. It asks only for one row per message and does not look at which values that row tries, so
// the choice of edge values stays with whoever adds it.
TEST(EnglishMessages, EveryMessageKeyHasCases) {
  // A set, because a message has several rows: the five of pairingCount become one name. The views
  // point at the literals in kCases and stay valid throughout the test.
  std::set<std::string_view> covered;
  for (const auto& c : kCases) covered.insert(c.key);
  // Walks the keys by number, from 0 to kMessageKeyCount - 1, and casts each back to its key. This
  // depends on the enum values running without gaps from zero, the same layout that lets a key
  // serve as an index into a catalogue's messages.
  for (std::size_t i = 0; i < kMessageKeyCount; ++i)
    EXPECT_TRUE(covered.count(keyName(static_cast<MessageKey>(i)))) << keyName(static_cast<MessageKey>(i));
}

// The cases the screens depend on, as they read there.
TEST(EnglishMessages, ScreenExamples) {
  // These calls repeat some rows of the table on purpose with realistic values, and add what the
  // table cannot show: messages used as arguments of other messages, and the shape of the text
  // with two lines.
  const AppLocalizationsEn en;
  EXPECT_EQ(en.pairingCount(0), "No pairings");
  EXPECT_EQ(en.pairingCount(1), "1 pairing");
  // 7 has no row in the table above; it takes the other form like 2 and 21.
  EXPECT_EQ(en.pairingCount(7), "7 pairings");
  // Unlike pairingCount, this message has no zero text of its own, so 0 falls to the other form
  // and shows its digit.
  EXPECT_EQ(en.accountCount(0), "0 accounts");
  // Here the zero text replaces the whole phrase, so the words "in the last three days" do not
  // appear for 0.
  EXPECT_EQ(en.runsLastThreeDays(0), "none yet");
  EXPECT_EQ(en.filterRuleCount(0), "0 filter rules");
  EXPECT_EQ(en.filterRuleCount(1), "1 filter rule");
  EXPECT_EQ(en.filterRuleCount(2), "2 filter rules");
  // The message has no full stop of its own. Its last argument ends the sentence, and without
  // conflicts that is just ".".
  EXPECT_EQ(en.previewSummary(3, "1.2 MB", 0, "."), "3 to transfer (1.2 MB), 0 to delete.");
  // With conflicts, the last argument is itself a message. previewConflicts(2) gives ", 2
  // conflicts to copy-and-review.", which brings both the leading comma and the final stop, so it
  // fits straight after "0 to delete". Changing the punctuation in one of the two texts means
  // changing the other with it. The temporary string lives until the end of the whole expression,
  // long enough for the outer call to read it.
  EXPECT_EQ(en.previewSummary(3, "1.2 MB", 0, en.previewConflicts(2)),
            "3 to transfer (1.2 MB), 0 to delete, 2 conflicts to copy-and-review.");
  // Only the noun follows the count: "RULE" for 1, "RULES" for the others, while the part after
  // the dot stays the same.
  EXPECT_EQ(en.filterRulesSummary(1), "1 RULE · FIRST MATCH WINS");
  // The second argument is a plain text from the same catalogue, placed after the counted part. It
  // does not take part in choosing the plural form; the 1 alone does that.
  EXPECT_EQ(en.runsInThreeDays(1, en.mostRecentFirst()), "1 run in the last three days · Most recent first");
  // The name comes first and the count second, both in the call and in the sentence. The form is
  // chosen by the count, although it is not the first argument.
  EXPECT_EQ(en.syncTransferredFilesBody("Photos", 1), "Photos transferred 1 file.");
  // 12 takes the plural like 2 does; in English nothing but 1 selects the one form.
  EXPECT_EQ(en.syncTransferredFilesBody("Photos", 12), "Photos transferred 12 files.");
  // Ends in a blank on purpose, so that a pattern can follow directly. Trimming it would run the
  // two words together.
  EXPECT_EQ(en.filterRuleHead("Files"), "Files matching ");
  // The escape is the single ellipsis character, the same one the table writes out literally, and
  // not three dots as in "Applying...".
  EXPECT_EQ(en.andMore(4), "\u2026 and 4 more");
  // The arguments are chosen, total and open, in that order. That 3 equals 5 - 2 is up to the
  // caller: the message does no arithmetic, as the row with -7, -1 and -20 in the table shows.
  EXPECT_EQ(en.chosenSummary(2, 5, 3), "2 of 5 chosen · 3 still open");
  // A day's worth of minutes stays in minutes. The message does not turn 1440 into 24 hours; a
  // caller that wants hours or days has to pick another text.
  EXPECT_EQ(en.intervalSchedule(1440), "Every 1440m");
  // The rest of the test looks at the layout of this text instead of its full wording: two lines,
  // the first about one's own copy and the second about the other side.
  const std::string details = en.conflictVersionDetails("laptop", "a (conflict).txt", "1 KB", "missing");
  const auto lineBreak = details.find('\n');
  // ASSERT ends the test here if there is no line break. npos + 1 wraps round to 0, so the checks
  // below would otherwise examine the first line as though it were the second.
  ASSERT_NE(lineBreak, std::string::npos);
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with "yours (".
  EXPECT_EQ(details.rfind("yours (", 0), 0u);
  // The same test for the beginning of the second line, which starts one character after the
  // break.
  EXPECT_EQ(details.substr(lineBreak + 1).rfind("theirs · ", 0), 0u);
  // Searching on from behind the first break must find nothing, so the text has exactly two lines.
  // This holds for arguments without line breaks of their own, like the ones given here.
  EXPECT_EQ(details.find('\n', lineBreak + 1), std::string::npos);
}

// A negative count never shows a one text that spells "1".
TEST(EnglishMessages, NegativeCountsShowTheirDigits) {
  // The one texts hold a fixed 1 instead of {count}, so choosing that form for -1 would drop the
  // sign and show "1 pairing". Negative counts therefore have to go to the other form, which
  // prints the number it was given.
  const AppLocalizationsEn en;
  EXPECT_EQ(en.pairingCount(-1), "-1 pairings");
  // In this message the choice of form reaches further than the noun after the number: the second
  // sentence must say "those pairings" as well, not "that pairing".
  EXPECT_EQ(en.accountInUseError(-1), "In use by -1 pairings. Delete those pairings first.");
  // The smallest 64-bit integer has no positive counterpart in the same type, so code that negates
  // the count first, to choose a form or to print the digits, would overflow. The expected text
  // needs all nineteen digits and the sign.
  EXPECT_EQ(en.pairingCount(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808 pairings");
}

// The named methods have their argument types checked by the compiler. The generic call takes a
// key and a list whose contents are known only at run time, so it has to check the kinds and the
// number of arguments itself.
TEST(EnglishMessages, GenericCallChecksItsArguments) {
  const AppLocalizationsEn en;
  // An argument is either a text or an integer, and the explicit types here settle which one each
  // becomes. The order is that of the message's parameters: first the pairing, then the count.
  const MessageArg good[] = {MessageArg(std::string_view("Photos")), MessageArg(std::int64_t{2})};
  // With fitting arguments the generic call gives the same kind of sentence as the named method,
  // and the plural form follows the integer, here 2.
  EXPECT_EQ(en.message(MessageKey::syncTransferredFilesBody, good), "Photos transferred 2 files.");
  // The same two values in the wrong order. Their number is right, so only a check of each
  // argument's kind against its parameter can turn them down.
  const MessageArg swapped[] = {MessageArg(std::int64_t{2}), MessageArg(std::string_view("Photos"))};
  // The call must throw instead of returning a sentence with the values in each other's place.
  EXPECT_THROW(en.message(MessageKey::syncTransferredFilesBody, swapped), ArgumentError);
  // A span over only the first element of good: its kind is right but the count is missing. The
  // call must notice the short list before it reaches for a second argument that the span does not
  // hold.
  EXPECT_THROW(en.message(MessageKey::syncTransferredFilesBody, std::span<const MessageArg>(good, 1)), ArgumentError);
}

}  // namespace
}  // namespace tw::l10n
