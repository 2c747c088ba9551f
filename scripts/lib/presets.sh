# Shell function for the scripts that render the factory presets: a preset file's values as ofxhost options.
# Usage (after sourcing): factory_preset_settings FILE    prints "--set NAME=VALUE ..." on one line; fails on none
factory_preset_settings() {
  local settings
  settings="$(sed -n 's/.*<param name="\([a-z0-9_]*\)" type="[a-z0-9]*" value="\([^" ]*\)".*/--set \1=\2/p' "$1" |
    tr '\n' ' ')"
  [ -n "$settings" ] || {
    echo "no parameters in $1" >&2
    return 1
  }
  echo "$settings"
}
