# The Debian package, made by CPack's DEB generator from the install rules above. Runtime
# dependencies come from dpkg-shlibdeps over the installed program, never from a hand list.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvane-client")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Cloudflare dynamic DNS client for the desktop")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Cloudflare dynamic DNS client for the desktop
 Orvane Client keeps one Cloudflare DNS record (A or AAAA) pointed at this
 machine's public address. It lives in the tray, shows its status and settings
 in a window, seals the secrets it stores, rotates its log and can tell
 DingTalk and WeCom group robots when the address changes.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane maintainers <maintainers@orvane.example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The page's Chinese text needs a CJK font; the icons and launcher need nothing else.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
include(CPack)
