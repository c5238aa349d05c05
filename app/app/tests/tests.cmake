# The start-up and status-bridge tests build on the application layer's test
# fixture (a real database file and container).
if(TARGET tw_ui_tests AND TARGET tw_app_test_support)
  target_link_libraries(tw_ui_tests PRIVATE tw_app_test_support)
endif()
# The single-instance tests start the real executable as a second instance.
if(TARGET tw_ui_tests)
  add_dependencies(tw_ui_tests tarnwicker)
  target_compile_definitions(tw_ui_tests PRIVATE TW_TARNWICKER_EXE="$<TARGET_FILE:tarnwicker>")
endif()
