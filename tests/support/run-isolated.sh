#!/usr/bin/env bash
# Runs one test binary with its own HOME, XDG folders and TMPDIR, and with
# --keyring inside a private D-Bus session with an unlocked gnome-keyring, so
# the Secret Service under test is real but never the user's own; with
# --bare-dbus inside a private D-Bus session that has no Secret Service and
# cannot start one (a minimal desktop without a keyring).
set -euo pipefail
keyring=0
bare=0
if [ "${1:-}" = "--keyring" ]; then keyring=1; shift; fi
if [ "${1:-}" = "--bare-dbus" ]; then bare=1; shift; fi

sandbox=$(mktemp -d -t halvest-test-XXXXXX)
# Services started on the test's private bus (xfconfd, for one) may still be
# writing their settings as they exit with it: try again until they are gone.
# A folder left in the temporary directory is said, but is not a failed test.
cleanup() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$sandbox" 2>/dev/null && return 0
    sleep 0.3
  done
  echo "run-isolated: could not remove $sandbox" >&2
}
trap cleanup EXIT
export HOME="$sandbox/home" TMPDIR="$sandbox/tmp"
# Fixtures that empty the home folder check for this before they touch it.
export HALVEST_TEST_SANDBOX="$sandbox"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$sandbox/run"
mkdir -p "$HOME" "$TMPDIR" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

if [ "$bare" = 1 ]; then
  # No service directories: nothing, gnome-keyring included, is started on demand.
  cat >"$sandbox/session.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-run-session --config-file="$sandbox/session.conf" -- "$@"
elif [ "$keyring" = 1 ]; then
  dbus-run-session -- bash -c '
    set -e
    # A password on stdin creates and unlocks the login keyring (the default
    # collection) without a prompt; empty input creates nothing. The keyring
    # is thrown away with the sandbox, so any one-off password does.
    eval "$(head -c 18 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
    "$@"' halvest-keyring "$@"
else
  "$@"
fi
