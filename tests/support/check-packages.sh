#!/usr/bin/env bash
# Builds the Debian packages from a finished build, runs lintian over them,
# unpacks them into a throw-away root and checks what a user would get: package names and
# computed dependencies, the desktop entry, the AppStream metainfo, the
# systemd user units (with the manual page they name), the system units for a
# shared computer with their system user, and both programs started from the
# unpacked root (the service also as the system units start it).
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
  usr/lib/systemd/system/halvest-server.socket usr/lib/systemd/system/halvest-server.service \
  usr/lib/sysusers.d/halvest-server.conf \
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

# The system units for a computer several people share: installed disabled,
# verified the same way, the service as a system user of its own with its
# archive in its state folder.
system_units="$root/usr/lib/systemd/system"
if find "$root" -path '*/etc/systemd/*' | grep -q .; then fail "the packages enable units: $(find "$root" -path '*/etc/systemd/*')"; fi
system_exec='ExecStart=/usr/bin/halvest-server --shared-machine --config /var/lib/halvest/server.json --data-dir /var/lib/halvest'
grep -qx "$system_exec" "$system_units/halvest-server.service" ||
  fail "the system service does not run the shared-machine service: $(grep ExecStart "$system_units/halvest-server.service")"
for line in User=halvest StateDirectory=halvest ProtectHome=yes ProtectSystem=strict NoNewPrivileges=yes; do
  grep -qx "$line" "$system_units/halvest-server.service" || fail "the system service lacks $line"
done
grep -qx 'ListenStream=127.0.0.1:8750' "$system_units/halvest-server.socket" || fail "the system socket is not on 127.0.0.1:8750"
mkdir -p "$work/verify-system"
cp "$system_units/halvest-server.socket" "$work/verify-system/"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$system_units/halvest-server.service" \
  >"$work/verify-system/halvest-server.service"
MANPATH="$root/usr/share/man" \
  systemd-analyze verify "$work/verify-system/halvest-server.socket" "$work/verify-system/halvest-server.service"

# The package's own postinst makes the user, into the unpacked root as dpkg
# does with DPKG_ROOT: a system user whose home is the archive's folder and
# who cannot log in. Running it again (an upgrade) changes nothing.
dpkg-deb -e "$server_deb" "$work/control"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "halvest-server has no executable $script"
done
mkdir -p "$root/etc"
DPKG_ROOT="$root" "$work/control/postinst" configure || fail "the postinst failed"
cp "$root/etc/passwd" "$work/passwd.first"
DPKG_ROOT="$root" "$work/control/postinst" configure || fail "the postinst failed when run again"
cmp -s "$root/etc/passwd" "$work/passwd.first" || fail "running the postinst again changed the users"
account=$(grep '^halvest:' "$root/etc/passwd") || fail "the postinst made no halvest user: $(cat "$root/etc/passwd")"
IFS=: read -r _ _ halvest_uid halvest_gid _ halvest_home halvest_shell <<<"$account"
[ "$halvest_uid" -gt 0 ] && [ "$halvest_uid" -lt 1000 ] || fail "halvest is not a system user: $account"
[ "$halvest_home" = /var/lib/halvest ] || fail "halvest's home is not its archive folder: $account"
case "$halvest_shell" in */nologin | */false) ;; *) fail "halvest can log in: $account" ;; esac
grep -q "^halvest:[^:]*:$halvest_gid:" "$root/etc/group" || fail "the postinst made no halvest group"

# Started as the units start it (root is needed to become another user): in
# a mount namespace of its own where the unpacked root's users are the
# system's and /var/lib is a throw-away folder holding the state folder, as
# systemd makes it; no home folder to see; the socket handed over as systemd
# hands it, on a free port instead of 8750. The command is the unit's own.
if [ "$(id -u)" != 0 ]; then
  echo "packages: the system service was not started (that needs root)"
else
  varlib="$work/varlib"
  mkdir -p "$varlib/halvest"
  chown "$halvest_uid:$halvest_gid" "$varlib/halvest"
  chmod 700 "$varlib/halvest"
  read -r -a command <<<"$(sed -n 's/^ExecStart=//p' "$system_units/halvest-server.service")"
  command[0]="$root${command[0]}"
  environment=$(sed -n 's/^Environment=//p' "$system_units/halvest-server.service")
  # A port nothing answers on; systemd-socket-activate says so should it be taken meanwhile.
  for _ in $(seq 1 20); do
    system_port=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$system_port") 2>/dev/null || break
  done
  system_log="$work/system-server.log"
  unshare --mount --propagation private -- bash -c '
    set -e
    root=$1 varlib=$2; shift 2
    mount --bind "$root/etc/passwd" /etc/passwd
    mount --bind "$root/etc/group" /etc/group
    mount --bind "$varlib" /var/lib
    for home in /home /root /run/user; do [ -d "$home" ] && mount -t tmpfs -o mode=000 tmpfs "$home"; done
    cd /
    exec "$@"' system-unit "$root" "$varlib" \
    env -i PATH=/usr/bin:/bin HOME=/var/lib/halvest USER=halvest LOGNAME=halvest $environment \
    systemd-socket-activate --listen="127.0.0.1:$system_port" \
    setpriv --reuid="$halvest_uid" --regid="$halvest_gid" --clear-groups --no-new-privs -- \
    "${command[@]}" >"$system_log" 2>&1 &
  system_server=$!
  for _ in $(seq 1 300); do
    grep -q "Listening on 127.0.0.1:$system_port" "$system_log" && break
    kill -0 "$system_server" 2>/dev/null || { cat "$system_log" >&2; fail "the system service's socket did not start"; }
    sleep 0.1
  done
  status=$(exec 3<>"/dev/tcp/127.0.0.1/$system_port"; printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3;
    head -n 1 <&3) || true
  grep -q ' 302 ' <<<"$status" || { cat "$system_log" >&2; fail "the system service answered: $status"; }
  grep -q 'archive in /var/lib/halvest' "$system_log" || { cat "$system_log" >&2; fail "the system service's archive is elsewhere"; }
  for file in archive.db server.json; do
    [ -e "$varlib/halvest/$file" ] || fail "no $file in the state folder: $(ls -la "$varlib/halvest")"
    [ "$(stat -c %u "$varlib/halvest/$file")" = "$halvest_uid" ] || fail "$file does not belong to halvest"
  done
  kill -TERM "$system_server"
  wait "$system_server" || { cat "$system_log" >&2; fail "the system service did not stop cleanly on SIGTERM"; }
fi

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
