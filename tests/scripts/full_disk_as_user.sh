#!/usr/bin/env bash
# Runs a test program's full-disk tests as a user without privileges: as nobody when started as
# root, else as the caller. The tests that fill a real small tmpfs mount it in a user and mount
# namespace of their own, where that user stands as root over nothing but the namespace; a
# mount refused there fails the test instead of skipping it. Ends with 77 (skipped) where the
# kernel gives an unprivileged user no namespace.
# Usage: full_disk_as_user.sh <test program> <gtest filter>
set -euo pipefail
program=$1
filter=$2

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
in_namespace=(unshare --user --map-root-user --mount --)
if ! "${as_user[@]}" "${in_namespace[@]}" true 2>/dev/null; then
  echo "this kernel gives an unprivileged user no namespace: the full-disk tests cannot run so" >&2
  exit 77
fi
# Root's home is not the user's; the tests keep everything else in the temporary folder.
home=$(mktemp -d)
chmod 0777 "$home"
trap 'rm -rf "$home"' EXIT
HOME=$home VELTRANE_MOUNT_REQUIRED=1 "${as_user[@]}" "${in_namespace[@]}" "$program" --gtest_filter="$filter" \
  | tee "$home/out"
# A filter that no longer names a test would pass on nothing.
if ! grep -q '^\[  PASSED  \] [1-9]' "$home/out"; then
  echo "FAIL: no test of $program matches $filter" >&2
  exit 1
fi
