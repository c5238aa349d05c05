# The sweep of left-behind credentials against the real Secret Service: the
# binary runs inside run_with_keyring.sh, so it is one CTest entry.
add_executable(tw_credential_sweep_keyring_tests
  ${CMAKE_CURRENT_LIST_DIR}/credential_sweep_keyring.cpp ${app_root}/state/tests/support/qt_core_main.cpp)
target_compile_options(tw_credential_sweep_keyring_tests PRIVATE ${TW_WARNINGS})
target_link_libraries(tw_credential_sweep_keyring_tests PRIVATE tw_app_test_support tw_secrets_keychain GTest::gtest)
add_test(NAME AppSecrets.CredentialSweep
  COMMAND bash ${PROJECT_SOURCE_DIR}/app/data/secrets/tests/run_with_keyring.sh
    $<TARGET_FILE:tw_credential_sweep_keyring_tests>)
set_tests_properties(AppSecrets.CredentialSweep PROPERTIES LABELS "qt;app" TIMEOUT 120)
