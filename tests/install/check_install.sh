#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what README.md says of it: the files in
# their places, the C and Python examples of README.md built and run against the installed copy
# (pkg-config, shared and static; the Python module by the path written in at installation), a
# CMake project using find_package(kodrun_voka). Then packs the Debian packages and checks each
# one's files and relations, and that lintian finds neither an error nor a warning.
#   check_install.sh SOURCE_DIRECTORY BUILD_DIRECTORY
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
libdir=lib/$multiarch
# Every call the library exports has its manual page name.
mapfile -t calls < <(grep -o '^ *voka_[a-z_]*;' "$source_dir/src/library/exported_symbols.map" | tr -d ' ;')
programs=(kodrun_voka1 kodrun_voka2 kodrun_voka3 kodrun_voka1_sim kodrun_voka2_sim kodrun_voka3_sim)

# The files of each package, under the prefix; a plain installation has them all but the
# packages' own (copyright, changelog, lintian overrides).
programs_files=(share/doc/kodrun-voka/README.md share/man/man1/kodrun_voka.1.gz
  bin/kodrun_voka_record share/man/man1/kodrun_voka_record.1.gz
  bin/kodrun_voka_calibrate share/man/man1/kodrun_voka_calibrate.1.gz share/man/man5/kodrun_voka_calibration.5.gz
  bin/kodrun_voka_control share/man/man1/kodrun_voka_control.1.gz lib/systemd/system/kodrun_voka_control@.service share/man/man5/kodrun_voka_control_rules.5.gz)
for program in "${programs[@]}"; do programs_files+=(bin/$program share/man/man1/$program.1.gz); done
library_files=($libdir/libkodrun_voka.so.1 $libdir/libkodrun_voka.so.1.3.0)
development_files=(include/kodrun_voka.h include/kodrun_voka_version.h $libdir/libkodrun_voka.a $libdir/libkodrun_voka.so
  $libdir/pkgconfig/kodrun_voka.pc share/man/man3/kodrun_voka.3.gz
  $libdir/cmake/kodrun_voka/kodrun_voka-config.cmake $libdir/cmake/kodrun_voka/kodrun_voka-config-version.cmake
  $libdir/cmake/kodrun_voka/kodrun_voka-targets.cmake $libdir/cmake/kodrun_voka/kodrun_voka-targets-release.cmake)
for call in "${calls[@]}"; do development_files+=(share/man/man3/$call.3.gz); done
python_files=(kodrun_voka/{__init__,_binding,_box,_calibration,_errors,_recording,_sampling,_constants,_sample_format,_library,plot}.py
  kodrun_voka/py.typed)
# The browser view: its modules, its page, and uPlot with its licence.
python_files+=(kodrun_voka/view/{__init__,__main__,connections,recording_file,sampler,server}.py kodrun_voka/view/page/{index.html,view.js,view.css}
  kodrun_voka/view/uplot/{uPlot.iife.min.js,uPlot.min.css,LICENSE})
# Beside the module, in the same package: the plot and view programs and their manual pages.
plot_files=(bin/kodrun_voka_plot share/man/man1/kodrun_voka_plot.1.gz bin/kodrun_voka_view share/man/man1/kodrun_voka_view.1.gz)

# --- cmake --install ---------------------------------------------------------------------------
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
site=lib/python$python_version/dist-packages
expected=$(printf '%s\n' "${programs_files[@]}" "${library_files[@]}" "${development_files[@]}" \
  "${python_files[@]/#/$site/}" "${plot_files[@]}" | sort)
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
[[ "$installed" == "$expected" ]] || fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$installed") || true)"
"$prefix/bin/kodrun_voka2_sim" titre | grep -q "LPT2:" || fail "installed program does not run"
for page in man1/kodrun_voka3_sim.1.gz man3/voka_hold.3.gz; do
  # Read whole first: grep -q stops at the first match, and a long page's zcat would end on SIGPIPE.
  zcat "$prefix/share/man/$page" >"$scratch/page" && grep -q '^\.TH KODRUN_VOKA' "$scratch/page" ||
    fail "$page does not lead to its manual page"
done
grep -qx "PATH = \"$prefix/$libdir/libkodrun_voka.so.1\"" "$prefix/$site/kodrun_voka/_library.py" ||
  fail "the Python module does not name the installed library"
# The controller's unit as systemd reads it, for an instance of a rules file: its keys known, its
# commands the installed programs (the unit names the configured prefix, here this one's).
mkdir "$scratch/units"
sed "s|=/[^ ]*/kodrun_voka_control |=$prefix/bin/kodrun_voka_control |" \
  "$prefix/lib/systemd/system/kodrun_voka_control@.service" >"$scratch/units/kodrun_voka_control@bath.service"
systemd-analyze verify --man=no "$scratch/units/kodrun_voka_control@bath.service" >"$scratch/unit.out" 2>&1 ||
  fail "systemd refuses the controller's unit: $(cat "$scratch/unit.out")"
# The installed plot program finds the module installed with it (no PYTHONPATH) and draws.
printf 'time_s\tinput0_V\tinput1_V\n0.000000\t1.5\t2.5\n0.010000\t1.6\t2.4\n' >"$scratch/run.tsv"
env -u KODRUN_VOKA_LIBRARY -u PYTHONPATH "$prefix/bin/kodrun_voka_plot" "$scratch/run.tsv" -o "$scratch/run.svg" &&
  grep -q "<svg" "$scratch/run.svg" || fail "the installed kodrun_voka_plot does not draw"
[[ "$(head -1 "$prefix/bin/kodrun_voka_plot")" == "#!/usr/bin/python3" ]] || fail "kodrun_voka_plot is not run by /usr/bin/python3"
# The installed view finds the module installed with it and serves its page, and uPlot as fetched,
# from there.
printf 'data=0x00\n' >"$scratch/view.state"
env -u KODRUN_VOKA_LIBRARY -u PYTHONPATH "$prefix/bin/kodrun_voka_view" --port "sim:$scratch/view.state" \
  --listen 127.0.0.1:0 --record-dir "$scratch" >"$scratch/view.out" 2>"$scratch/view.err" &
view_pid=$!
for _ in $(seq 300); do [[ -s "$scratch/view.out" ]] && break; sleep 0.1; done
/usr/bin/python3 - "$(head -1 "$scratch/view.out")" "$source_dir/third_party/uplot-1.6.32" <<'PYTHON' ||
import sys
import urllib.request
url, uplot = sys.argv[1:]
base, _, token = url.partition("/?token=")
def get(path):
    request = urllib.request.Request(base + path, headers={"Authorization": "Bearer " + token})
    return urllib.request.urlopen(request, timeout=30).read()
assert b"/view.js" in get("/")
for name in ("uPlot.iife.min.js", "uPlot.min.css"):
    assert get("/uplot/" + name) == open("%s/%s" % (uplot, name), "rb").read(), name
PYTHON
  fail "the installed kodrun_voka_view does not serve its page and uPlot: $(cat "$scratch/view.out" "$scratch/view.err")"
kill "$view_pid" && wait "$view_pid" || true
# The installed module has the header's constants and the version the build wrote in.
said=$(env -u KODRUN_VOKA_LIBRARY PYTHONPATH="$prefix/$site" /usr/bin/python3 -c \
  'import kodrun_voka; print(kodrun_voka.__version__, kodrun_voka.VOKA_E_BUSY, kodrun_voka.VOKA_DEFAULT_WAIT_MILLISECONDS)' 2>&1)
[[ "$said" == "$(sed -n 's/^#define VOKA_VERSION_STRING "\(.*\)"$/\1/p' "$prefix/include/kodrun_voka_version.h") -4 5000" ]] ||
  fail "the installed module says: $said"

# --- README.md's examples against the installed copy ------------------------------------------
example() { awk -v fence="\`\`\`$1" '$0 == fence { on = 1; next } on && /^```/ { exit } on' "$source_dir/README.md"; }
example c >"$scratch/example.c"
example python >"$scratch/example.py"
[[ -s "$scratch/example.c" && -s "$scratch/example.py" ]] || fail "README.md lacks its C or Python example"

# Each run gets a fresh box with inputs 700 and 300; it should print them and switch relay C.
check_run() {
  local what=$1; shift
  printf 'data=0x00\ninput0=700\ninput1=300\n' >"$scratch/box"
  local output
  output=$("$@" "sim:$scratch/box" 2>&1) || { fail "$what: $output"; return; }
  [[ "$output" == "700 300" ]] || fail "$what printed '$output', not '700 300'"
  grep -qx 'data=0x[0-9A-F]4' "$scratch/box" || fail "$what left $(grep data= "$scratch/box"), not relay C alone"
}
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046  # pkg-config's flags are words
cc -Wall -Werror "$scratch/example.c" $(pkg-config --cflags --libs kodrun_voka) -o "$scratch/example_shared"
# shellcheck disable=SC2046
cc -Wall -Werror -static "$scratch/example.c" $(pkg-config --cflags --static --libs kodrun_voka) -o "$scratch/example_static"
check_run "the C example (shared)" env LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/example_shared"
check_run "the C example (static)" "$scratch/example_static"
file "$scratch/example_static" | grep -q "statically linked" || fail "the static C example is not static"
# The Python example prints a second line, half a second recorded at 1 kHz (500 slots): checked
# here, and only the first line is passed on when it is right (a subshell cannot call fail).
python_example() {
  local output recorded
  output=$("$@" 2>&1) || { echo "$output"; return 1; }
  recorded=$(sed -n 2p <<<"$output")
  if [[ "$recorded" =~ ^([0-9]+)\ samples,\ ([0-9]+)\ missed,\ input\ 0\ from\ 700\ to\ 700$ ]] &&
     (( BASH_REMATCH[1] + BASH_REMATCH[2] == 500 && BASH_REMATCH[1] > 0 )); then
    sed -n 1p <<<"$output"
  else
    echo "$output"
  fi
}
check_run "the Python example" python_example env -u KODRUN_VOKA_LIBRARY -u LD_LIBRARY_PATH PYTHONPATH="$prefix/$site" \
  /usr/bin/python3 "$scratch/example.py"
# The example's wrong port name fails with the library's text.
output=$(LD_LIBRARY_PATH="$prefix/$libdir" "$scratch/example_shared" LPT1 2>&1) && fail "the C example took LPT1"
[[ "$output" == "voka: invalid argument" ]] || fail "the C example's failure said '$output'"

# find_package(kodrun_voka) in a CMake project of its own, with both imported targets.
mkdir -p "$scratch/user"
cp "$scratch/example.c" "$scratch/user/"
cat >"$scratch/user/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(voka_user C)
find_package(kodrun_voka 1.0 REQUIRED)
add_executable(example_shared example.c)
target_link_libraries(example_shared PRIVATE kodrun_voka::kodrun_voka)
add_executable(example_static example.c)
target_link_libraries(example_static PRIVATE kodrun_voka::kodrun_voka_static)
EOF
if cmake -S "$scratch/user" -B "$scratch/user/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/user.log" 2>&1 &&
   cmake --build "$scratch/user/build" >>"$scratch/user.log" 2>&1; then
  check_run "find_package's shared target" "$scratch/user/build/example_shared"
  check_run "find_package's static target" "$scratch/user/build/example_static"
else
  fail "a CMake project cannot use find_package(kodrun_voka): $(cat "$scratch/user.log")"
fi

# --- the Debian packages -----------------------------------------------------------------------
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; exit 1; }
if grep -qi "warning" "$scratch/cpack.log"; then fail "cpack warned: $(cat "$scratch/cpack.log")"; fi
version=$(dpkg-deb -f "$scratch"/package/kodrun-voka_*.deb Version)
deb() { echo "$scratch/package/$1_${version}_$(dpkg --print-architecture).deb"; }

check_package() {
  local package=$1; shift
  local file
  file=$(deb "$package")
  [[ -f "$file" ]] || { fail "no package $package"; return; }
  local wanted listing
  wanted=$(printf '%s\n' "$@" usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz | sort)
  listing=$(dpkg-deb -c "$file" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort)
  [[ "$listing" == "$wanted" ]] || fail "$package holds other files than expected:
$(diff <(echo "$wanted") <(echo "$listing") || true)"
}
check_package kodrun-voka "${programs_files[@]/#/usr/}" usr/share/lintian/overrides/kodrun-voka
check_package libkodrun-voka1 "${library_files[@]/#/usr/}"
check_package libkodrun-voka-dev "${development_files[@]/#/usr/}"
check_package python3-kodrun-voka "${python_files[@]/#/usr/lib/python3/dist-packages/}" "${plot_files[@]/#/usr/}"

# Relations: the development files and the module on the library of the same version, the
# library on what dpkg-shlibdeps found, nothing compiled into the module's package.
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
[[ "$(field libkodrun-voka-dev Depends)" == "libkodrun-voka1 (= $version)" ]] ||
  fail "libkodrun-voka-dev depends on: $(field libkodrun-voka-dev Depends)"
[[ "$(field python3-kodrun-voka Depends)" == "libkodrun-voka1 (= $version), python3, python3-numpy, python3-matplotlib, python3-aiohttp" ]] ||
  fail "python3-kodrun-voka depends on: $(field python3-kodrun-voka Depends)"
field libkodrun-voka1 Depends | grep -q "libc6 (>= " || fail "libkodrun-voka1 lacks its shlibdeps"
[[ -z "$(field kodrun-voka Depends)" ]] || fail "the static programs depend on: $(field kodrun-voka Depends)"
for package in kodrun-voka libkodrun-voka1 libkodrun-voka-dev python3-kodrun-voka; do
  [[ "$(field $package Maintainer)" == *"<"*"@"*">" ]] || fail "$package: Maintainer without an address"
done

# The library package's control files: the trigger in place of ldconfig calls, and a symbols
# file that lists exactly what the library exports.
control=$scratch/control
dpkg-deb -e "$(deb libkodrun-voka1)" "$control"
[[ "$(cat "$control/triggers")" == "activate-noawait ldconfig" ]] || fail "libkodrun-voka1: no ldconfig trigger"
[[ ! -e "$control/postinst" && ! -e "$control/postrm" ]] || fail "libkodrun-voka1 has maintainer scripts"
grep -qx "libkodrun_voka 1 libkodrun-voka1 (>= $version)" "$control/shlibs" || fail "libkodrun-voka1's shlibs: $(cat "$control/shlibs")"
# (nm names the version node without a version; the symbols file, as dpkg-gensymbols, NODE@NODE.)
exported=$(nm -D --defined-only "$build/lib/libkodrun_voka.so.1" |
  awk '{ if (!sub(/@@/, "@", $3)) $3 = $3 "@" $3; print $3 }' | sort)
declared=$(awk '/^ / { print $1 }' "$control/symbols" | sort)
[[ "$exported" == "$declared" ]] || fail "the symbols file and the library's exports differ:
$(diff <(echo "$declared") <(echo "$exported") || true)"
# The module's package names the library where libkodrun-voka1 puts it.
dpkg-deb -x "$(deb python3-kodrun-voka)" "$scratch/python-package"
grep -qx "PATH = \"/usr/$libdir/libkodrun_voka.so.1\"" \
  "$scratch/python-package/usr/lib/python3/dist-packages/kodrun_voka/_library.py" ||
  fail "python3-kodrun-voka does not name /usr/$libdir/libkodrun_voka.so.1"
# Its plot program draws from the module's package alone, the library's not installed: the module
# loads the library only to open a box.
if [[ ! -e /usr/$libdir/libkodrun_voka.so.1 ]]; then
  sed "s|^MODULE_DIRECTORY = .*|MODULE_DIRECTORY = \"$scratch/python-package/usr/lib/python3/dist-packages\"|" \
    "$scratch/python-package/usr/bin/kodrun_voka_plot" >"$scratch/package_plot"
  env -u KODRUN_VOKA_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH /usr/bin/python3 "$scratch/package_plot" \
    "$scratch/run.tsv" -o "$scratch/package_run.svg" && grep -q "<svg" "$scratch/package_run.svg" ||
    fail "python3-kodrun-voka's kodrun_voka_plot does not draw without the library"
fi

# lintian: no error or warning, and every override still used.
lintian_output=$(lintian --fail-on error,warning --display-level '>=info' "$scratch"/package/*.deb 2>&1) ||
  fail "lintian failed"
if grep -E '^[EW]: |unused-override|mismatched-override' <<<"$lintian_output"; then
  fail "lintian's findings above"
fi

[[ $status -eq 0 ]] && echo "installed, examples run, packed and accepted by lintian: $(cd "$scratch/package" && echo *.deb)"
exit $status
