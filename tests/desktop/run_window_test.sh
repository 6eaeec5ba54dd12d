#!/usr/bin/env bash
# The window tests. Usage:
#   run_window_test.sh no-display <program>
#   run_window_test.sh selftest <program>            (under xvfb-run)
#   run_window_test.sh quit-while-busy <program>     (under xvfb-run)
#   run_window_test.sh npm-ci <source folder> <install folder>
#   run_window_test.sh webdriver <program> <install folder>   (under xvfb-run)
set -euo pipefail
mode=$1
here=$(cd "$(dirname "$0")" && pwd)

if [ "$mode" = npm-ci ]; then
  mkdir -p "$3"
  cp "$2/package.json" "$2/package-lock.json" "$3/"
  cd "$3" && npm ci --no-audit --no-fund --loglevel=error
  exit 0
fi

program=$2
work=${VELTRANE_TEST_WORK:-/tmp}/$mode
rm -rf "$work" && mkdir -p "$work/home" "$work/html" "$work/data"
# A home of its own: WebKit's caches and the download folder stay inside the test.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
       XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELTRANE_TEST_HTML_DIR=$work/html VELTRANE_TEST_DATA_DIR=$work/data/webview2
# Test machines run as root without user namespaces or a GPU; these never reach the product.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
       NO_AT_BRIDGE=1
cat > "$work/html/selftest.html" <<'HTML'
<!doctype html><meta charset="utf-8"><body><p data-paragraph-id="p1">本地页面 local page</p>
<script>window.__vtFrameScript = 1</script></body>
HTML

fail() { echo "FAIL: $*" >&2; exit 1; }

case "$mode" in
  no-display)
    set +e
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1)
    status=$?
    set -e
    echo "$out"
    [ "$status" -ne 0 ] || fail "the window started without a display"
    grep -q "cannot open a display" <<<"$out" || fail "no clear error without a display"
    ;;
  selftest)
    result=$work/selftest.json
    VELTRANE_SELFTEST=$result timeout 120 "$program"
    [ -f "$result" ] || fail "no self-test outcome"
    cat "$result"
    grep -q '^  "ok": true,' "$result" || fail "the self-test failed"
    png=$work/selftest.png
    [ -s "$png" ] || fail "no snapshot"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the snapshot is not a PNG"
    [ "$(stat -c %s "$png")" -gt 2000 ] || fail "the snapshot is empty"
    mapfile -t saved < <(find "$HOME/Downloads" -type f)
    [ "${#saved[@]}" -eq 1 ] || fail "expected one download in $HOME/Downloads, found ${#saved[@]}"
    [ "$(cat "${saved[0]}")" = veltrane ] || fail "the download's content differs"
    ;;
  quit-while-busy)
    out=$(VELTRANE_TEST_SCENARIO=quit-while-busy timeout 60 "$program")
    echo "$out"
    grep -q "dialog answered: empty list" <<<"$out" || fail "the waiting dialog did not answer empty"
    ;;
  webdriver)
    export VELTRANE_AUTOMATION=1 VELTRANE_WINDOW_PROGRAM=$program
    NODE_PATH=$3/node_modules timeout 150 node --test "$here/webdriver/smoke.test.mjs"
    ;;
  *) fail "unknown mode $mode" ;;
esac
