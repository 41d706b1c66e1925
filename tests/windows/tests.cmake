# The Windows edition's tests: the core suite's portable files, built with mingw-w64 and run
# under wine by scripts/windows (one test entry per binary: listing tests would run wine at
# build time). Tests of Linux facilities stay out (their suites are named *Linux*).
add_compile_options(-Wno-missing-field-initializers)

add_executable(orvane_core_tests
  base/context_test.cpp
  base/json_test.cpp
  base/text_test.cpp
  base/url_test.cpp
  base/ip_test.cpp
  config/config_test.cpp
  crypto/crypto_test.cpp
  secret/seal_test.cpp
  secret/scrub_test.cpp
  secret/mask_test.cpp
  applog/applog_test.cpp
  applog/rotating_writer_test.cpp
  service/history_test.cpp
  service/runner_test.cpp
  windows/windows_edition_test.cpp
  windows/test_main.cpp
  windows/tests.rc
)
target_include_directories(orvane_core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvane_core_tests PRIVATE orvane_core GTest::gtest GTest::gmock)

# A second process for the guard and the Run key, found beside the test binary.
add_executable(windows_probe windows/probe_main.cpp windows/tests.rc)
target_link_libraries(windows_probe PRIVATE orvane_core)
add_dependencies(orvane_core_tests windows_probe)
