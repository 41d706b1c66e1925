# The headless edition's Debian package (the "headless" component; see cmake/packaging.cmake).
# Its dependencies are the core's libraries alone: no graphical library is linked.
set(CPACK_DEBIAN_HEADLESS_PACKAGE_NAME "orvane-sync")
set(CPACK_DEBIAN_HEADLESS_DESCRIPTION "Cloudflare dynamic DNS client for servers, as a systemd service
orvane-sync keeps one Cloudflare DNS record (A or AAAA) pointed at this
machine's public address, without a desktop: a NAS, a small server, a
single-board computer. It runs as a sandboxed systemd service (or a user
service), seals the secrets it stores, takes the API token from systemd's
credentials, logs to the journal and can tell DingTalk and WeCom group robots
when the address changes. Its settings file is the desktop edition's format.")
set(CPACK_DEBIAN_HEADLESS_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_HEADLESS_FILE_NAME DEB-DEFAULT)
