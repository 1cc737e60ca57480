#!/usr/bin/env python3
"""Writes the list of the program's functions that its start runs, for the
link to place together (app/startup_order.txt, the linker's symbol order).

The start-up code is a few hundred small functions spread over the whole
program; the kernel maps the code around each page a function is on, so a
start that touches one function per page maps most of the program. Laid out
one after the other they fill a few pages.

Runs the program once under callgrind (valgrind) as startup_bench does,
`PROGRAM -game GAME -headless`, and writes the mangled names of the
program's own functions it ran, one a line, sorted (a stable list: names
that later go away are ignored by the link, new ones land where they would
have anyway).

  startup_order.py --program build-bench/vesker --game startup.win --out app/startup_order.txt
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--game", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    program = os.path.realpath(args.program)
    with tempfile.TemporaryDirectory() as folder:
        profile = os.path.join(folder, "callgrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--demangle=no", f"--callgrind-out-file={profile}",
             program, "-game", args.game, "-headless"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit(f"startup_order.py: the program's run failed ({run.returncode}):\n{run.stderr[-2000:]}")
        objects, names, ran = {}, {}, set()
        current = None
        with open(profile) as f:
            for line in f:
                # An object or function gets its number where it is first
                # named, as the one that runs (ob=, fn=) or as a callee's
                # (cob=, cfn=).
                found = re.match(r"(c?)ob=\((\d+)\)\s*(.*)", line)
                if found:
                    if found.group(3):
                        objects[found.group(2)] = found.group(3)
                    if not found.group(1):
                        current = objects.get(found.group(2))
                    continue
                found = re.match(r"(c?)fn=\((\d+)\)\s*(.*)", line)
                if found:
                    if found.group(3):
                        names[found.group(2)] = found.group(3)
                    if found.group(1):
                        continue
                    name = names.get(found.group(2), "")
                    if current == program and re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.$]*", name):
                        ran.add(name)
    if not ran:
        sys.exit("startup_order.py: no function of the program was seen")
    with open(args.out, "w") as f:
        f.write("".join(name + "\n" for name in sorted(ran)))
    print(f"startup_order.py: {len(ran)} functions")


if __name__ == "__main__":
    main()
