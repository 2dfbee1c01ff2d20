#!/usr/bin/env bash
# Assembles tarnwick_<version>_<arch>.deb from an existing build:
#   scripts/make-deb.sh [BUILD_DIR] [OUTPUT_DIR]      (defaults: build, BUILD_DIR)
# It installs
#   /usr/lib/vst3/Tarnwick.vst3, /usr/lib/lv2/Tarnwick.lv2 (with its presets), /usr/bin/tarnwick-render,
#   /usr/share/vst3/presets/RUXA/Tarnwick/*.vstpreset,
#   /usr/share/man/man1/tarnwick-render.1.gz, /usr/share/doc/tarnwick/{copyright,changelog.gz},
# with dependencies worked out from the binaries by dpkg-shlibdeps, and prints the package's path.
# scripts/package.sh builds first and then calls this.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="$(cd "${1:-$source_dir/build}" && pwd)"
output_dir="${2:-$build_dir}"

fail() { echo "make-deb: $*" >&2; exit 1; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $build_dir/CMakeCache.txt (is it a configured build?)"
changelog_version="$(sed -n '1s/^tarnwick (\([^)]*\)).*/\1/p' "$source_dir/resources/debian/changelog")"
[ "$changelog_version" = "$version" ] \
  || fail "resources/debian/changelog starts at $changelog_version but the build is $version: add an entry"

vst3="$build_dir/Tarnwick_artefacts/Release/VST3/Tarnwick.vst3"
lv2="$build_dir/Tarnwick_artefacts/Release/LV2/Tarnwick.lv2"
tool="$build_dir/tools/tarnwick-render"
presets="$build_dir/presets/vst3"
for f in "$vst3" "$lv2" "$tool" "$presets"; do
  [ -e "$f" ] || fail "missing $f: build first (scripts/package.sh does)"
done

arch="$(dpkg --print-architecture)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"

install -d "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" \
  "$root/usr/share/man/man1" "$root/usr/share/doc/tarnwick" "$root/usr/share/vst3/presets/RUXA/Tarnwick"
cp "$presets"/*.vstpreset "$root/usr/share/vst3/presets/RUXA/Tarnwick/"
cp -r "$vst3" "$root/usr/lib/vst3/"
cp -r "$lv2" "$root/usr/lib/lv2/"
install -m 0755 "$tool" "$root/usr/bin/tarnwick-render"
gzip -9n < "$source_dir/tools/render/tarnwick-render.1" > "$root/usr/share/man/man1/tarnwick-render.1.gz"
install -m 0644 "$source_dir/resources/debian/copyright" "$root/usr/share/doc/tarnwick/copyright"
gzip -9n < "$source_dir/resources/debian/changelog" > "$root/usr/share/doc/tarnwick/changelog.gz"

binaries=("$root/usr/bin/tarnwick-render"
          "$root/usr/lib/vst3/Tarnwick.vst3/Contents/x86_64-linux/Tarnwick.so"
          "$root/usr/lib/lv2/Tarnwick.lv2/libTarnwick.so")
[ "$arch" = amd64 ] || fail "the VST3 bundle's folder is x86_64-linux; packaging for $arch is not set up"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${binaries[@]}"
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr/lib" "$root/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps reads a source package's control file for the package name.
mkdir -p "$work/src/debian"
printf 'Source: tarnwick\n\nPackage: tarnwick\nArchitecture: any\n' > "$work/src/debian/control"
depends="$(cd "$work/src" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"

installed_size="$(du -sk --apparent-size "$root/usr" | cut -f1)"
mkdir -p "$root/DEBIAN"
cat > "$root/DEBIAN/control" <<EOF
Package: tarnwick
Version: $version
Architecture: $arch
Maintainer: RUXA <support@ruxa.audio>
Installed-Size: $installed_size
Depends: $depends
Section: sound
Priority: optional
Homepage: https://ruxa.audio
Description: four-band multiband compressor (VST3 and LV2 plug-ins)
 Tarnwick splits the signal into four bands and runs each through a soft-knee
 limiter whose attack and release follow the programme, with an adaptive knee,
 lookahead, per-band mix, solo and bypass, an external sidechain and two
 complete settings slots.
 .
 This package holds the VST3 and LV2 plug-ins and tarnwick-render, which runs
 the plug-in over audio files from the command line.
EOF
(cd "$root" && find usr -type f -exec md5sum {} + | sort -k2) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$output_dir"
package="$output_dir/tarnwick_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$package.partial" > /dev/null
mv "$package.partial" "$package"
echo "$package"
