#!/usr/bin/env python3
"""Turns the PFNC value list (name, hex value, bits per pixel; '#' starts a comment line) into the C++ header
that both the stand-in's pixel tables and the module's enumerations include: the 200 pixel formats (the
standard ones from the list, the SDK's own ones by the rules below) and the 122 pixel components, in
enumeration order. A list whose bits column disagrees with a value's size field is refused.

Usage: gen_pfnc_table.py INPUT.tsv OUTPUT.h
"""
import re
import sys

CUSTOM = 0x80000000
UNKNOWN_FORMAT = 0xFFFFFFFF  # all bits set: no format


def pfnc(component_class, bits, ident):
    """32-bit PFNC layout: custom flag (bit 31), component class (24-30), occupied bits (16-23), id (0-15)."""
    return component_class << 24 | bits << 16 | ident


def standard_rows(path):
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
            yield name, value


def polarized_formats():
    """The SDK's polarized formats: "Pol1" + base + filter arrangement + "C" (second half) + depth, numbered
    from identifier 2 in that order, the depth varying slower than the arrangement."""
    unpacked = [("8", 8), ("10", 16), ("12", 16)]
    packed = [("10p", 10), ("12p", 12)]
    ident = 2
    for c in ("", "C"):
        for base, depths in (("Mono", unpacked), ("BayerRG", unpacked), ("Mono", packed), ("BayerRG", packed)):
            for depth, bits in depths:
                for arrangement in ("", "X", "Y", "XY"):
                    yield f"Pol1{base}{arrangement}{c}{depth}", CUSTOM | pfnc(1, bits, ident)
                    ident += 1


def formats(standard):
    yield "Unknown", UNKNOWN_FORMAT
    for name, value in standard:
        yield name, value
        # The SDK's own packed BGR format stands among the standard colour formats.
        if name == "RGB16":
            yield "CBGR10p32", CUSTOM | pfnc(2, 32, 1)
    yield from polarized_formats()
    yield "CYCbCr420_8_YY_Cb_Cr_Planar", CUSTOM | pfnc(2, 12, 0x152)
    yield "CJpeg", CUSTOM | pfnc(0, 8, 0x53)
    yield "CH264", CUSTOM | pfnc(0, 8, 0x54)


# Component value = kind << 24 | bits << 16 | variant. Each depth token is "-" for the bare kind (bits 0),
# a number, a number with "*" for the four polarizer variants that follow it (variants 1 to 4), or a number
# with "s" (variant 1) or "f" (variant 2) for the signed and floating-point data words.
COLOUR_DEPTHS = "- 4 8* 10* 12* 14 16"
COMPONENT_KINDS = [
    ("Mono", 1, "- 1 2 4 8* 10* 12* 14 16 32"),
    ("R", 2, COLOUR_DEPTHS),
    ("G", 3, "- 4 8 10 12 14 16"),
    ("B", 4, COLOUR_DEPTHS),
    ("Gr", 5, COLOUR_DEPTHS),
    ("Gb", 6, COLOUR_DEPTHS),
    ("Y", 7, "- 8"),
    ("Cb", 8, "8"),
    ("Cr", 9, "8"),
    ("U", 10, "8"),
    ("V", 11, "8"),
    ("Data", 12, "8 8s 16 16s 32 32f 32s 64 64f 64s"),
]


def components():
    yield "Unknown", 0
    for prefix, code, depths in COMPONENT_KINDS:
        for token in depths.split():
            if token == "-":
                yield prefix, code << 24
                continue
            number = re.match(r"\d+", token).group()
            suffix = token[len(number):]
            value = code << 24 | int(number) << 16
            if suffix == "*":
                yield prefix + number, value
                for variant, angle in enumerate((0, 45, 90, 135), 1):
                    yield f"{prefix}{number}_POL_{angle:03d}", value | variant
            else:
                yield prefix + token, value | {"": 0, "s": 1, "f": 2}[suffix]


def main(source, target):
    standard = list(standard_rows(source))
    format_rows = list(formats(standard))
    component_rows = list(components())
    custom = sum(1 for _, value in format_rows if value & CUSTOM)
    if (len(standard), len(format_rows), custom, len(component_rows)) != (115, 200, 85, 122):
        sys.exit(f"{source}: expected 115 standard formats (200 in all, 85 custom) and 122 components")
    out = [
        f"// Generated from {source.rsplit('/', 1)[-1]} by gen_pfnc_table.py; do not edit.\n",
        "// Pixel formats and pixel components in enumeration order.\n",
        "#pragma once\n#include <cstddef>\n#include <cstdint>\n\nnamespace pelkora::pfnc {\n\n",
        "struct Row {\n    const char* name;\n    std::uint32_t value;\n};\n\n",
        f"inline constexpr std::size_t kStandardFormatCount = {len(standard)};\n\n",
        "inline constexpr Row kFormats[] = {\n",
        *(f'    {{"{name}", 0x{value:08X}u}},\n' for name, value in format_rows),
        "};\n\ninline constexpr Row kComponents[] = {\n",
        *(f'    {{"{name}", 0x{value:08X}u}},\n' for name, value in component_rows),
        "};\n\n}  // namespace pelkora::pfnc\n",
    ]
    with open(target, "w", encoding="ascii") as f:
        f.write("".join(out))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
