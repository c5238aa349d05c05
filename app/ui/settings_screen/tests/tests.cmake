# The settings screen's tests run against the real application state: the
# shared state fixture (a real database file, the in-memory credential store)
# and the real setup and update services.
if(TARGET tw_ui_tests AND TARGET tw_app_test_support)
  target_link_libraries(tw_ui_tests PRIVATE tw_app_test_support)
endif()
