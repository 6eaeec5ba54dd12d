#!/usr/bin/env bash
# The window tests. Usage:
#   run_window_test.sh no-display <program>
#   run_window_test.sh selftest <program>            (under xvfb-run)
#   run_window_test.sh program-selftest <program>    (likewise; the real program, whose previews are a project's)
#   run_window_test.sh selftest-without-page <program> (likewise; nothing served: the self-test must fail)
#   run_window_test.sh quit-while-busy <program>     (under xvfb-run)
#   run_window_test.sh drag <program>                (under xvfb-run)
#   run_window_test.sh npm-ci <source folder> <install folder>
#   run_window_test.sh webdriver <program> <install folder>   (under xvfb-run)
#   run_window_test.sh real-window <program> <install folder> [suite] (under xvfb-run; the real program)
#   run_window_test.sh real-window-detail <program> <install folder> <screenshot folder> (likewise)
#   run_window_test.sh window-bench <program> <install folder> <script> (likewise; a bench in node)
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
if [ "$mode" = window-bench ]; then
  work=${VELTRANE_TEST_WORK:-/tmp}/$mode-$(basename "$4" .mjs)
else
  work=${VELTRANE_TEST_WORK:-/tmp}/$mode${4:+-$4}
fi
rm -rf "$work" && mkdir -p "$work/home" "$work/html" "$work/data"
# A home of its own: WebKit's caches and the download folder stay inside the test.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache \
       XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VELTRANE_TEST_HTML_DIR=$work/html VELTRANE_TEST_DATA_DIR=$work/data/webview2
# The program's own data folder, when the program under test is the real one.
export VELTRANE_DATA=$work/data
# Test machines run as root without user namespaces or a GPU; these never reach the product.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1 \
       NO_AT_BRIDGE=1
cat > "$work/html/selftest.html" <<'HTML'
<!doctype html><meta charset="utf-8"><body><p data-paragraph-id="p1">本地页面 local page</p>
<script>window.__vtFrameScript = 1</script></body>
HTML

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$mode" = program-selftest ]; then
  # The program serves the previews of its open project: the self-test opens this one.
  project=$("$program" --data-dir "$VELTRANE_DATA" project create --name veltrane-selftest 2>/dev/null |
    sed -n 's/.*"id": *"\([^"]*\)".*/\1/p' | head -1)
  [ -n "$project" ] || fail "no project for the self-test"
  mkdir -p "$VELTRANE_DATA/$project/html"
  cp "$work/html/selftest.html" "$VELTRANE_DATA/$project/html/"
  mode=selftest
fi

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
  selftest-without-page)
    # Every /local-html/ address answers 404: the page in the frame is not the one asked for.
    result=$work/selftest.json
    VELTRANE_TEST_HTML_DIR=$work/nothing VELTRANE_SELFTEST=$result timeout 120 "$program"
    [ -f "$result" ] || fail "no self-test outcome"
    cat "$result"
    grep -q '^  "ok": false,' "$result" || fail "the self-test passed without its page"
    grep -q '"localHtml":false' "$result" || fail "the local page was not what failed"
    ;;
  quit-while-busy)
    out=$(VELTRANE_TEST_SCENARIO=quit-while-busy timeout 60 "$program")
    echo "$out"
    grep -q "dialog answered: empty list" <<<"$out" || fail "the waiting dialog did not answer empty"
    ;;
  drag)
    # Real pointer input through the X server: the frameless window resizes from its edges, and
    # a press on the page's title bar (a drag region) moved by 200,150 moves it by as much.
    "$program" & pid=$!
    trap 'kill $pid 2>/dev/null || true' EXIT
    window=$(timeout 60 xdotool search --sync --name '^Veltrane$' | head -1)
    # The top-left corner resizes: pulled by 100,50 the window shrinks by as much.
    resized=
    for attempt in $(seq 1 30); do
      eval "$(xdotool getwindowgeometry --shell "$window")"
      w0=$WIDTH h0=$HEIGHT
      xdotool mousemove $((X + 1)) $((Y + 1)) mousedown 1
      for step in 1 2 3 4 5; do xdotool mousemove $((X + 1 + step * 20)) $((Y + 1 + step * 10)); sleep 0.05; done
      xdotool mouseup 1; sleep 0.3
      eval "$(xdotool getwindowgeometry --shell "$window")"
      if [ "$WIDTH" -ne "$w0" ]; then resized="${w0}x$h0 -> ${WIDTH}x$HEIGHT"; break; fi
      sleep 1
    done
    [ -n "$resized" ] || fail "the window's edge did not resize it"
    echo "window resized: $resized"
    [ "$WIDTH" -eq $((w0 - 100)) ] && [ "$HEIGHT" -eq $((h0 - 50)) ] || fail "the window's size did not follow the pointer"
    moved=
    for attempt in $(seq 1 30); do
      eval "$(xdotool getwindowgeometry --shell "$window")"
      x0=$X y0=$Y
      xdotool mousemove $((x0 + 300)) $((y0 + 16)) mousedown 1
      for step in 1 2 3 4 5 6 7 8 9 10; do
        xdotool mousemove $((x0 + 300 + step * 20)) $((y0 + 16 + step * 15)); sleep 0.05
      done
      xdotool mouseup 1; sleep 0.3
      eval "$(xdotool getwindowgeometry --shell "$window")"
      if [ "$X" -ne "$x0" ] || [ "$Y" -ne "$y0" ]; then moved="$x0,$y0 -> $X,$Y"; break; fi
      sleep 1  # the page may still be loading
    done
    [ -n "$moved" ] || fail "the window did not move"
    echo "window moved: $moved"
    [ "$X" -eq $((x0 + 200)) ] && [ "$Y" -eq $((y0 + 150)) ] || fail "the window did not follow the pointer"
    ;;
  webdriver)
    export VELTRANE_AUTOMATION=1 VELTRANE_WINDOW_PROGRAM=$program
    NODE_PATH=$3/node_modules timeout 560 node --test "$here/webdriver/smoke.test.mjs"
    ;;
  real-window)
    # The data folder starts empty and is kept across the program's restarts.
    export VELTRANE_AUTOMATION=1 VELTRANE_WINDOW_PROGRAM=$program
    suite=${4:-real_window_projects}
    NODE_PATH=$3/node_modules timeout 840 node --test-reporter=spec --test "$here/webdriver/$suite.test.mjs"
    ;;
  real-window-detail)
    # The sample procurement imported and checked, then its pair detail reviewed.
    export VELTRANE_AUTOMATION=1 VELTRANE_WINDOW_PROGRAM=$program VELTRANE_SCREENSHOTS=$4
    NODE_PATH=$3/node_modules timeout 600 node --test-reporter=spec --test "$here/webdriver/real_window_detail.test.mjs"
    ;;
  window-bench)
    # The real program as the real-window tests run it, timed by a node script that prints its figures.
    export VELTRANE_AUTOMATION=1 VELTRANE_WINDOW_PROGRAM=$program
    NODE_PATH=$3/node_modules node "$4"
    ;;
  *) fail "unknown mode $mode" ;;
esac
