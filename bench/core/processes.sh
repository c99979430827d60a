# Sourced by the benchmark scripts: the servers and clients they start, stopped on exit.
#   start LOG COMMAND...   runs COMMAND in the background, output to LOG; its PID in $started
#   wait_port PORT         waits up to 10 s for something to accept on 127.0.0.1:PORT
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
start() {
    "${@:2}" >"$1" 2>&1 &
    started=$!
    pids+=($started)
}
