#!/usr/bin/env python3
"""Writes, for each interface named, a class `<Name>Defaults` that implements every method of
the interface and of the interfaces it extends (IUnknown aside) by recording the call as one
the stand-in does not implement and answering E_NOTIMPL. The stand-in's objects derive from
these and override what the host uses.

    make_defaults.py WebView2.h OUT.h Interface...
"""
import re
import sys

header, out, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
text = open(header, encoding="utf-8", errors="replace").read()

blocks = {}
for m in re.finditer(r'MIDL_INTERFACE\("[0-9a-fA-F-]{36}"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{(.*?)\n\s*\};', text, re.S):
    name, base, body = m.group(1), m.group(2), m.group(3)
    methods = re.findall(r'virtual\s+(?:/\*[^*]*\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;', body, re.S)
    blocks[name] = (base, methods)

lines = ["// Made by make_defaults.py from WebView2.h.", "#pragma once", "", "#include <WebView2.h>", "",
         "// A default ignores its arguments.", "#pragma GCC diagnostic ignored \"-Wunused-parameter\"", "",
         "void standInUnimplemented(const char* interfaceName, const char* method);", ""]
for name in wanted:
    if name not in blocks:
        sys.exit(f"make_defaults.py: {name} is not in {header}")
    chain, at = [], name
    while at in blocks:
        chain.append(at)
        at = blocks[at][0]
    lines.append(f"class {name}Defaults : public {name} {{")
    lines.append(" public:")
    for iface in reversed(chain):
        for ret, method, params in blocks[iface][1]:
            params = re.sub(r"/\*.*?\*/", "", params)
            params = " ".join(params.split())
            lines.append(f"  {ret} STDMETHODCALLTYPE {method}({params}) override {{")
            lines.append(f'    standInUnimplemented("{iface}", "{method}");')
            lines.append("    return E_NOTIMPL;")
            lines.append("  }")
    lines.append("};")
    lines.append("")
with open(out, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
