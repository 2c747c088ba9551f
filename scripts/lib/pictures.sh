# Shell functions for the picture scripts: frames rendered through ofxhost, cut down and labelled with oiiotool.
# Usage (after sourcing): install_picture_tools CALLER; picture_tile IN.png OUT.png LABEL [oiiotool steps...];
#   picture_tile_captioned IN.png OUT.png LABEL [oiiotool steps...]

picture_font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# oiiotool cuts, scales, labels and tiles; its text needs a font file it can find without fontconfig.
install_picture_tools() {
  install_missing_packages "$1" openimageio-tools fonts-dejavu-core
}

# Drops alpha, applies the steps (a cut, a resize...) and writes LABEL in the top-left corner, white on a dark
# band so it reads over bright discs.
picture_tile() {
  local in="$1" out="$2" label="$3"
  shift 3
  oiiotool "$in" --ch R,G,B "$@" \
    --text:x=14:y=34:size=22:color=0,0,0:font="$picture_font" "$label" \
    --text:x=12:y=32:size=22:color=1,1,1:font="$picture_font" "$label" \
    -o "$out"
}

# As picture_tile, but LABEL goes on a black band above the frame, for frames whose top-left corner holds something
# the label would cover.
picture_tile_captioned() {
  local in="$1" out="$2" label="$3" size
  shift 3
  oiiotool "$in" --ch R,G,B "$@" -o "$out"
  size=($(oiiotool --info "$out" | sed -n 's/.*: *\([0-9]*\) x *\([0-9]*\),.*/\1 \2/p'))
  oiiotool "$out" --create "${size[0]}x$((size[1] + 40))" 3 --paste +0+40 \
    --text:x=12:y=28:size=22:color=1,1,1:font="$picture_font" "$label" -o "$out"
}
