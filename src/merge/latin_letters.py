#!/usr/bin/python3
# Writes latin_letters.h: for each letter of Latin-1, Latin Extended-A/B and
# Latin Extended Additional, the base letter it sorts with and the weight of
# its accents, from Python's Unicode database (decompositions and names).
#   python3 src/merge/latin_letters.py > src/merge/latin_letters.h
import unicodedata as ud

# Combining marks in the order their accents sort: the Unicode collation's
# secondary order.
MARKS = [0x301, 0x300, 0x306, 0x302, 0x30C, 0x30A, 0x308, 0x30B, 0x303, 0x307,
         0x309, 0x31B, 0x323, 0x324, 0x325, 0x326, 0x327, 0x328, 0x32D, 0x32E,
         0x330, 0x331, 0x304, 0x30F, 0x311]
# Letters with no decomposition, named "LATIN ... LETTER X WITH <mark>".
NAMED = ["STROKE", "MIDDLE DOT", "HOOK", "BAR", "TOPBAR", "CURL", "TAIL",
         "RETROFLEX HOOK", "PALATAL HOOK", "LONG LEG", "LOOP"]
# Ligatures and letters of their own, sorted with a base letter.
SPECIAL = {0xC6: 'a', 0xE6: 'a', 0x152: 'o', 0x153: 'o', 0x132: 'i', 0x133: 'i',
           0xDF: 's', 0x1E9E: 's', 0xDE: 't', 0xFE: 't', 0xD0: 'd', 0xF0: 'd',
           0x131: 'i', 0x138: 'k', 0x14A: 'n', 0x14B: 'n', 0x149: 'n', 0x17F: 's'}
SPECIAL_RANK = len(MARKS) + len(NAMED) + 1
RANGES = [(0xC0, 0x24F), (0x1E00, 0x1EFF)]


def ranks(cp):
    """Base letter and accent ranks (first one or two), or None."""
    ch = chr(cp)
    if cp in SPECIAL:
        return SPECIAL[cp], [SPECIAL_RANK]
    name = ud.name(ch, '')
    for prefix in ("LATIN SMALL LETTER ", "LATIN CAPITAL LETTER "):
        if name.startswith(prefix):
            parts = name[len(prefix):].split(" WITH ")
            if len(parts) == 2 and len(parts[0]) == 1 and parts[1] in NAMED:
                return parts[0].lower(), [len(MARKS) + NAMED.index(parts[1]) + 1]
    d = ud.normalize('NFD', ch)
    if len(d) < 2 or any(ord(m) not in MARKS for m in d[1:]):
        return None
    if d[0].isascii() and d[0].isalpha():
        base, found = d[0].lower(), []
    else:
        inner = ranks(ord(d[0]))
        if inner is None:
            return None
        base, found = inner
    found = found + [MARKS.index(ord(m)) + 1 for m in d[1:]]
    return (base, found) if len(found) <= 2 else None


def entry(cp):
    r = ranks(cp)
    if r is None:
        return 0
    base, found = r
    accent = found[0] * 32 + (found[1] if len(found) > 1 else 0)
    upper = 1 if chr(cp).isupper() else 0
    return (ord(base) - ord("a") + 1) << 16 | accent << 1 | upper


print("// Made by latin_letters.py from the Unicode database of Python "
      + ud.unidata_version + "; do not edit.")
print("// Per letter: base letter (1 = a ... 26 = z) << 16 | accent weight << 1 |")
print("// upper case; 0 for a letter that does not sort with a base letter.")
print("#pragma once\n\n#include <cstdint>\n\nnamespace tessaro::merge::latin {\n")
for lo, hi in RANGES:
    values = [entry(cp) for cp in range(lo, hi + 1)]
    print("inline constexpr char32_t k%04XFirst = 0x%04X;" % (lo, lo))
    print("inline constexpr uint32_t k%04X[%d] = {" % (lo, hi - lo + 1))
    for i in range(0, len(values), 8):
        print("    " + " ".join("0x%05X," % v for v in values[i:i + 8]))
    print("};\n")
print("}  // namespace tessaro::merge::latin")
