#!/usr/bin/python3
"""Each layer of src/ includes only itself and the layers below it; the recorder, a client of the
library like any other, includes only the library's public header and its own files.

    check_layers.py SRC_DIRECTORY     (prints each offending include; status 1 if any)
"""
import pathlib
import re
import sys

# Bottom first.
LAYERS = ["support", "interface", "operations", "frontend", "port", "library", "programs"]
PUBLIC_HEADERS = {"kodrun_voka.h", "kodrun_voka_version.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def offences(source: pathlib.Path):
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or path.name.endswith("_test.cpp"):
            continue
        relative = path.relative_to(source)
        layer = relative.parts[0]
        if layer not in LAYERS:
            continue  # test fixtures
        in_recorder = relative.parts[:2] == ("programs", "recorder")
        for included in INCLUDE.findall(path.read_text(encoding="latin-1")):
            if in_recorder:
                if included not in PUBLIC_HEADERS and "/" in included:
                    yield f"{relative}: includes {included}, not the library's public header"
                continue
            if included in PUBLIC_HEADERS:
                if LAYERS.index(layer) < LAYERS.index("library"):
                    yield f"{relative}: includes the library's header {included} from below it"
                continue
            target = included.split("/")[0]
            if target not in LAYERS:
                yield f"{relative}: includes {included}, of no layer"
            elif LAYERS.index(target) > LAYERS.index(layer):
                yield f"{relative}: includes {included}, from the layer above ({target})"


def main():
    found = list(offences(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
