#!/usr/bin/env bash
# Builds the Debian packages from a finished build, runs lintian over them,
# unpacks them into a throw-away root and checks what a user would get: package names and
# computed dependencies, the desktop entry, the AppStream metainfo, the
# systemd user units (with the manual page they name), and both programs
# started from the unpacked root.
# Usage: check-packages.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d -t halvest-packages-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack could not build the packages"; }
app_deb=$(ls "$work"/out/halvest_*.deb 2>/dev/null | head -n 1)
server_deb=$(ls "$work"/out/halvest-server_*.deb 2>/dev/null | head -n 1)
[ -n "$app_deb" ] && [ -n "$server_deb" ] || fail "expected halvest and halvest-server packages, got: $(ls "$work/out")"

# What Debian's archive would say of them: no errors. Warnings and notes are
# printed for a person to read.
if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$app_deb" "$server_deb" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian found errors in the packages"; }
  cat "$work/lintian.log"
else
  fail "lintian is not installed (scripts/debian-packages.txt lists it)"
fi
# Both packages tell what they are in their one-line synopsis.
[ "$(dpkg-deb -f "$app_deb" Description | head -n 1)" != "$(dpkg-deb -f "$server_deb" Description | head -n 1)" ] ||
  fail "both packages have the same description: $(dpkg-deb -f "$app_deb" Description | head -n 1)"

root="$work/root"
for deb in "$app_deb" "$server_deb"; do
  dpkg-deb -x "$deb" "$root"
  depends=$(dpkg-deb -f "$deb" Depends)
  # Computed from the binaries: the Qt libraries they link.
  grep -q 'libqt6core6' <<<"$depends" || fail "$(basename "$deb"): no library dependencies computed ($depends)"
done
dpkg-deb -f "$server_deb" Depends | grep -q 'libsystemd0' || fail "halvest-server does not depend on libsystemd0"
dpkg-deb -f "$server_deb" Depends | grep -q 'tesseract-ocr-eng' || fail "halvest-server lacks its OCR model"
dpkg-deb -f "$app_deb" Depends | grep -q 'qml6-module-qtquick-controls' || fail "halvest lacks its QML modules"

for file in usr/bin/halvest usr/bin/halvest-server usr/share/applications/app.halvest.Halvest.desktop \
  usr/share/icons/hicolor/scalable/apps/app.halvest.Halvest.svg usr/share/metainfo/app.halvest.Halvest.metainfo.xml \
  usr/lib/systemd/user/halvest-server.socket usr/lib/systemd/user/halvest-server.service \
  usr/share/man/man1/halvest-server.1.gz usr/share/man/man1/halvest.1.gz \
  usr/share/doc/halvest/copyright usr/share/doc/halvest/changelog.gz \
  usr/share/doc/halvest-server/copyright usr/share/doc/halvest-server/changelog.gz; do
  [ -e "$root/$file" ] || fail "missing from the packages: /$file"
done
if dpkg-deb -c "$app_deb" | grep -q halvest-server; then fail "the app package carries the service"; fi
if dpkg-deb -c "$server_deb" | grep -q 'usr/bin/halvest$'; then fail "the service package carries the app"; fi

desktop-file-validate "$root/usr/share/applications/app.halvest.Halvest.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/app.halvest.Halvest.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }

units="$root/usr/lib/systemd/user"
grep -qx 'ExecStart=/usr/bin/halvest-server' "$units/halvest-server.service" ||
  fail "ExecStart does not name the installed binary: $(grep ExecStart "$units/halvest-server.service")"
grep -qx 'ListenStream=127.0.0.1:8750' "$units/halvest-server.socket" || fail "the socket is not on 127.0.0.1:8750"
# systemd-analyze checks that ExecStart is executable on this machine, where
# nothing is installed: a copy of the service names the unpacked binary
# instead. Documentation=man: is looked up among the unpacked manual pages.
mkdir -p "$work/verify" "$work/run"
chmod 700 "$work/run"
cp "$units/halvest-server.socket" "$work/verify/"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$units/halvest-server.service" >"$work/verify/halvest-server.service"
XDG_RUNTIME_DIR="$work/run" MANPATH="$root/usr/share/man" \
  systemd-analyze verify --user "$work/verify/halvest-server.socket" "$work/verify/halvest-server.service"

# The programs, started from the unpacked root.
export LD_LIBRARY_PATH="${LD_LIBRARY_PATH:-}"
"$root/usr/bin/halvest-server" --help | grep -q -- '--data-dir' || fail "halvest-server --help"
server_log="$work/server.log"
"$root/usr/bin/halvest-server" --config "$work/server.json" --port 0 --data-dir "$work/archive" 2>"$server_log" &
server=$!
for _ in $(seq 1 300); do
  grep -q 'listening on http://127.0.0.1:' "$server_log" && break
  kill -0 "$server" 2>/dev/null || { cat "$server_log" >&2; fail "the unpacked halvest-server did not start"; }
  sleep 0.1
done
port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$server_log" | head -n 1)
[ -n "$port" ] || { cat "$server_log" >&2; fail "the unpacked halvest-server is not listening"; }
status=$(exec 3<>"/dev/tcp/127.0.0.1/$port"; printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3;
  head -n 1 <&3)
grep -q ' 302 ' <<<"$status" || fail "the unpacked halvest-server answered: $status"
kill -TERM "$server"
wait "$server" || fail "halvest-server did not stop cleanly on SIGTERM (status $?)"

# The app: a second start hands over to the first and exits 0, which only
# happens when the first is up and answering; SIGTERM is then a normal quit.
app_log="$work/app.log"
"$root/usr/bin/halvest" 2>"$app_log" &
app=$!
for _ in $(seq 1 300); do
  [ -e "$XDG_RUNTIME_DIR/halvest/instance.lock" ] && break
  kill -0 "$app" 2>/dev/null || { cat "$app_log" >&2; fail "the unpacked halvest did not start"; }
  sleep 0.1
done
timeout 30 "$root/usr/bin/halvest" || fail "a second unpacked halvest did not reach the first"
kill -TERM "$app"
wait "$app" || { cat "$app_log" >&2; fail "halvest did not quit cleanly on SIGTERM (status $?)"; }
if grep -E 'qrc:|\.qml:|QML' "$app_log"; then fail "QML errors from the unpacked halvest"; fi
echo "packages: $(basename "$app_deb") $(basename "$server_deb") check out"
