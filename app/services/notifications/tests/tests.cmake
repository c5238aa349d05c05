# The notification tests need a private session bus with a fake notification
# server on it, so the binary runs inside a wrapper as one CTest entry.
add_executable(tw_notification_dbus_tests
  ${CMAKE_CURRENT_LIST_DIR}/notification_dbus_tests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_notification_server.h
  ${app_root}/state/tests/support/qt_core_main.cpp)
target_compile_options(tw_notification_dbus_tests PRIVATE ${TW_WARNINGS})
target_link_libraries(tw_notification_dbus_tests PRIVATE tw_services Qt6::Test Qt6::DBus GTest::gtest)
add_test(NAME NotificationService.PrivateSessionBus
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_on_private_bus.sh $<TARGET_FILE:tw_notification_dbus_tests>)
set_tests_properties(NotificationService.PrivateSessionBus PROPERTIES LABELS "qt;app" TIMEOUT 120)
