# Makes a zip archive for the zip tests: python3 zip_make.py OUT SPEC
# SPEC is JSON: {"entries": [{"name", "data", "kind": "file"|"dir"|"symlink"}],
#                "patch": {"index": n, "size": bytes} | {"index": n, "crc": value}}
import json, struct, sys, zipfile

out, spec = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for e in spec["entries"]:
        kind = e.get("kind", "file")
        info = zipfile.ZipInfo(e["name"])
        info.compress_type = zipfile.ZIP_DEFLATED
        if kind == "dir":
            info.external_attr = (0o40755 << 16) | 0x10
        elif kind == "symlink":
            info.create_system = 3
            info.external_attr = 0o120777 << 16
        else:
            info.create_system = 3
            info.external_attr = 0o100644 << 16
        z.writestr(info, e.get("data", ""))

patch = spec.get("patch")
if patch:
    data = bytearray(open(out, "rb").read())
    field, value = ("size", patch["size"]) if "size" in patch else ("crc", patch["crc"])
    # Local headers: CRC at 14, uncompressed size at 22; central headers: 16, 24.
    for sig, crc_at, size_at in ((b"PK\x03\x04", 14, 22), (b"PK\x01\x02", 16, 24)):
        pos, n = -1, -1
        while True:
            pos = data.find(sig, pos + 1)
            if pos < 0:
                break
            n += 1
            if n == patch["index"]:
                at = pos + (size_at if field == "size" else crc_at)
                struct.pack_into("<I", data, at, value & 0xFFFFFFFF)
                break
    open(out, "wb").write(bytes(data))
