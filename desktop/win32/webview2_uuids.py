#!/usr/bin/env python3
"""Writes __CRT_UUID_DECL lines for every interface of WebView2.h, so that mingw-w64's
__uuidof knows them (the header gives each interface's GUID only to MIDL_INTERFACE).

    webview2_uuids.py WebView2.h OUT.h
"""
import re
import sys

header, out = sys.argv[1], sys.argv[2]
text = open(header, encoding="utf-8", errors="replace").read()
pairs = re.findall(r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*\n\s*(\w+)\s*:', text)
if not pairs:
    sys.exit(f"webview2_uuids.py: no interfaces found in {header}")
lines = ["// Made by desktop/win32/webview2_uuids.py from WebView2.h.", "#pragma once", ""]
for guid, name in pairs:
    a, b, c, d, e = guid.split("-")
    tail = d + e
    octets = ", ".join("0x" + tail[i:i + 2] for i in range(0, 16, 2))
    lines.append(f"__CRT_UUID_DECL({name}, 0x{a}, 0x{b}, 0x{c}, {octets})")
with open(out, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
