#!/usr/bin/env bash
# Renders the program's icon from desktop/icones/pacotim.svg at the sizes the
# faces and the desktop use, and packs the Windows icon, with 256 x 256
# stored as PNG. The files it writes are committed; run it again after a
# change to the drawing.
# Needs rsvg-convert (librsvg2-bin) and icotool (icoutils).
set -euo pipefail
cd "$(dirname "$0")/.."

for programa in rsvg-convert icotool; do
  command -v "$programa" >/dev/null || { echo "icones.sh: falta o $programa" >&2; exit 1; }
done

svg=desktop/icones/pacotim.svg
for lado in 16 20 24 32 40 48 64 128 256; do
  rsvg-convert -w "$lado" -h "$lado" "$svg" -o "desktop/icones/pacotim-$lado.png"
done

pequenos=()
for lado in 16 20 24 32 40 48 64 128; do pequenos+=("desktop/icones/pacotim-$lado.png"); done
icotool -c -o ui/win32/pacotim.ico "${pequenos[@]}" -r desktop/icones/pacotim-256.png
