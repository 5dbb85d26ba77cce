#!/usr/bin/env bash
# Installs what Tamsel needs to build and test, from Debian 12's packages. Run as root.
set -euo pipefail
packages=(
    build-essential cmake pkg-config git
    libvips-dev libvips-tools      # image decoding, resampling, colour management, encoders
    libjpeg62-turbo-dev            # the JPEG decoder's warnings, counted as damage
    libplist-dev                   # XML property lists for the settings files
    libwebp-dev                    # WebP files the image reader refuses
    libraw-dev                     # camera RAW files (DNG, CR2, CR3, NEF, ARW, ORF, RW2, RAF, …)
    libtiff-dev                    # tests write a small DNG
    libcairo2-dev                  # PDF output
    libxml2-dev                    # XMP packets edited (outputs without the location)
    nlohmann-json3-dev             # the JSON report of tamsel-batch
    jpegoptim pngcrush             # lossless optimizers, run as child processes
    libgtest-dev libgmock-dev      # tests
    parallel                       # tests spread one run over shards with GNU parallel
    locales                        # tests read settings and plans in German and French sessions
    slurm-wlm munge                # tests run the Slurm array recipe on a one-node Slurm of their own
    clang-format                   # formatting check
    clang libclang-rt-dev          # fuzz targets (libFuzzer) under AddressSanitizer and UBSan
    libimage-exiftool-perl         # tests read metadata back with exiftool
    imagemagick graphicsmagick     # tests decode formats libvips only writes, with two readers
    libgs-common                   # tests separate CMYK fixtures with its press and sRGB profiles
    libopenjp2-tools               # tests make JPEG 2000 codestreams with several resolutions
    webp libheif-examples libjxl-tools  # tests read WebP, HEIC/AVIF and JPEG XL with their own decoders
    qt6-base-dev qt6-qpa-plugins   # the desktop window (Widgets, D-Bus, local sockets)
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools  # translations (lupdate, lrelease)
    qt6-svg-dev                    # the window's SVG icons
    libxcb1-dev                    # rows dropped on a file manager's folder (direct save, X11)
    qt6-translations-l10n          # Qt's own dialog buttons in the user's language
    desktop-file-utils appstream   # tests validate the installed desktop entry and metainfo
    man-db groff-base              # tests render the installed manual page (man --warnings)
    xvfb x11-apps                  # scripts/screenshot.sh; the window tests on a real X server
    openbox xdotool                # a window manager, and keys typed as a user types them
    dbus-daemon dbus-bin           # a session bus of the desktop test's own
    dunst thunar                   # a notification daemon and a file manager answering on the bus
    at-spi2-core python3-pyatspi   # the window read over the accessibility bus, as a screen reader reads it
    librsvg2-bin                   # the icon's PNG sizes, rendered from the SVG at build time
    debhelper dpkg-dev lintian     # scripts/package.sh: the Debian packages, checked as a packager does
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    export DEBIAN_FRONTEND=noninteractive
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages: ${missing[*]}. Run this script as root to install them." >&2
        exit 1
    fi
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# The sessions the tests read settings and plans in: made from the locales package's sources
# (a few seconds) rather than installing every locale there is.
for name in de_DE fr_FR en_US; do
    if ! locale -a 2>/dev/null | grep -qx "$name.utf8"; then
        if [ "$(id -u)" -ne 0 ]; then
            echo "Missing locale $name.UTF-8. Run this script as root to make it." >&2
            exit 1
        fi
        localedef -i "$name" -c -f UTF-8 -A /usr/share/locale/locale.alias "$name.UTF-8"
    fi
done
