# The start-up and status-bridge tests build on the application layer's test
# fixture (a real database file and container).
if(TARGET tw_ui_tests AND TARGET tw_app_test_support)
  target_link_libraries(tw_ui_tests PRIVATE tw_app_test_support)
endif()
