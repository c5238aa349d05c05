/*
 * Holds the catalogue keys as two macro lists that take other macros as arguments, so one list can
 * be expanded into many pieces of code. keys.h expands them into enumerators, into names and into
 * message signatures, and the position of an entry becomes both its enumerator's value and its
 * index in those tables. Reordering entries therefore renumbers the keys, while adding or removing
 * one also means changing the asserted totals in keys.h. A backslash joins each list into a single
 * logical line, so a line comment placed between entries would swallow all the entries after it.
 */
#pragma once
// The one list of catalogue keys, in the order the screens group them. Every
// language table names its texts by these keys and is checked against this
// list when it is compiled (see catalogue.h), so a missing, misspelt or
// repeated key fails the build instead of shifting texts.
//
// TW_L10N_TEXT_KEYS(X): X(key) for each plain text.
// TW_L10N_MESSAGE_KEYS(M1, M2, M3, M4): Mn(kind, key, type1, param1, ...) for
// each message with n parameters; kind is Simple or Plural (a plural message
// chooses its form by its integer parameter "count"), type is Int or Text.

// clang-format off
#define TW_L10N_TEXT_KEYS(X) \
  X(cancelAction) \
  X(saveAction) \
  X(saveChangesAction) \
  X(backAction) \
  X(moreAction) \
  X(editAction) \
  X(deleteAction) \
  X(closeAction) \
  X(dismissLabel) \
  X(openAction) \
  X(chooseAction) \
  X(selectedSemantics) \
  X(excludeAction) \
  X(includeAction) \
  X(missingValue) \
  X(justNow) \
  X(nothingYet) \
  X(pairingsTitle) \
  X(accountsTitle) \
  X(activityTitle) \
  X(settingsTitle) \
  X(filtersTitle) \
  X(newPairingTitle) \
  X(syncAllAction) \
  X(noPairingsTitle) \
  X(noPairingsBody) \
  X(nothingConfiguredYet) \
  X(previewTitle) \
  X(inSyncStatus) \
  X(syncingStatus) \
  X(needsAttentionStatus) \
  X(pausedStatus) \
  X(neverSyncedStatus) \
  X(unknownStatus) \
  X(completedStatus) \
  X(partialStatus) \
  X(failedStatus) \
  X(upToDateStatus) \
  X(noPairingsStatus) \
  X(twoWayStatus) \
  X(lastRunFailedStatus) \
  X(needsReviewStatus) \
  X(pairingColumn) \
  X(routeColumn) \
  X(lastSyncColumn) \
  X(statusColumn) \
  X(timeColumn) \
  X(resultColumn) \
  X(detailColumn) \
  X(tookColumn) \
  X(accountColumn) \
  X(protocolColumn) \
  X(endpointColumn) \
  X(usedByColumn) \
  X(fileColumn) \
  X(finishedColumn) \
  X(keepColumn) \
  X(conflictsColumn) \
  X(deletePairingAction) \
  X(deletePairingBody) \
  X(deletePairingError) \
  X(addAccountAction) \
  X(credentialsKeychainNote) \
  X(deleteAccountAction) \
  X(deleteAccountBody) \
  X(noAccountsBody) \
  X(noAccountsConnected) \
  X(noAccountsTitle) \
  X(mostRecentFirst) \
  X(noSyncsRecorded) \
  X(nothingRunBody) \
  X(nothingRunTitle) \
  X(recentRunsLabel) \
  X(folderSection) \
  X(nameField) \
  X(pairingNameExample) \
  X(directionSection) \
  X(pushDirection) \
  X(pullDirection) \
  X(twoWayDirection) \
  X(twoWayExplainer) \
  X(destinationSection) \
  X(accountField) \
  X(chooseAccountHint) \
  X(remoteFolderField) \
  X(remoteFolderHelper) \
  X(remoteFolderExample) \
  X(scheduleSection) \
  X(runField) \
  X(manualSchedule) \
  X(onChangeSchedule) \
  X(every15MinutesSchedule) \
  X(hourlySchedule) \
  X(every6HoursSchedule) \
  X(dailySchedule) \
  X(concurrencyField) \
  X(createPairingAction) \
  X(editPairingTitle) \
  X(pairingRequiredMessage) \
  X(thisFolderLabel) \
  X(chooseFolderAction) \
  X(noFolderSelected) \
  X(syncNowAction) \
  X(pauseSyncingAction) \
  X(resumeSyncingAction) \
  X(pausedUntilResolved) \
  X(recentRunsHeading) \
  X(noActivityYet) \
  X(parallelTransfersLabel) \
  X(parallelTransfersHelp) \
  X(remoteFallback) \
  X(conflictChoicesHelp) \
  X(mineChoice) \
  X(theirsChoice) \
  X(bothChoice) \
  X(yoursLabel) \
  X(theirsLabel) \
  X(keepAllMineAction) \
  X(keepAllTheirsAction) \
  X(clearChoicesAction) \
  X(applyingAction) \
  X(deleteConflictCopyAction) \
  X(deleteConflictCopyTitle) \
  X(keepMineAction) \
  X(keepTheirsAction) \
  X(keepBothAction) \
  X(bothVersionsKept) \
  X(reviewBeforeRun) \
  X(nothingToDo) \
  X(previewNotRunNote) \
  X(runSyncAction) \
  X(localSide) \
  X(remoteSide) \
  X(keepEverythingAction) \
  X(keepLocalFilesAction) \
  X(keepRemoteFilesAction) \
  X(folderUnreachableError) \
  X(remoteUnreachableError) \
  X(accountCredentialsMissing) \
  X(githubProviderUnavailableError) \
  X(unknownError) \
  X(genericError) \
  X(openTarnwickerAction) \
  X(quitTarnwickerAction) \
  X(syncStatusChannel) \
  X(syncStatusChannelDescription) \
  X(syncCompletedTitle) \
  X(syncFailedTitle) \
  X(syncNeedsAttentionTitle) \
  X(filtersOrderHelp) \
  X(filterReorderHelp) \
  X(noFiltersMessage) \
  X(addRuleAction) \
  X(presetsAction) \
  X(filterPresetsTitle) \
  X(filterPresetHelp) \
  X(presetGitRepositories) \
  X(presetHiddenFiles) \
  X(presetRecycleBin) \
  X(presetSystemFiles) \
  X(presetTemporaryFiles) \
  X(activeStatus) \
  X(disabledStatus) \
  X(filesTarget) \
  X(foldersTarget) \
  X(bothTarget) \
  X(modifiedAfterShort) \
  X(modifiedBeforeShort) \
  X(newFilterRuleTitle) \
  X(editFilterRuleTitle) \
  X(actionSection) \
  X(appliesToSection) \
  X(filesLabel) \
  X(foldersLabel) \
  X(bothLabel) \
  X(patternSection) \
  X(thisPattern) \
  X(globHelp) \
  X(filterIncludeTail) \
  X(filterExcludeTail) \
  X(advancedConditions) \
  X(advancedConditionsHelp) \
  X(minSizeField) \
  X(maxSizeField) \
  X(modifiedAfterAction) \
  X(modifiedBeforeAction) \
  X(saveRuleAction) \
  X(filterPatternRequired) \
  X(invalidGlobError) \
  X(sizeFormatError) \
  X(filterRangeError) \
  X(folderConditionsUnavailable) \
  X(folderMetadataError) \
  X(connectStorageTitle) \
  X(providersComingSoon) \
  X(providerS3Label) \
  X(providerWebdavLabel) \
  X(providerSftpLabel) \
  X(providerGithubLabel) \
  X(providerS3Summary) \
  X(providerWebdavSummary) \
  X(providerSftpSummary) \
  X(providerGithubSummary) \
  X(connectionSection) \
  X(credentialsSection) \
  X(labelField) \
  X(credentialsStorageNote) \
  X(leaveBlankStoredValue) \
  X(requiredValidation) \
  X(testConnectionAction) \
  X(testingAction) \
  X(connectedMessage) \
  X(savingAction) \
  X(fieldEndpoint) \
  X(fieldPort) \
  X(fieldUseHttps) \
  X(fieldRegion) \
  X(fieldBucket) \
  X(fieldAccessKey) \
  X(fieldSecretKey) \
  X(fieldServerUrl) \
  X(fieldUsername) \
  X(fieldPassword) \
  X(fieldHost) \
  X(fieldBasePath) \
  X(fieldPrivateKey) \
  X(fieldKeyPassphrase) \
  X(fieldOwner) \
  X(fieldRepository) \
  X(fieldBranch) \
  X(fieldApiBaseUrl) \
  X(fieldAccessToken) \
  X(helperEndpoint) \
  X(helperPort) \
  X(helperWebdavUrl) \
  X(helperBasePath) \
  X(helperPassword) \
  X(helperPrivateKey) \
  X(helperOwner) \
  X(helperApiBaseUrl) \
  X(helperAccessToken) \
  X(remotePrefixField) \
  X(repositoryFolderField) \
  X(s3PrefixHelper) \
  X(webdavPrefixHelper) \
  X(sftpPrefixHelper) \
  X(githubPrefixHelper) \
  X(passwordOrKeyMessage) \
  X(invalidServerUrlMessage) \
  X(serverUrlSchemeMessage) \
  X(syncSettingsSubtitle) \
  X(desktopSettingsSubtitle) \
  X(thisDeviceSection) \
  X(deviceNameTitle) \
  X(deviceNameHelp) \
  X(behaviourSection) \
  X(whileRunningSection) \
  X(launchAtLoginLabel) \
  X(launchAtLoginHelp) \
  X(closeToTrayLabel) \
  X(closeToTrayHelp) \
  X(notificationsLabel) \
  X(notificationsHelp) \
  X(themeLabel) \
  X(themeSystem) \
  X(themeLight) \
  X(themeDark) \
  X(systemThemeHelp) \
  X(languageLabel) \
  X(languageSystem) \
  X(languageSystemDescription) \
  X(copySetupSection) \
  X(setupFileLabel) \
  X(exportSetupAction) \
  X(importSetupAction) \
  X(showSetupCodeAction) \
  X(scanFromAnotherDevice) \
  X(replaceSetupTitle) \
  X(replaceSetupBody) \
  X(replaceSetupAction) \
  X(setupImportedMessage) \
  X(setupExportedMessage) \
  X(supportSection) \
  X(updateAndSupportLabel) \
  X(checkForUpdatesAction) \
  X(upToDateMessage) \
  X(updateCheckError) \
  X(installerOpenError) \
  X(copyDiagnosticsAction) \
  X(diagnosticsCopiedMessage) \
  X(contactSupportAction) \
  X(thirdPartyLicensesAction) \
  X(welcomeTitle) \
  X(welcomeBody) \
  X(getStartedAction) \
  X(openExistingSetupAction) \
  X(openingSetupAction) \
  X(scanSetupCodeAction) \
  X(setupTransferDescription) \
  X(setupReadError) \
  X(setupPermissionError) \
  X(setupInvalidGenericError) \
  X(setupRejectedGenericError) \
  X(setupCodeTitle) \
  X(setupCodeCredentialsNote) \
  X(setupTooLarge) \
  X(exportSetupFileInstead) \
  X(scanSetupCodeTitle) \
  X(scanSetupCodeHelp) \
  X(lookingForCode) \
  X(codeFound) \
  X(codeUnreadable) \
  X(notSetupCode) \
  X(setupCodeExpired) \
  X(cameraPermissionError) \
  X(cameraUnavailableError) \
  X(openSetupFileAction) \
  X(openingAction) \
  X(tarnwickerSetupFileType) \
  X(updateAvailableTitle) \
  X(whatsNewAction) \
  X(downloadAction) \
  X(laterAction) \
  X(localFolderAbsoluteMessage) \
  X(localFolderRootMessage) \
  X(localFolderHomeMessage) \
  X(remoteFolderDotsMessage) \
  X(remoteChangedError) \
  X(caseClashError) \
  X(transferMismatchError) \
  X(uploadNotStoredError) \
  X(uploadTempRemovedError) \
  X(remoteLockedError) \
  X(credentialsRejectedError) \
  X(conflictChangedError) \
  X(keyringLockedError) \
  X(waitingForKeyringStatus) \
  X(setupApplyUnderWayMessage) \
  X(resolutionWaitsForRunMessage) \
  X(keyringStoppedError) \
  X(runNotStoredError)

// The digit of the macro must equal the number of type and name pairs that follow: keys.h copies
// it into the signature as the parameter count, and a wrong number of pairs does not compile
// there. Kind and type are pasted onto macro name prefixes, so only the spellings Simple, Plural,
// Int and Text work. For example M2(Plural, runsInThreeDays, Int, count, Text, order) becomes a
// plural signature with an integer "count" and a text "order". The count of a plural message may
// stand in any position, as in syncTransferredFilesBody; in a Simple message such as inSyncCount
// it is an ordinary parameter.
#define TW_L10N_MESSAGE_KEYS(M1, M2, M3, M4) \
  M1(Plural, pairingCount, Int, count) \
  M1(Simple, inSyncCount, Int, count) \
  M1(Simple, pausedCount, Int, count) \
  M1(Plural, conflictsNeedReview, Int, count) \
  M1(Plural, conflictsToReview, Int, count) \
  M1(Plural, watchingFolders, Int, count) \
  M1(Simple, nextScheduledRunIn, Text, duration) \
  M1(Simple, nextIn, Text, duration) \
  M1(Simple, intervalSchedule, Int, minutes) \
  M1(Simple, timeAgo, Text, duration) \
  M1(Simple, minutesShort, Int, minutes) \
  M1(Simple, hoursShort, Int, hours) \
  M1(Simple, daysShort, Int, days) \
  M1(Simple, syncNamedNow, Text, name) \
  M1(Simple, pauseNamed, Text, name) \
  M1(Simple, resumeNamed, Text, name) \
  M1(Simple, previewNamed, Text, name) \
  M1(Simple, deletePairingTitle, Text, name) \
  M2(Plural, runsInThreeDays, Int, count, Text, order) \
  M1(Plural, runsLastThreeDays, Int, count) \
  M1(Simple, todayWithDate, Text, time) \
  M1(Simple, yesterdayWithDate, Text, time) \
  M1(Plural, transferredCount, Int, count) \
  M1(Plural, deletedCount, Int, count) \
  M2(Simple, syncingProgress, Int, done, Int, total) \
  M1(Plural, activeRules, Int, count) \
  M1(Simple, openConflicts, Int, count) \
  M1(Plural, conflictsOpenHeading, Int, count) \
  M1(Plural, conflictsOpenPaused, Int, count) \
  M3(Simple, chosenSummary, Int, chosen, Int, total, Int, open) \
  M1(Plural, applyChoicesAction, Int, count) \
  M1(Simple, yoursColumn, Text, device) \
  M1(Simple, theirsColumn, Text, remote) \
  M4(Simple, conflictVersionDetails, Text, device, Text, copyName, Text, copyDetails, Text, theirDetails) \
  M1(Simple, deleteConflictCopyBody, Text, file) \
  M1(Plural, resolvedConflictsNote, Int, count) \
  M1(Simple, backslashNameNote, Text, path) \
  M4(Simple, previewSummary, Int, transferCount, Text, transferSize, Int, deleteCount, Text, conflictsSuffix) \
  M1(Plural, previewConflicts, Int, count) \
  M1(Simple, andMore, Int, count) \
  M1(Plural, deleteLocalHeadline, Int, count) \
  M1(Simple, deleteLocalBody, Text, pairing) \
  M2(Plural, deleteRemoteHeadline, Int, count, Int, total) \
  M1(Simple, deleteRemoteBody, Text, pairing) \
  M2(Plural, deleteMixedHeadline, Int, count, Int, remoteCount) \
  M1(Simple, deleteMixedBody, Text, pairing) \
  M1(Plural, deleteFilesAction, Int, count) \
  M2(Simple, pushExplainer, Text, device, Text, folder) \
  M1(Simple, pullExplainer, Text, device) \
  M1(Plural, filterRulesSummary, Int, count) \
  M1(Simple, filterRuleHead, Text, target) \
  M1(Simple, minimumShort, Text, size) \
  M1(Simple, maximumShort, Text, size) \
  M1(Simple, afterDateAction, Text, date) \
  M1(Simple, beforeDateAction, Text, date) \
  M1(Simple, connectedAccountsSummary, Int, count) \
  M1(Plural, accountInUseError, Int, count) \
  M1(Simple, deleteAccountTitle, Text, name) \
  M1(Simple, addAccountTitle, Text, provider) \
  M1(Simple, editAccountTitle, Text, provider) \
  M1(Simple, failedMessage, Text, error) \
  M1(Simple, saveFailedMessage, Text, error) \
  M1(Simple, fieldRequiredMessage, Text, field) \
  M1(Simple, fieldNumberMessage, Text, field) \
  M3(Simple, setupCodeSummary, Text, accounts, Text, pairings, Text, filters) \
  M1(Plural, accountCount, Int, count) \
  M1(Plural, filterRuleCount, Int, count) \
  M1(Simple, expiresIn, Text, remaining) \
  M1(Simple, setupInvalidError, Text, reason) \
  M1(Simple, setupRejectedError, Text, reason) \
  M1(Simple, pairingOverlapMessage, Text, name) \
  M2(Simple, setupPairingsOverlapError, Text, pairing, Text, other) \
  M1(Simple, updateReady, Text, version) \
  M2(Simple, syncFailureBody, Text, pairing, Text, error) \
  M1(Simple, syncNeedsReviewBody, Text, pairing) \
  M2(Plural, syncTransferredFilesBody, Text, pairing, Int, count) \
  M1(Simple, databaseInUseError, Text, path) \
  M2(Simple, instanceLockError, Text, path, Text, reason) \
  M2(Simple, dataFolderNotWritableError, Text, path, Text, reason) \
  M1(Plural, deletionsAwaitingApproval, Int, count) \
  M1(Plural, conflictsLeftChanged, Int, count)
// clang-format on
