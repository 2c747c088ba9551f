#!/usr/bin/env bash
# Checks that an installed ofxhost and lens-blur bundle work away from the build tree: listing, renders, factory presets.
# Usage: check_installed.sh OFXHOST BUNDLE INPUT.exr PRESET...   (PRESET: each factory preset's name, without .xml)
set -euo pipefail
ofxhost="$1"
bundle="$2"
input="$3"
shift 3

fail() {
  echo "check-installed: FAILED: $*" >&2
  exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
# Presets a render might save go here, not into the caller's home.
export HOME="$work/home"

listing="$("$ofxhost" list "$bundle")" || fail "ofxhost list $bundle"
grep -q '"identifier": "com.vantrelvfx.ofx.velmoran_lens_blur_v1_2"' <<<"$listing" ||
  fail "ofxhost list does not show the lens blur: $listing"
echo "check-installed: ok: ofxhost list $bundle"

# PNG and EXR are written by different libraries: both must be present.
for output in blurred.png blurred.exr; do
  "$ofxhost" render "$bundle" --input Source="$input" --output "$output" --set blur_radius=8 >/dev/null ||
    fail "ofxhost render into $output"
  case "$output" in
  *.png) magic='89504e47' ;;
  *.exr) magic='762f3101' ;;
  esac
  [ "$(od -An -tx1 -N4 "$output" | tr -d ' \n')" = "$magic" ] || fail "$output is not a complete image file"
done
echo "check-installed: ok: rendered $input into PNG and EXR from $work"

params="$("$ofxhost" params "$bundle" --input Source="$input" --print)" || fail "ofxhost params"
grep -q "\"Select from $# presets\"" <<<"$params" || fail "the effect does not offer $# factory presets"
for preset in "$@"; do
  grep -q "^ *\"$preset\",\?$" <<<"$params" || fail "the effect does not offer the factory preset $preset"
done
echo "check-installed: ok: the effect offers the $# factory presets installed with the bundle"

# Each loads as an artist picks it, and a frame renders with its values.
for preset in "$@"; do
  loaded="$("$ofxhost" params "$bundle" --input Source="$input" --set-user factory_preset_list="$preset" \
    --render-step --print)" || fail "loading the factory preset $preset"
  grep -q '"factory_preset_list": [1-9]' <<<"$loaded" || fail "the factory preset $preset did not stay selected"
done
echo "check-installed: ok: each factory preset loads and renders"
