#!/usr/bin/env bash
# Installs the build into a scratch root and checks that exactly the product lands there and runs from there.
# Usage: install_tree_test.sh BUILD-DIR OFX-PLUGIN-DIR SOURCE-DIR
set -euo pipefail
build="$1"
plugin_dir="$2"
source="$3"
here="$(cd "$(dirname "$0")" && pwd)"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
stage="$scratch/stage"
prefix=/opt/tovx
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null

case "$plugin_dir" in
/*) bundle_dir="$plugin_dir/velmoran_lens_blur_v1_2.ofx.bundle" ;;
*) bundle_dir="$prefix/$plugin_dir/velmoran_lens_blur_v1_2.ofx.bundle" ;;
esac
presets=()
for file in "$source"/resources/presets/*.xml; do
  presets+=("$(basename "$file" .xml)")
done

{
  echo "$prefix/bin/ofxhost"
  echo "$bundle_dir/Contents/Linux-x86-64/velmoran_lens_blur_v1_2.ofx"
  echo "$bundle_dir/Contents/Resources/vantrel_audio_install.html"
  for preset in "${presets[@]}"; do
    echo "$bundle_dir/Contents/Resources/presets/$preset.xml"
  done
} | sort >"$scratch/expected"
(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort) >"$scratch/installed"
if ! diff -u "$scratch/expected" "$scratch/installed"; then
  echo "install_tree_test: cmake --install does not install exactly the plug-in bundle and ofxhost (diff above)" >&2
  exit 1
fi

"$build/bin/tovx_night_lights" "$scratch/night.exr" 96 54
"$here/check_installed.sh" "$stage$prefix/bin/ofxhost" "$stage$bundle_dir" "$scratch/night.exr" "${presets[@]}"
