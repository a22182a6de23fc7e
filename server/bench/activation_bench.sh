#!/usr/bin/env bash
# Cold start of halvest-server through socket activation, as the socket unit
# starts it: systemd-socket-activate listens, the first request starts the
# service on an empty archive, and the time until that request is answered
# is what Halvest waits after a reboot. Then the service's resident memory
# once it has sat idle. Run by hand, never by CTest:
#   server/bench/activation_bench.sh [build-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-5}
binary="$build/server/src/halvest-server"
work=$(mktemp -d -t halvest-activation-XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

times=()
for run in $(seq 1 "$runs"); do
  port=$(free_port)
  data="$work/data-$run"
  # As the service unit runs it: OMP_THREAD_LIMIT is set there.
  OMP_THREAD_LIMIT=1 systemd-socket-activate -l "127.0.0.1:$port" -E HOME -E TMPDIR -E XDG_RUNTIME_DIR -E OMP_THREAD_LIMIT \
    "$binary" --config "$work/server-$run.json" --data-dir "$data" 2>"$work/activate-$run.log" &
  activator=$!
  until grep -q 'Listening on' "$work/activate-$run.log"; do sleep 0.02; done
  # The request that starts the service: from connect to the last byte.
  seconds=$(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/")
  times+=("$seconds")
  if [ "$run" = "$runs" ]; then
    sleep 10
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$activator/status")
    echo "idle resident memory, empty archive, after 10 s: $((rss / 1024)) MiB ($rss kB)"
  fi
  kill -TERM "$activator"
  wait "$activator" || true
done
printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
  printf "cold start to first answer over %d runs: median %.0f ms, min %.0f ms, max %.0f ms\n",
         NR, 1000 * t[int((NR + 1) / 2)], 1000 * t[1], 1000 * t[NR] }'
