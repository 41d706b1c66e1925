# The Windows edition's tests: the core suite's portable files, built with mingw-w64 and run
# under wine by scripts/windows (one test entry per binary: listing tests would run wine at
# build time).
add_compile_options(-Wno-missing-field-initializers)

add_executable(orvane_core_tests
  base/context_test.cpp
  base/json_test.cpp
  base/text_test.cpp
  base/url_test.cpp
  base/ip_test.cpp
  crypto/crypto_test.cpp
  secret/scrub_test.cpp
  secret/mask_test.cpp
  windows/test_main.cpp
)
target_include_directories(orvane_core_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(orvane_core_tests PRIVATE orvane_core GTest::gtest GTest::gmock)
