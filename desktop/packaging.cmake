# The desktop edition's Debian package (the "desktop" component; see cmake/packaging.cmake).
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME "orvane-client")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION "Cloudflare dynamic DNS client for the desktop
Orvane Client keeps one Cloudflare DNS record (A or AAAA) pointed at this
machine's public address. It lives in the tray, shows its status and settings
in a window, seals the secrets it stores, rotates its log and can tell
DingTalk and WeCom group robots when the address changes.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION "net")
# The page's Chinese text needs a CJK font; the icons and launcher need nothing else.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk")
set(CPACK_DEBIAN_DESKTOP_FILE_NAME DEB-DEFAULT)
