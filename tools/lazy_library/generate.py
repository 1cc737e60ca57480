#!/usr/bin/env python3
"""Writes the stub layer of a shared library opened at its first use.

The program links the stubs in place of the library, so the dynamic loader
neither maps it nor binds its symbols (nor those of the libraries it needs)
before main; the library is opened the first time one of its functions is
called. Read from the installed library itself (binutils' readelf):

- every exported function gets a stub of its own name: one indirect jump
  through a cell. A cell starts at a lazy entry that saves the argument
  registers, has the library opened and the function looked up (by name),
  stores its address in the cell and jumps there; later calls take the jump
  straight to the library.
- every exported weak object (the vtables and type information of the
  library's classes, which the program's own constructors and derived
  classes refer to) gets a copy: its bytes as the library file has them,
  pointers to the library's functions replaced by those functions' stubs,
  pointers to its objects by their copies, pointers to functions it does not
  export by lazy entries that look the slot up in the library's own object
  on the first call through it. An object the program builds before the
  library is opened is whole; its virtual calls open it.
- the other exported objects (the library's mutable state) are left out: a
  program that uses one does not link, rather than share a copy.
- a list of the C++ runtime symbols the library needs from the program, for
  the program to export: the library, opened later, then uses the program's
  own runtime as it would have when linked.

The generated C++ file holds the stubs as assembly for x86-64 and the tables
the resolver (pal/lazy_library.h) reads.

  generate.py --library /usr/lib/.../libfoo.so.2 --prefix foo \
      --source out/foo_stubs.cpp --dynamic-list out/foo_exports.list
"""

import argparse
import re
import subprocess
import sys


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def parse_int(text):
    return int(text, 16) if text.startswith("0x") else int(text)


class Symbol:
    def __init__(self, name, value, size, kind, bind, defined, version):
        self.name = name
        self.value = value
        self.size = size
        self.kind = kind
        self.bind = bind
        self.defined = defined
        self.version = version


def read_symbols(library):
    symbols = []
    pattern = re.compile(r"^\s*\d+:\s+([0-9a-f]+)\s+(\S+)\s+(\w+)\s+(\w+)\s+(\w+)\s+(\S+)\s+(\S+)")
    for line in readelf("--dyn-syms", library).splitlines():
        found = pattern.match(line)
        if not found:
            continue
        value, size, kind, bind, _visibility, section, name = found.groups()
        version = ""
        if "@" in name:
            name, _, version = name.partition("@")
            version = version.lstrip("@")
        if not name:
            continue
        symbols.append(Symbol(name, int(value, 16), parse_int(size), kind, bind, section != "UND", version))
    return symbols


def read_soname(library):
    for line in readelf("-d", library).splitlines():
        found = re.search(r"\(SONAME\)\s+Library soname: \[(.+)\]", line)
        if found:
            return found.group(1)
    sys.exit(f"generate.py: {library} has no soname")


def read_segments(library):
    segments = []
    pattern = re.compile(r"^\s*LOAD\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.+?)\s+0x[0-9a-f]+$")
    for line in readelf("-l", library).splitlines():
        found = pattern.match(line)
        if found:
            offset, vaddr, filesz, memsz, flags = found.groups()
            segments.append((int(vaddr, 16), int(offset, 16), int(filesz, 16), int(memsz, 16), "E" in flags))
    return segments


def read_relocations(library):
    """(address, symbol name or None, addend) of every absolute relocation."""
    relocations = []
    for line in readelf("-r", library).splitlines():
        fields = line.split()
        if len(fields) < 4 or not re.fullmatch(r"[0-9a-f]{16}", fields[0]):
            continue
        address, kind = int(fields[0], 16), fields[2]
        if kind == "R_X86_64_RELATIVE":
            relocations.append((address, None, int(fields[3], 16)))
        elif kind == "R_X86_64_64":
            name = fields[4].partition("@")[0]
            addend = 0
            if len(fields) >= 7:
                addend = int(fields[6], 16) * (-1 if fields[5] == "-" else 1)
            relocations.append((address, name, addend))
        elif kind in ("R_X86_64_GLOB_DAT", "R_X86_64_JUMP_SLOT", "R_X86_64_DTPMOD64", "R_X86_64_DTPOFF64",
                      "R_X86_64_TPOFF64", "R_X86_64_IRELATIVE", "R_X86_64_COPY"):
            relocations.append((address, "", 0))  # not a pointer an object copy can hold
    return relocations


def file_bytes(data, segments, address, size):
    out = bytearray(size)
    for vaddr, offset, filesz, _memsz, _exec in segments:
        for i in range(size):
            at = address + i
            if vaddr <= at < vaddr + filesz:
                out[i] = data[offset + at - vaddr]
    return out


def in_code(segments, address):
    return any(vaddr <= address < vaddr + memsz and executable for vaddr, _o, _f, memsz, executable in segments)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--dynamic-list", required=True)
    args = parser.parse_args()
    prefix = args.prefix
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", prefix):
        sys.exit("generate.py: the prefix must be an identifier")

    soname = read_soname(args.library)
    symbols = read_symbols(args.library)
    segments = read_segments(args.library)
    relocations = read_relocations(args.library)
    with open(args.library, "rb") as f:
        data = f.read()

    functions = sorted((s for s in symbols if s.defined and s.kind == "FUNC" and s.bind in ("GLOBAL", "WEAK")),
                       key=lambda s: s.name)
    objects = sorted((s for s in symbols if s.defined and s.kind == "OBJECT" and s.bind == "WEAK" and s.size > 0),
                     key=lambda s: s.name)
    function_at = {}
    for index, s in enumerate(functions):
        function_at.setdefault(s.value, index)
    object_at = {s.value: index for index, s in enumerate(objects)}
    for s in functions + objects:
        if not re.fullmatch(r"[A-Za-z_.$][A-Za-z0-9_.$]*", s.name):
            sys.exit(f"generate.py: symbol name {s.name!r} cannot be written as assembly")

    # The copies' contents: bytes, and per pointer slot what it holds.
    slots = []  # (object index, offset)
    copies = []
    for index, s in enumerate(objects):
        content = file_bytes(data, segments, s.value, s.size)
        pointers = {}
        for address, name, addend in relocations:
            if not (s.value <= address < s.value + s.size):
                continue
            offset = address - s.value
            if offset % 8 != 0 or offset + 8 > s.size or name == "":
                sys.exit(f"generate.py: {s.name}+{offset} holds a relocation a copy cannot take")
            if name is None:
                target = addend
                if target in function_at:
                    pointers[offset] = f".Lstub{function_at[target]}"
                elif target in object_at:
                    pointers[offset] = f".Lcopy{object_at[target]}"
                elif in_code(segments, target):
                    pointers[offset] = f".Llazy{len(functions) + len(slots)}"
                    slots.append((index, offset))
                else:
                    sys.exit(f"generate.py: {s.name}+{offset} points at data the library does not export")
            else:
                own = next((t for t in symbols if t.name == name and t.defined), None)
                if own is None:
                    pointers[offset] = f"{name}{addend:+d}"  # the program's own (the C++ runtime)
                elif own.kind == "FUNC" and addend == 0:
                    pointers[offset] = f".Lstub{functions.index(own)}"
                elif own in objects:
                    pointers[offset] = f".Lcopy{objects.index(own)}{addend:+d}"
                else:
                    sys.exit(f"generate.py: {s.name}+{offset} points at {name}, which a copy cannot share")
        copies.append((s, content, pointers))

    cells = len(functions) + len(slots)
    asm = []
    asm.append(".pushsection .text")
    for index, s in enumerate(functions):
        asm.append(f".{'weak' if s.bind == 'WEAK' else 'globl'} {s.name}")
        asm.append(f".hidden {s.name}")
        asm.append(f".type {s.name}, @function")
        asm.append(".p2align 3")
        asm.append(f"{s.name}:")
        asm.append(f".Lstub{index}:")
        asm.append(f"jmp *.Lcells+{8 * index}(%rip)")
        asm.append(f".size {s.name}, .-{s.name}")
    for index in range(cells):
        asm.append(f".Llazy{index}:")
        asm.append(f"movl ${index}, %r11d")
        asm.append("jmp .Llazy_common")
    # The lazy entries' common part: the argument registers (and %al, the
    # vector register count of a variadic call) kept across the resolver's
    # call, the stack aligned, the unwinder told where the return address is.
    asm += [
        ".type .Llazy_common, @function",
        ".Llazy_common:",
        ".cfi_startproc",
        "pushq %rbp", ".cfi_def_cfa_offset 16", ".cfi_offset %rbp, -16",
        "movq %rsp, %rbp", ".cfi_def_cfa_register %rbp",
        "pushq %rax", "pushq %rdi", "pushq %rsi", "pushq %rdx", "pushq %rcx", "pushq %r8", "pushq %r9",
        "subq $136, %rsp",
    ]
    for i in range(8):
        asm.append(f"movaps %xmm{i}, {16 * i}(%rsp)")
    asm += ["movl %r11d, %edi", f"call {prefix}_lazy_resolve", "movq %rax, %r11"]
    for i in range(8):
        asm.append(f"movaps {16 * i}(%rsp), %xmm{i}")
    asm += [
        "addq $136, %rsp",
        "popq %r9", "popq %r8", "popq %rcx", "popq %rdx", "popq %rsi", "popq %rdi", "popq %rax",
        "popq %rbp", ".cfi_def_cfa %rsp, 8",
        "jmp *%r11",
        ".cfi_endproc",
        ".size .Llazy_common, .-.Llazy_common",
        ".popsection",
    ]
    asm.append(".pushsection .data")
    asm.append(".p2align 3")
    asm.append(f".globl {prefix}_lazy_cells")
    asm.append(f".hidden {prefix}_lazy_cells")
    asm.append(f"{prefix}_lazy_cells:")
    asm.append(".Lcells:")
    for index in range(len(functions)):
        asm.append(f".quad .Llazy{index}")
    for s, content, pointers in copies:
        index = objects.index(s)
        asm.append(".p2align 3")
        asm.append(f".weak {s.name}")
        asm.append(f".hidden {s.name}")
        asm.append(f".type {s.name}, @object")
        asm.append(f".size {s.name}, {s.size}")
        asm.append(f"{s.name}:")
        asm.append(f".Lcopy{index}:")
        offset = 0
        while offset < s.size:
            if offset in pointers:
                asm.append(f".quad {pointers[offset]}")
                offset += 8
            else:
                asm.append(f".byte {content[offset]}")
                offset += 1
    # Where each data slot's cell is: inside its object's copy.
    asm.append(".p2align 3")
    asm.append(f".globl {prefix}_lazy_slot_cells")
    asm.append(f".hidden {prefix}_lazy_slot_cells")
    asm.append(f"{prefix}_lazy_slot_cells:")
    for object_index, offset in slots:
        asm.append(f".quad .Lcopy{object_index}+{offset}")
    if not slots:
        asm.append(".quad 0")
    asm.append(".popsection")

    out = []
    out.append(f"// Generated by tools/lazy_library/generate.py from {soname}: the stubs the program")
    out.append("// links in place of the library, which is opened at the first call. Do not edit.")
    out.append("#include <cstdint>")
    out.append("")
    out.append('#include "pal/lazy_library.h"')
    out.append("")
    out.append("#if defined(__x86_64__) && defined(__ELF__)")
    out.append("namespace {")
    out.append("constexpr const char* kFunctions[] = {")
    for s in functions:
        out.append(f'    "{s.name}",')
    if not functions:
        out.append("    nullptr,")
    out.append("};")
    out.append("constexpr pal::LazyLibrarySlot kSlots[] = {")
    for object_index, offset in slots:
        s = objects[object_index]
        out.append(f'    {{"{s.name}", {s.size}, {offset}}},')
    if not slots:
        out.append("    {nullptr, 0, 0},")
    out.append("};")
    out.append("}  // namespace")
    out.append("")
    out.append(f'extern "C" void* {prefix}_lazy_cells[];')
    out.append(f'extern "C" void* const {prefix}_lazy_slot_cells[];')
    out.append("")
    out.append("namespace {")
    out.append(f"pal::LazyLibraryState g_{prefix}_state;")
    out.append(f"const pal::LazyLibrary k{prefix.capitalize()}Library = {{")
    out.append(f'    "{soname}", kFunctions, {len(functions)}, {prefix}_lazy_cells, kSlots, {len(slots)},')
    out.append(f"    {prefix}_lazy_slot_cells, &g_{prefix}_state}};")
    out.append("}  // namespace")
    out.append("")
    out.append(f'extern "C" __attribute__((visibility("hidden"))) void* {prefix}_lazy_resolve(std::uint32_t index) {{')
    out.append(f"  return pal::LazyLibrary_Resolve(k{prefix.capitalize()}Library, index);")
    out.append("}")
    out.append("")
    out.append("// clang-format off")
    out.append("asm(R\"(")
    out += asm
    out.append(")\");")
    out.append("// clang-format on")
    out.append("#else")
    out.append("#error the lazy library stubs are written for x86-64 ELF")
    out.append("#endif")
    with open(args.source, "w") as f:
        f.write("\n".join(out) + "\n")

    runtime = sorted({s.name for s in symbols if not s.defined and re.match(r"(CXXABI|GLIBCXX|GCC)_", s.version)})
    with open(args.dynamic_list, "w") as f:
        f.write("{\n" + "".join(f"  {name};\n" for name in runtime) + "};\n")


if __name__ == "__main__":
    main()
