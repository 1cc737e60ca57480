# Makes the zip archives of the zip tests: python3 zip_make.py SPEC_FILE
# SPEC_FILE holds a JSON list of archives:
#   {"out": path, "entries": [{"name", "data", "kind": "file"|"dir"|"symlink",
#                              "method": "deflated"|"stored"|"bzip2"}],
#    "patch": {"index": n, "size": bytes} | {"index": n, "crc": value}}
# A patch rewrites the uncompressed size or the CRC of the n-th entry in both
# its local and its central header.
import json, struct, sys, zipfile


METHODS = {"deflated": zipfile.ZIP_DEFLATED, "stored": zipfile.ZIP_STORED, "bzip2": zipfile.ZIP_BZIP2}


def make(spec):
    out = spec["out"]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in spec["entries"]:
            kind = e.get("kind", "file")
            info = zipfile.ZipInfo(e["name"])
            info.compress_type = METHODS[e.get("method", "deflated")]
            info.create_system = 3
            if kind == "dir":
                info.external_attr = (0o40755 << 16) | 0x10
            elif kind == "symlink":
                info.external_attr = 0o120777 << 16
            else:
                info.external_attr = 0o100644 << 16
            z.writestr(info, e.get("data", ""))
    patch = spec.get("patch")
    if not patch:
        return
    data = bytearray(open(out, "rb").read())
    field = "size" if "size" in patch else "crc"
    for sig, crc_at, size_at in ((b"PK\x03\x04", 14, 22), (b"PK\x01\x02", 16, 24)):
        pos, n = -1, -1
        while True:
            pos = data.find(sig, pos + 1)
            if pos < 0:
                break
            n += 1
            if n == patch["index"]:
                at = pos + (size_at if field == "size" else crc_at)
                struct.pack_into("<I", data, at, patch[field] & 0xFFFFFFFF)
                break
    open(out, "wb").write(bytes(data))


for archive in json.load(open(sys.argv[1])):
    make(archive)
