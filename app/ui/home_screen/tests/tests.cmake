# The home screen's tests run against the real application state: they use
# the application layer's fixtures (database file, secrets, runner override).
if(TARGET tw_ui_tests AND TARGET tw_app_test_support)
  target_link_libraries(tw_ui_tests PRIVATE tw_app_test_support)
endif()
