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
target_link_libraries(orvane_core_tests PRIVATE orvane_test_support GTest::gtest GTest::gmock)

# A second process for the guard and the Run key, found beside the test binary.
add_executable(windows_probe windows/probe_main.cpp windows/tests.rc)
target_link_libraries(windows_probe PRIVATE orvane_core)
add_dependencies(orvane_core_tests windows_probe)

# The fallback logger is made by the first log call: its test has a process of its own.
add_executable(applog_fallback_tests applog/fallback_test.cpp windows/test_main.cpp windows/tests.rc)
target_include_directories(applog_fallback_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(applog_fallback_tests PRIVATE orvane_core GTest::gtest)
