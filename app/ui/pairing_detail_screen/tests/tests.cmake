# The pairing page's tests run on a real application database and real sync
# runs: they use the application layer's test fixture.
if(TARGET tw_ui_tests AND TARGET tw_app_test_support)
  target_link_libraries(tw_ui_tests PRIVATE tw_app_test_support)
endif()
if(TARGET tw_ui_tests)
  target_sources(tw_ui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/detail_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/detail_fixture.h)
endif()
