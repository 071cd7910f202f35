#!/usr/bin/env python3
"""empty_hive.py OUT: writes a registry hive that holds only its root key (and
the root's security cell), the start that hivexsh needs to write keys and
values into."""
import struct
import sys

BIN = 4096
# Root key node: flags 0x2C = hive entry, no delete, Latin-1 name.
name = b"ROOT"
nk = (b"nk" + struct.pack("<H", 0x2C) + bytes(8) +
      struct.pack("<IIIIIIIIIIIIIIIHH", 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0,
                  0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, len(name), 0) + name)
# Security: a self-relative descriptor with no owner, group or lists.
descriptor = struct.pack("<BBHIIII", 1, 0, 0x8000, 0, 0, 0, 0)


def cell(payload):
    size = (4 + len(payload) + 7) & ~7
    return struct.pack("<i", -size) + payload + bytes(size - 4 - len(payload))


nk_offset = 32
nk_cell = cell(nk)
sk_offset = nk_offset + len(nk_cell)
sk = b"sk" + struct.pack("<HIIII", 0, sk_offset, sk_offset, 1, len(descriptor)) + descriptor
nk_cell = cell(nk[:44] + struct.pack("<I", sk_offset) + nk[48:])
cells = nk_cell + cell(sk)
free = BIN - 32 - len(cells)
body = cells + struct.pack("<i", free) + bytes(free - 4)
hbin = b"hbin" + struct.pack("<III", 0, BIN, 0) + bytes(16) + body
assert len(hbin) == BIN

base = bytearray(BIN)
struct.pack_into("<4sIIQIIIIIII", base, 0, b"regf", 1, 1, 0, 1, 3, 0, 1, nk_offset, BIN, 1)
checksum = 0
for (word,) in struct.iter_unpack("<I", bytes(base[:508])):
    checksum ^= word
struct.pack_into("<I", base, 508, checksum)
with open(sys.argv[1], "wb") as f:
    f.write(bytes(base) + hbin)
