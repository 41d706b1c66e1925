# The Windows edition's tests: the core suite's portable files, built with mingw-w64 and run
# under wine by scripts/windows (one test entry per binary: listing tests would run wine at
# build time). Tests of Linux facilities stay out: their suites are named *Linux*, and the
# XDG autostart file's (autostart_test.cpp) are Linux's alone.
add_compile_options(-Wno-missing-field-initializers)

# The fake internet in the test process, over plain HTTP: TLS is the Linux-side relay's
# (tests/windows/tls_relay_main.cpp), which scripts/windows starts and names in the environment.
add_library(orvane_test_support STATIC support/connect_proxy.cpp support/fake_internet.cpp
  support/loopback_socket.cpp)
find_path(ORVANE_HTTPLIB_DIR httplib.h REQUIRED NO_CACHE)
target_include_directories(orvane_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(orvane_test_support SYSTEM PUBLIC ${ORVANE_HTTPLIB_DIR})
target_link_libraries(orvane_test_support PUBLIC orvane_core ws2_32)

add_executable(orvane_core_tests
  base/context_test.cpp
  base/json_test.cpp
  base/text_test.cpp
  base/idna_test.cpp
  base/url_test.cpp
  base/ip_test.cpp
  config/config_test.cpp
  config/store_test.cpp
  platform/platform_test.cpp
  apputil/command_line_test.cpp
  apputil/single_instance_test.cpp
  apputil/update_waiter_test.cpp
  crypto/crypto_test.cpp
  secret/seal_test.cpp
  secret/scrub_test.cpp
  secret/mask_test.cpp
  applog/applog_test.cpp
  applog/rotating_writer_test.cpp
  service/history_test.cpp
  service/runner_test.cpp
  service/http_test.cpp
  service/public_ip_test.cpp
  service/cloudflare_test.cpp
  service/connection_check_test.cpp
  service/explain_test.cpp
  service/notify_test.cpp
  service/sync_end_to_end_test.cpp
  service/update_test.cpp
  service/canary_matrix_test.cpp
  windows/windows_edition_test.cpp
  windows/webview_runtime_test.cpp
  ${PROJECT_SOURCE_DIR}/desktop/win32/webview_runtime.cpp
  windows/test_main.cpp
  windows/tests.rc
)
target_include_directories(orvane_core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
# Every test program trusts the test CA named by $SSL_CERT_FILE, as the shipped program never does.
target_link_libraries(orvane_core_tests PRIVATE orvane_test_support orvane_trust_test_ca GTest::gtest GTest::gmock)

# A second process for the guard and the Run key, found beside the test binary.
add_executable(windows_probe windows/probe_main.cpp windows/tests.rc)
target_link_libraries(windows_probe PRIVATE orvane_core orvane_trust_test_ca)
add_dependencies(orvane_core_tests windows_probe)

# The fallback logger is made by the first log call: its test has a process of its own.
add_executable(applog_fallback_tests applog/fallback_test.cpp windows/test_main.cpp windows/tests.rc)
target_include_directories(applog_fallback_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(applog_fallback_tests PRIVATE orvane_core orvane_trust_test_ca GTest::gtest)

# The tests' build of the program in test-program/, with its page folder and the SDK's loader
# beside it as the installer lays them out: the shipped objects, with the trust that also
# takes the test CA from $SSL_CERT_FILE.
add_executable(orvane-client-test WIN32)
target_link_libraries(orvane-client-test PRIVATE orvane_client_program orvane_trust_test_ca)
set_target_properties(orvane-client-test PROPERTIES OUTPUT_NAME "Orvane-Client"
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test-program)
add_custom_target(orvane_test_program_files ALL
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/test-program/page
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_BINARY_DIR}/page ${PROJECT_BINARY_DIR}/test-program/page
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_BINARY_DIR}/WebView2Loader.dll ${PROJECT_BINARY_DIR}/test-program/
  DEPENDS orvane-client-test orvane_page_files
  COMMENT "Laying out the tests' build of the program")

# The WebView2 stand-in (windows/webview2_stand_in): a loader DLL of the tests' own that
# relays every view to Chromium on the Linux side, and the tests' build of the program with it
# in place of the SDK's loader, in stand-in/ (the program, its page folder, the stand-in).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_path(STAND_IN_WEBVIEW2_DIR WebView2.h REQUIRED NO_CACHE)
set(STAND_IN_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/webview2_stand_in)
add_custom_command(
  OUTPUT ${STAND_IN_GENERATED}/WebView2Defaults.h ${STAND_IN_GENERATED}/WebView2Uuids.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${STAND_IN_GENERATED}
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/windows/webview2_stand_in/make_defaults.py
          ${STAND_IN_WEBVIEW2_DIR}/WebView2.h ${STAND_IN_GENERATED}/WebView2Defaults.h
          ICoreWebView2_3 ICoreWebView2Controller ICoreWebView2Environment ICoreWebView2Settings3
          ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
          ICoreWebView2WebMessageReceivedEventArgs ICoreWebView2ProcessFailedEventArgs
          ICoreWebView2NewWindowRequestedEventArgs
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/desktop/win32/webview2_uuids.py
          ${STAND_IN_WEBVIEW2_DIR}/WebView2.h ${STAND_IN_GENERATED}/WebView2Uuids.h
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/webview2_stand_in/make_defaults.py
          ${PROJECT_SOURCE_DIR}/desktop/win32/webview2_uuids.py ${STAND_IN_WEBVIEW2_DIR}/WebView2.h
  COMMENT "Writing the WebView2 stand-in's default methods")
add_library(webview2_stand_in SHARED windows/webview2_stand_in/stand_in.cpp ${STAND_IN_GENERATED}/WebView2Defaults.h)
target_include_directories(webview2_stand_in PRIVATE ${STAND_IN_GENERATED})
target_include_directories(webview2_stand_in SYSTEM PRIVATE ${STAND_IN_WEBVIEW2_DIR})
target_link_libraries(webview2_stand_in PRIVATE nlohmann_json::nlohmann_json ws2_32 ole32 user32)
target_link_options(webview2_stand_in PRIVATE -static)
set_target_properties(webview2_stand_in PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/stand-in)
add_custom_target(orvane_stand_in_copy ALL
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:orvane-client-test> ${PROJECT_BINARY_DIR}/stand-in/
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/stand-in/page
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_BINARY_DIR}/page ${PROJECT_BINARY_DIR}/stand-in/page
  DEPENDS orvane-client-test webview2_stand_in orvane_page_files
  COMMENT "Laying out the program's test copy beside the WebView2 stand-in")
