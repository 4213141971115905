#!/usr/bin/env python3
"""Lists the file-local functions that one unity batch defines in more than
one of its files.

Two file-local functions of one name and one signature fail to compile in a
batch, but two of one name and different signatures compile as an overload
set, and a call in one file may then reach the other file's function. An
engine file that clashes belongs in ORV_UNITY_ALONE (cmake/orvunity.cmake);
a test file's clash means that cmake/orvunity.cmake did not read the name.

    scripts/unity-clashes.py <one-by-one build> <unity build>

The one-by-one build is configured with -DORV_UNITY=OFF and built at -O0 -g,
so that every file-local function a file calls is in its object, with the
line it was defined on; the unity build need only be configured.

    scripts/unity-clashes.py <unity build>

reads the built batches' own objects instead (their line tables say which
file defined each function): it misses a function that every call inlined,
but needs no second build, so the test build runs it. An object built
without line tables (the sanitized build's test programs) cannot name a
function's file: it is left out, and a line says how many were. Prints one
line per clash and exits 1 when there is any.
"""
import collections
import concurrent.futures
import functools
import glob
import os
import re
import subprocess
import sys


def has_line_table(obj):
    """Whether the object carries a line table, read from its ELF section
    names without running a tool."""
    with open(obj, "rb") as f:
        data = f.read()
    return b".debug_line\0" in data


@functools.lru_cache(maxsize=1)
def symbols(obj):
    """The object's symbol lines, each with the file and line of its
    definition; a batch's object is read once for all its files."""
    return subprocess.run(["nm", "-C", "-l", "--defined-only", obj],
                          capture_output=True, text=True, check=True).stdout


def file_local_functions(obj, source, listing=None):
    """Names of the local functions defined in the source file ending with
    source (not in a header it includes), without their parameter lists."""
    out = listing if listing is not None else symbols(obj)
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or parts[1] != "t":
            continue
        name, _, where = parts[2].rpartition("\t")
        if not where.split(":")[0].endswith(source):
            continue
        cut = len(name)
        for i, ch in enumerate(name):
            if ch == "(" and not name.startswith("(anonymous", i):
                cut = i
                break
        name = name[:cut]
        # Compiler-made functions: static initialisers, lambdas, the bodies
        # of test macros (whose names are unique per program).
        if name.startswith(("_GLOBAL__", "_sub_", "__")) or "lambda" in name or "." in name:
            continue
        if name.endswith("_Test") or "_Test::" in name:
            continue
        names.add(name)
    return names


def built_objects(folder):
    """The absolute paths of the objects the nearest build.ninja above folder
    builds, or None without one."""
    here = os.path.realpath(folder)
    while True:
        ninja = os.path.join(here, "build.ninja")
        if os.path.exists(ninja):
            break
        parent = os.path.dirname(here)
        if parent == here:
            return None
        here = parent
    objects = set()
    with open(ninja) as f:
        for line in f:
            match = re.match(r"build (\S+\.o):", line)
            if match:
                objects.add(os.path.realpath(os.path.join(here, match.group(1))))
    return objects


def batch_clashes(unity_build):
    """Clashes within each built batch object of unity_build."""
    clashes = 0
    objects = sorted(glob.glob(os.path.join(unity_build, "**", "Unity", "unity_*_cxx.cxx.o"),
                               recursive=True))
    # A reconfigured build keeps the objects of batches it no longer has;
    # only those the build file still names are read.
    current = built_objects(unity_build)
    if current is not None:
        objects = [obj for obj in objects if os.path.realpath(obj) in current]
    unreadable = [obj for obj in objects if not has_line_table(obj)]
    if unreadable:
        print(f"{len(unreadable)} of {len(objects)} batches have no line table and are not checked")
        objects = [obj for obj in objects if obj not in unreadable]
    # nm reads the objects side by side, one a core.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        listings = dict(zip(objects, pool.map(symbols, objects)))
    for obj in objects:
        batch = obj[:-2]
        sources = re.findall(r'#include "([^"]+)"', open(batch).read())
        defined_in = collections.defaultdict(set)
        for source in sources:
            for name in file_local_functions(obj, source, listings[obj]):
                defined_in[name].add(source)
        for name, sources_of in sorted(defined_in.items()):
            if len(sources_of) > 1:
                clashes += 1
                print(f"{os.path.relpath(batch, unity_build)}: {name} in {' and '.join(sorted(sources_of))}")
    return clashes


def main():
    if len(sys.argv) == 2:
        sys.exit(1 if batch_clashes(sys.argv[1]) else 0)
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    plain_build, unity_build = sys.argv[1:3]
    objects = collections.defaultdict(list)
    for obj in glob.glob(os.path.join(plain_build, "**", "*.cpp.o"), recursive=True):
        objects[os.path.basename(obj)[:-2]].append(obj)
    ninja = open(os.path.join(unity_build, "build.ninja")).read()
    batches = sorted(set(re.findall(r"^build (\S*/Unity/unity_\d+_cxx\.cxx)\.o", ninja, re.M)))
    clashes = 0
    for batch in batches:
        sources = re.findall(r'#include "([^"]+)"', open(os.path.join(unity_build, batch)).read())
        defined_in = collections.defaultdict(list)
        for source in sources:
            # The two builds may be of two copies of the tree: the source's
            # folder and name find its object and its definitions.
            tail = "/".join(source.split("/")[-2:])
            found = [o for o in objects[os.path.basename(source)] if o.endswith(tail + ".o")]
            if not found:
                sys.exit(f"no object for {source} in {plain_build}")
            for name in file_local_functions(found[0], tail):
                defined_in[name].append(source)
        for name, sources_of in sorted(defined_in.items()):
            if len(sources_of) > 1:
                clashes += 1
                print(f"{batch}: {name} in {' and '.join(sources_of)}")
    sys.exit(1 if clashes else 0)


if __name__ == "__main__":
    main()
