#!/usr/bin/python3
"""Each layer of src/ includes only itself and the layers below it; the recorder, the
calibration maker and the controller, clients of the library like any other, include only the library's public
header and their own files (the calibration maker the recorder's too); the
library's C face keeps no state of its own: no struct or class, no variable outside a call.

    check_layers.py SRC_DIRECTORY     (prints each offending include; status 1 if any)
"""
import pathlib
import re
import sys

# Bottom first.
LAYERS = ["support", "interface", "operations", "frontend", "port", "library", "programs"]
PUBLIC_HEADERS = {"kodrun_voka.h", "kodrun_voka_version.h"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
LIBRARY_FACE = pathlib.Path("library/kodrun_voka.cpp")
# A type defined, or a variable that outlives a call (at namespace scope, or static).
STATE = re.compile(r'^\s*(?:(?:struct|class)\s+\w+[^;(]*\{|(?:static\s+|thread_local\s+)+(?!constexpr)[\w:<>,\s*&]+\s\w+\s*(?:=|;|\{))',
                   re.MULTILINE)


def offences(source: pathlib.Path):
    for path in sorted(source.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c") or path.name.endswith("_test.cpp"):
            continue
        relative = path.relative_to(source)
        layer = relative.parts[0]
        if layer not in LAYERS:
            continue  # test fixtures
        in_recorder = relative.parts[:2] in (("programs", "recorder"), ("programs", "calibrate"),
                                                 ("programs", "control"))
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


def face_offences(source: pathlib.Path):
    text = (source / LIBRARY_FACE).read_text(encoding="latin-1")
    for match in STATE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        yield f"{LIBRARY_FACE}:{line}: the C face keeps state of its own: {match.group(0).strip()}"


def main():
    source = pathlib.Path(sys.argv[1])
    found = list(offences(source)) + list(face_offences(source))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
