#!/usr/bin/env bash
# Builds the Debian packages tamsel (the window) and tamsel-cli (tamsel-batch, without Qt) and
# checks them as a packager does: lintian with no error and no warning, the installed desktop entry
# and metainfo validated, both manual pages rendered without a warning, the completions and the
# licence where Debian keeps them, and no Qt in tamsel-cli's dependencies. The .deb files are
# left in the top folder: `apt install ./tamsel_*.deb ./tamsel-cli_*.deb`.
#
#   ./scripts/package.sh              compiles from the sources (dpkg-buildpackage -b -us -uc)
#   ./scripts/package.sh BUILD_DIR    packages BUILD_DIR, a build compiled already (the test
#                                     command packages the build it has just tested)
# Run scripts/deps.sh first (as root): it installs debhelper and lintian with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
prebuilt=
if (($#)); then
    prebuilt=$(cd "$1" && pwd)
    if [ ! -f "$prebuilt/CMakeCache.txt" ]; then
        echo "package.sh: $1 is not a CMake build" >&2
        exit 2
    fi
    if [ ! -x "$prebuilt/src/gui/tamsel" ]; then
        echo "package.sh: $1 has no window (src/gui/tamsel) to package" >&2
        exit 2
    fi
fi
work=$top/${PACKAGE_DIR:-build-package}
rm -rf "$work"
mkdir -p "$work/tamsel"

# dpkg-buildpackage writes next to the source folder, so it works on a copy of the sources (the
# tracked files and new ones, as they are now) inside the work folder.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null |
        tar -xf - -C "$work/tamsel"
else
    tar --exclude='./build*' --exclude='./*.deb' -cf - . | tar -xf - -C "$work/tamsel"
fi

echo "== dpkg-buildpackage ${prebuilt:+(packaging $prebuilt)}"
(
    cd "$work/tamsel"
    if [ -n "$prebuilt" ]; then
        # Compiled without debug information: nothing for a -dbgsym package.
        export TAMSEL_PREBUILT=$prebuilt DEB_BUILD_OPTIONS="nocheck noautodbgsym"
    else
        export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
    fi
    dpkg-buildpackage -b -us -uc
) >"$work/build.log" 2>&1 || {
    tail -n 60 "$work/build.log"
    echo "package.sh: the build failed; the whole log is $work/build.log" >&2
    exit 1
}

changes=$(echo "$work"/tamsel_*.changes)
debs=("$work"/tamsel_*.deb "$work"/tamsel-cli_*.deb)
failed=0
fail() { echo "package.sh: $*" >&2; failed=1; }

echo "== lintian"
# --fail-on: errors and warnings fail; overrides (debian/*.lintian-overrides) say why they exist.
lintian --fail-on error,warning --tag-display-limit 0 "$changes" ||
    fail "lintian reports an error or a warning"

echo "== the installed files"
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
desktop-file-validate "$root/usr/share/applications/org.tamsel.Tamsel.desktop" ||
    fail "desktop-file-validate"
if ! appstreamcli validate --no-net --pedantic \
    "$root/usr/share/metainfo/org.tamsel.Tamsel.metainfo.xml" >"$work/appstream.log" 2>&1; then
    cat "$work/appstream.log"
    fail "appstreamcli validate"
fi
for page in tamsel tamsel-batch; do
    file=$root/usr/share/man/man1/$page.1.gz
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) ||
        fail "man -l $file failed"
    [ -z "$warnings" ] || fail "man --warnings -l $file:"$'\n'"$warnings"
done
for file in usr/share/bash-completion/completions/tamsel-batch \
    usr/share/zsh/vendor-completions/_tamsel-batch \
    usr/share/fish/vendor_completions.d/tamsel-batch.fish \
    usr/share/doc/tamsel/copyright usr/share/doc/tamsel-cli/copyright; do
    [ -f "$root/$file" ] || fail "not in the packages: /$file"
done
cli_depends=$(dpkg-deb -f "$work"/tamsel-cli_*.deb Depends)
if grep -qi 'qt' <<<"$cli_depends"; then fail "tamsel-cli depends on Qt: $cli_depends"; fi
"$root/usr/bin/tamsel-batch" --version >/dev/null || fail "tamsel-batch --version"

((failed == 0)) || exit 1
rm -f "$top"/tamsel_*.deb "$top"/tamsel-cli_*.deb
cp "${debs[@]}" "$top"/
echo "package.sh: built and checked" "${debs[@]##*/}"
