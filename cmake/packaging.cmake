# The Debian packages, made by CPack's DEB generator from the install rules: one per edition
# (component), orvane-client from desktop/ and orvane-sync from headless/, each described in
# its folder's packaging.cmake. Runtime dependencies come from dpkg-shlibdeps over the
# installed programs, never from a hand list.
set(CPACK_GENERATOR "DEB")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane maintainers <maintainers@orvane.example.org>" CACHE STRING
    "Maintainer field of the Debian packages")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_COMPONENTS_ALL "")
if(ORVANE_BUILD_DESKTOP)
  include(${PROJECT_SOURCE_DIR}/desktop/packaging.cmake)
  list(APPEND CPACK_COMPONENTS_ALL desktop)
endif()
if(ORVANE_BUILD_HEADLESS)
  include(${PROJECT_SOURCE_DIR}/headless/packaging.cmake)
  list(APPEND CPACK_COMPONENTS_ALL headless)
endif()
include(CPack)
