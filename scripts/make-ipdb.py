#!/usr/bin/python3
"""Writes a small IPv4 location database in the service's format (QQWry layout, GBK texts).

    /usr/bin/python3 scripts/make-ipdb.py -o configs/qqwry.dat            # the sample ranges
    /usr/bin/python3 scripts/make-ipdb.py -o out.dat --tsv ranges.tsv     # your own ranges

A TSV line is: first address, last address, country text, area text (tab-separated). Country text:
continent|country (Chinese)|country (English)|country code|region code|operator; area text:
province|city|district|admin code 1|2|3|latitude|longitude; "*" is an empty item. Addresses that
no line covers get an empty location. Repeated texts are stored once and referred to.
"""
import argparse
import ipaddress
import struct
import sys

RESERVED = "*|保留地址|Reserved Address|*|*|*"

# Sample data for a development database: the reserved and private ranges, and documentation
# ranges with made-up locations for examples.
SAMPLE = [
    ("0.0.0.0", "0.255.255.255", RESERVED, "*"),
    ("10.0.0.0", "10.255.255.255", RESERVED, "*"),
    ("100.64.0.0", "100.127.255.255", RESERVED, "*"),
    ("127.0.0.0", "127.255.255.255", RESERVED, "*"),
    ("169.254.0.0", "169.254.255.255", RESERVED, "*"),
    ("172.16.0.0", "172.31.255.255", RESERVED, "*"),
    ("192.0.2.0", "192.0.2.255", "亚洲|中国|China|CN|*|电信", "北京市|北京市|海淀区|110000|110100|110108|39.96|116.30"),
    ("192.168.0.0", "192.168.255.255", RESERVED, "*"),
    ("198.51.100.0", "198.51.100.255", "亚洲|中国|China|CN|*|联通", "广东省|深圳市|南山区|440000|440300|440305|22.53|113.93"),
    ("203.0.113.0", "203.0.113.255", "北美洲|美国|United States|US|*|*", "加利福尼亚州|*|*|*|*|*|*|*"),
    ("224.0.0.0", "255.255.255.255", RESERVED, "*"),
]

UNKNOWN = ("*|*|*|*|*|*", "*")


def ip(text):
    return int(ipaddress.IPv4Address(text))


def load_tsv(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\r\n")
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) != 4:
                sys.exit(f"{path}:{n}: want 4 tab-separated fields")
            out.append(tuple(parts))
    return out


def build(entries):
    ranges = sorted((ip(a), ip(b), c, r) for a, b, c, r in entries)
    full, nxt = [], 0
    for start, end, country, area in ranges:
        if start < nxt or end < start:
            sys.exit(f"overlapping or inverted range at {ipaddress.IPv4Address(start)}")
        if start > nxt:
            full.append((nxt, start - 1) + UNKNOWN)
        full.append((start, end, country, area))
        nxt = end + 1
    if nxt <= 0xFFFFFFFF:
        full.append((nxt, 0xFFFFFFFF) + UNKNOWN)

    out = bytearray(8)
    seen = {}  # text -> offset of its bytes
    index = []
    for start, end, country, area in full:
        rec = len(out)
        index.append((start, rec))
        out += struct.pack("<I", end)
        if country in seen:
            out += b"\x02" + struct.pack("<I", seen[country])[:3]
        else:
            seen[country] = len(out)
            out += country.encode("gbk") + b"\x00"
        if area == "":
            out += b"\x02\x00\x00\x00"
        elif area in seen:
            out += b"\x02" + struct.pack("<I", seen[area])[:3]
        else:
            seen[area] = len(out)
            out += area.encode("gbk") + b"\x00"
    first = len(out)
    for start, rec in index:
        out += struct.pack("<I", start) + struct.pack("<I", rec)[:3]
    struct.pack_into("<II", out, 0, first, first + (len(index) - 1) * 7)
    if len(out) >= 1 << 24:
        sys.exit("database too large for 3-byte offsets")
    return bytes(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-o", "--output", required=True)
    ap.add_argument("--tsv", help="ranges to write instead of the sample")
    args = ap.parse_args()
    data = build(load_tsv(args.tsv) if args.tsv else SAMPLE)
    with open(args.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
