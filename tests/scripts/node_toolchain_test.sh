#!/usr/bin/env bash
# The set-up scripts on a machine whose only node is Debian 12's (18.20.4 with npm 9.2.0): with no
# node at all the build stops and says what to install, with Debian's node it says that node is
# too old, and after scripts/install-deps the build embeds the interface. Works on a copy of the
# sources, so that the tree's own node_modules and tools stay as they are.
# Usage: node_toolchain_test.sh <source tree> <work folder>
set -euo pipefail
src=$1
work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work"

# Debian's node and npm, pinned in their own lock file, installed once per work folder.
debian=$work/debian-node
lock=$src/tests/scripts/debian-node/package-lock.json
if ! cmp -s "$lock" "$debian/package-lock.json" || ! "$debian/node_modules/.bin/node" --version >/dev/null 2>&1; then
  rm -rf "$debian" && mkdir -p "$debian"
  cp "$src/tests/scripts/debian-node/package.json" "$lock" "$debian/"
  (cd "$debian" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi
[ "$("$debian/node_modules/.bin/node" --version)" = v18.20.4 ] || fail "the stand-in for Debian's node is not 18.20.4"

# A PATH of the system's programs without any node (the machine's own node is hidden), and one
# with Debian's node and npm in front of it.
none=$work/path-without-node
rm -rf "$none" && mkdir -p "$none"
for dir in /usr/bin /usr/sbin; do
  for f in "$dir"/*; do
    name=${f##*/}
    case $name in node | nodejs | npm | npx | corepack) continue ;; esac
    [ -e "$none/$name" ] || ln -s "$f" "$none/$name"
  done
done
with18=$work/path-debian-node
rm -rf "$with18" && mkdir -p "$with18"
for name in node npm npx; do ln -s "$debian/node_modules/.bin/$name" "$with18/$name"; done

tree=$work/src
rm -rf "$tree" && mkdir -p "$tree"
git -C "$src" ls-files -z --cached --others --exclude-standard |
  tar -C "$src" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$tree" -xf -
[ ! -e "$tree/tools/node/node_modules" ] || fail "the copy already holds a node"

expect_stop() {  # <what> <PATH> <text the message must hold>...
  local what=$1 path=$2 out
  shift 2
  if out=$(PATH=$path "$tree/scripts/build" release veltrane_desktop_embed 2>&1); then
    fail "the build went on $what"
  fi
  # CMake wraps its messages: compare them as one line.
  out=$(tr -s ' \n' '  ' <<<"$out")
  for text in "$@"; do
    grep -qF -e "$text" <<<"$out" || { echo "$out" >&2; fail "$what, the build's message lacks: $text"; }
  done
  echo "stopped $what: $(sed -n 's/.*interface cannot be built: \(.*\)\. Run scripts.*/\1/p' <<<"$out")"
}
expect_stop "without node" "$none" "no node was found" "scripts/install-deps" "-DVELTRANE_FRONTEND=OFF"
expect_stop "with Debian's node" "$with18:$none" "node 18.20.4, older than 20.19" "scripts/install-deps"

PATH=$with18:$none "$tree/scripts/install-deps" || fail "scripts/install-deps failed"
node=$tree/tools/node/node_modules/.bin/node
[ "$("$node" --version)" = v20.20.2 ] || fail "scripts/install-deps brought no node 20.20.2"
PATH=$with18:$none "$tree/scripts/build" release veltrane_desktop_embed || fail "the build failed after scripts/install-deps"
embedded=$tree/build/release/src/desktop/embedded_files.cc
grep -q '"/assets/index.js"' "$embedded" || fail "the build embeds no interface"
grep -q "$tree/build/release/frontend/dist" "$embedded" || fail "the embedded files are not the built page"
echo "embedded: $(grep -c 'sha256' "$embedded") files from the built page"
rm -rf "$tree"
