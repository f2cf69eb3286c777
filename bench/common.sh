# What the bench scripts share (sourced; they run inside tests/sandbox/run.sh).

# bench_init WORK_NAME BUILD ROUNDS: sets build (absolute), rounds, src (the
# source tree) and work (/tmp/WORK_NAME, made), and installs the fixture
# configuration files.
bench_init() {
    build="$(cd "${2:?build directory}" && pwd)"
    rounds=$3
    src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    work=/tmp/$1
    mkdir -p "$work" /etc/sysconfig/network_config
    cp "$src/tests/fixtures/net_config.ini" "$src/tests/fixtures/netmode_conf.ini" /etc/sysconfig/network_config/
}

# wait_tarmeld: waits (10 s at most) until the daemon has finished its
# start-up.
wait_tarmeld() {
    for _ in $(seq 100); do
        [ "$(cat /var/lib/tarmel/store/procsync_proc_tarmel 2>/dev/null)" = 10 ] && break
        sleep 0.1
    done
}

now_us() { echo $(( $(date +%s%N) / 1000 )); }

# stats NAME VALUE...: the median and the 90th percentile of values given in
# microseconds, in milliseconds; the name padded to $stats_width (40).
stats() {
    local name=$1; shift
    printf '%s\n' "$@" | sort -n | awk -v n="$name" -v w="${stats_width:-40}" '{v[NR]=$1} END {
        printf "%-" w "s median %7.1f ms   p90 %7.1f ms   (%d runs)\n", n, v[int((NR+1)/2)]/1000, v[int(NR*0.9+0.5)]/1000, NR }'
}
