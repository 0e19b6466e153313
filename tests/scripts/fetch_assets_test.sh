#!/usr/bin/env bash
# scripts/fetch-assets on a copy of the tree, with a stand-in npm that lays out the packages
# from the committed assets: an unchanged asset must keep its file time (a new time makes the
# build embed the assets and relink the app on every scripts/run), a changed one is copied.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tree/client" "$work/bin" "$work/cache"
cp "$source_dir/scripts/fetch-assets" "$work/tree/scripts/"
cp -r "$source_dir/client/assets" "$work/tree/client/"
assets="$work/tree/client/assets"

# The stand-in for `npm install --prefix DIR ...`: the packages' files as committed.
cat > "$work/bin/npm" <<STUB
#!/usr/bin/env bash
prefix=""
while [ \$# -gt 0 ]; do
  if [ "\$1" = "--prefix" ]; then prefix="\$2"; shift; fi
  shift
done
fonts="\$prefix/node_modules/geist/dist/fonts/geist-sans"
icons="\$prefix/node_modules/@material-symbols/svg-400/rounded"
mkdir -p "\$fonts" "\$icons"
cp "$source_dir"/client/assets/fonts/*.ttf "\$fonts/"
cp "$source_dir/client/assets/fonts/LICENSE.txt" "\$prefix/node_modules/geist/LICENSE.txt"
cp "$source_dir"/client/assets/icons/*.svg "\$icons/"
cp "$source_dir/client/assets/icons/LICENSE" "\$prefix/node_modules/@material-symbols/svg-400/LICENSE"
[ -n "\${TEST_CHANGED_ICON:-}" ] && printf '<svg/>' > "\$icons/\$TEST_CHANGED_ICON.svg"
exit 0
STUB
chmod +x "$work/bin/npm"

# Old times, so that any copy shows.
find "$assets" -type f -exec touch -d '2001-01-01 00:00:00' {} +
times() { find "$assets" -type f -printf '%P %T@\n' | sort; }
before="$(times)"

PATH="$work/bin:$PATH" XDG_CACHE_HOME="$work/cache" bash "$work/tree/scripts/fetch-assets" > "$work/out.txt"
after="$(times)"
if [ "$before" != "$after" ]; then
  echo "unchanged assets were copied again:"
  diff <(echo "$before") <(echo "$after") || true
  exit 1
fi

PATH="$work/bin:$PATH" XDG_CACHE_HOME="$work/cache" TEST_CHANGED_ICON=close bash "$work/tree/scripts/fetch-assets" > "$work/out.txt"
if [ "$(cat "$assets/icons/close.svg")" != "<svg/>" ]; then
  echo "a changed icon was not copied"
  exit 1
fi
changed="$(diff <(echo "$before") <(times) | grep -c '^>' || true)"
if [ "$changed" != "1" ]; then
  echo "expected exactly one copied file, got $changed"
  exit 1
fi
echo "fetch-assets: 2 passed, 0 failed"
