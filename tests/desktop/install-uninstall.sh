#!/usr/bin/env bash
# The install rules, staged with DESTDIR as a package build does: every part lands where the layout
# puts it, the install manifest lists exactly the files written, and the uninstall script removes
# every one of them and the folders that are Korvane's own, leaving no file behind.
#   install-uninstall.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
stage=$(mktemp -d)
manifest="$build/install_manifest.txt"
saved=""
# A real install's manifest is kept for its own `make uninstall`.
if [ -f "$manifest" ]; then
  saved=$(mktemp)
  cp "$manifest" "$saved"
fi
restore() {
  rm -rf "$stage"
  if [ -n "$saved" ]; then mv "$saved" "$manifest"; else rm -f "$manifest"; fi
}
trap restore EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /opt/korvane-test >/dev/null

status=0
expect() { # description, pattern for find -path
  local n
  n=$(find "$stage" -path "$2" | wc -l)
  if [ "$n" -eq 0 ]; then echo "missing: $1 ($2)"; status=1; fi
}
expect "VST3 plug-in" "*/Korvane.vst3/Contents/x86_64-linux/Korvane.so"
expect "LV2 plug-in" "*/Korvane.lv2/libKorvane.so"
expect "LV2 presets" "*/Korvane.lv2/presets.ttl"
expect "standalone app" "*/bin/korvane"
expect "korvane-render" "*/bin/korvane-render"
expect "korvane-snapshot" "*/bin/korvane-snapshot"
expect "manual page" "*/man/man1/korvane-render.1.gz"
expect "manual page" "*/man/man1/korvane-snapshot.1.gz"
expect "manual page" "*/man/man1/korvane.1.gz"
expect "desktop entry" "*/share/applications/korvane.desktop"
expect "icon" "*/share/icons/hicolor/256x256/apps/korvane.png"
expect "bash completion" "*/share/bash-completion/completions/korvane-render"
expect "bash completion" "*/share/bash-completion/completions/korvane-snapshot"
presets=$(find "$stage" -path "*/vst3/presets/DRAVELLO SOUND/Korvane/*" -name '*.vstpreset' | wc -l)
[ "$presets" -eq 56 ] || { echo "expected 56 VST3 presets, found $presets"; status=1; }
grep -q 'pset:Preset' "$(find "$stage" -name manifest.ttl)" || { echo "the LV2 manifest lists no presets"; status=1; }

# The manifest (of the final paths) and the staged tree agree file for file.
diff <(sed "s|^|$stage|" "$manifest" | sort) <(find "$stage" \( -type f -o -type l \) | sort) >/dev/null ||
  { echo "the install manifest and the installed files differ"; status=1; }

DESTDIR="$stage" cmake -DMANIFEST="$manifest" -P "$source/cmake/Uninstall.cmake" >/dev/null
left=$(find "$stage" \( -type f -o -type l \))
[ -z "$left" ] || { echo "left after uninstall:"; echo "$left"; status=1; }
own=$(find "$stage" -type d \( -name 'Korvane.*' -o -name 'DRAVELLO SOUND' \))
[ -z "$own" ] || { echo "Korvane's own folders left after uninstall:"; echo "$own"; status=1; }
echo "installed and removed $(find "$stage" -type d | wc -l) folders' worth of files"
exit $status
