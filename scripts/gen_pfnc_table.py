#!/usr/bin/env python3
"""Turns the PFNC value list (name, hex value, bits per pixel; '#' starts a comment line) into the
rows of a C++ array initializer, refusing a list whose bits column disagrees with a value's size field.

Usage: gen_pfnc_table.py INPUT.tsv OUTPUT.inc
"""
import re
import sys


def rows(path):
    seen_names, seen_values = set(), set()
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("#") or not line.strip():
                continue
            where = f"{path}:{number}"
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3:
                sys.exit(f"{where}: expected name, value and bits separated by tabs")
            name, value_text, bits_text = fields
            if not re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name):
                sys.exit(f"{where}: {name!r} is not a member name")
            value, bits = int(value_text, 16), int(bits_text)
            if value >> 31:
                sys.exit(f"{where}: {name} has the custom bit set; the list holds standard formats only")
            if (value >> 16) & 0xFF != bits:
                sys.exit(f"{where}: {name} occupies {bits} bits, but its value says {(value >> 16) & 0xFF}")
            if name in seen_names or value in seen_values:
                sys.exit(f"{where}: {name} repeats a name or value")
            seen_names.add(name)
            seen_values.add(value)
            yield name, value, bits


def main(source, target):
    lines = [f'{{"{name}", 0x{value:08X}u, {bits}}},\n' for name, value, bits in rows(source)]
    text = f"// Generated from {source.rsplit('/', 1)[-1]} by gen_pfnc_table.py; do not edit.\n" + "".join(lines)
    with open(target, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
