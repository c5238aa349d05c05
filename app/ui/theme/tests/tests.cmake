# The desktop's brightness from the settings portal needs a private session
# bus with a portal of our own on it, so the binary runs inside a wrapper as
# one CTest entry.
if(TARGET tw_ui)
  add_executable(tw_ui_portal_tests
    ${CMAKE_CURRENT_LIST_DIR}/portal_appearance_bus_tests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_settings_portal.h
    ${app_root}/state/tests/support/qt_core_main.cpp)
  target_compile_options(tw_ui_portal_tests PRIVATE ${TW_WARNINGS})
  target_link_libraries(tw_ui_portal_tests PRIVATE tw_ui Qt6::Test Qt6::DBus GTest::gtest)
  add_test(NAME PortalAppearance.PrivateSessionBus
    COMMAND bash ${app_root}/services/notifications/tests/run_on_private_bus.sh $<TARGET_FILE:tw_ui_portal_tests>)
  set_tests_properties(PortalAppearance.PrivateSessionBus PROPERTIES LABELS "qt;ui" TIMEOUT 120)
endif()
