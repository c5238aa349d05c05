# Credentials through the real Secret Service, from the event loop: the
# binary runs inside run_with_keyring.sh, so it is one CTest entry.
add_executable(tw_app_keyring_tests
  ${CMAKE_CURRENT_LIST_DIR}/keyring_async.cpp ${CMAKE_CURRENT_LIST_DIR}/support/qt_core_main.cpp)
target_compile_options(tw_app_keyring_tests PRIVATE ${TW_WARNINGS})
target_link_libraries(tw_app_keyring_tests PRIVATE tw_app_test_support tw_secrets_keychain GTest::gtest)
add_test(NAME AppSecrets.AsyncSecretService
  COMMAND bash ${PROJECT_SOURCE_DIR}/app/data/secrets/tests/run_with_keyring.sh $<TARGET_FILE:tw_app_keyring_tests>)
set_tests_properties(AppSecrets.AsyncSecretService PROPERTIES LABELS "qt;app" TIMEOUT 120)

# A keyring that stops answering while it asks for its password: the test
# ends the daemon of its own private session, so it has a binary of its own.
add_executable(tw_app_keyring_gone_tests
  ${CMAKE_CURRENT_LIST_DIR}/keyring_gone.cpp ${CMAKE_CURRENT_LIST_DIR}/support/qt_core_main.cpp)
target_compile_options(tw_app_keyring_gone_tests PRIVATE ${TW_WARNINGS})
target_link_libraries(tw_app_keyring_gone_tests PRIVATE tw_app_test_support tw_secrets_keychain GTest::gtest)
add_test(NAME AppSecrets.KeyringGoesAway
  COMMAND bash ${PROJECT_SOURCE_DIR}/app/data/secrets/tests/run_with_keyring.sh
    $<TARGET_FILE:tw_app_keyring_gone_tests>)
set_tests_properties(AppSecrets.KeyringGoesAway PROPERTIES LABELS "qt;app" TIMEOUT 120)
