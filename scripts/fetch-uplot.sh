#!/usr/bin/env bash
# Brings uPlot, the chart of kodrun_voka_view's page, into third_party/uplot-VERSION/ (git-ignored):
# its minified script, its style sheet and its licence, from the package's tarball on the npm
# registry, the tarball checked against the integrity pinned here, computed by this script rather
# than taken on npm's word. The view loads nothing from the internet at run time: the build copies
# these files into the Python package. Nothing is fetched when the files are there and match.
#   fetch-uplot.sh [DESTINATION]   (default: third_party/uplot-1.6.32 in this repository)
set -euo pipefail
version=1.6.32
integrity=sha512-KIMVnG68zvu5XXUbC4LQEPnhwOxBuLyW1AHtpm6IKTXImkbLgkMy+jabjLgSLMasNuGGzQm/ep3tOkyTxpiQIw==
destination=${1:-$(cd "$(dirname "$0")/.." && pwd)/third_party/uplot-$version}
# The three files as that tarball holds them: a copy damaged or edited by hand is fetched again.
sums="19c8d4c6ad88929a79f4ae49d6f7161566dfd0ba3d15cc495e974f787eb78f1f  uPlot.iife.min.js
df630c6a8d6f8eeaff264b50f73ce5b114f646ffd9a0bb74f049b0a00135fa04  uPlot.min.css
8f989229699b4fe2f1a0432d0e9edc338a8a911e250e2d1b01ecd770a5f5b1bd  LICENSE"

if [[ -d "$destination" ]] && (cd "$destination" && sha256sum --quiet --strict -c - <<<"$sums") >/dev/null 2>&1; then
  exit 0
fi
command -v npm >/dev/null || { echo "fetch-uplot.sh: npm is needed (Debian's package npm)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Its own cache, so that nothing from an earlier download is trusted or left behind.
(cd "$scratch" && npm pack --silent --ignore-scripts --cache "$scratch/cache" "uplot@$version" >/dev/null)
tarball=$scratch/uplot-$version.tgz
[[ -f "$tarball" ]] || { echo "fetch-uplot.sh: npm pack made no uplot-$version.tgz" >&2; exit 1; }
# Hex to bytes with bash's printf, then base64: coreutils alone, as npm writes an integrity.
actual="sha512-$(printf "$(sha512sum "$tarball" | cut -d' ' -f1 | sed 's/../\\x&/g')" | base64 -w0)"
if [[ "$actual" != "$integrity" ]]; then
  echo "fetch-uplot.sh: uplot@$version's tarball does not match its pinned integrity" >&2
  echo "  expected $integrity" >&2
  echo "  got      $actual" >&2
  exit 1
fi
tar -xzf "$tarball" -C "$scratch" package/dist/uPlot.iife.min.js package/dist/uPlot.min.css package/LICENSE
mkdir -p "$scratch/out"
cp "$scratch/package/dist/uPlot.iife.min.js" "$scratch/package/dist/uPlot.min.css" "$scratch/package/LICENSE" "$scratch/out/"
(cd "$scratch/out" && sha256sum --quiet --strict -c - <<<"$sums") ||
  { echo "fetch-uplot.sh: the tarball's files differ from those pinned here" >&2; exit 1; }
chmod 644 "$scratch/out/"*
# Replaced whole: a run stopped halfway leaves the old folder or none, never a mixture.
mkdir -p "$(dirname "$destination")"
rm -rf "$destination.new"
mv "$scratch/out" "$destination.new"
rm -rf "$destination"
mv "$destination.new" "$destination"
echo "uPlot $version in $destination"
