#!/bin/bash
# A fleet of N BMCs driven by Ansible, as fleet operators do: each BMC in its
# own network, mount, UTS, IPC and PID namespaces with its own tarmeld and
# tarmel-redfish (bench/fleet/bmc.sh), its eth0 on a bridge of this
# (management) namespace, where ansible-playbook runs the playbooks of
# examples/ansible with FORKS forks. Rounds:
#   basic     nic_inventory.yml (HTTP Basic on every request)
#   session   nic_inventory_session.yml (login, token, logout)
#   floor     nic_inventory.yml against a static HTTPS file server that
#             answers the same URLs with the bodies of a real BMC, on N
#             addresses (bench/fleet/floor_server.py): Ansible's own cost
#   readdress readdress.yml (stock SetManagerNic through the old address,
#             redfish_info at the new one), then every BMC is checked: new
#             address in its kernel and no trial left running
# Each round: wall time, per-BMC time of the main task (p50/p90/max; one
# module run, several HTTP requests), failed hosts, the BMCs' CPU
# (tarmeld + tarmel-redfish, all BMCs) and Ansible's CPU; then the memory
# per BMC (PSS of tarmeld + tarmel-redfish). It stops by itself, saying
# what ran out, where the machine cannot hold N.
#   TARMEL_SANDBOX_VETH=none tests/sandbox/run.sh bench/fleet.sh BUILD N [FORKS]
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_init fleet_bench "${1:-}" 1
n=${2:?usage: fleet.sh BUILD N [FORKS]}
# FLEET_ROUNDS: the rounds to run (default all: "session basic floor readdress").
rounds_wanted=" ${FLEET_ROUNDS:-session basic floor readdress} "
wanted() { [[ "$rounds_wanted" == *" $1 "* ]]; }
command -v ansible-playbook >/dev/null || { echo "fleet: no ansible-playbook (Debian package ansible)" >&2; exit 77; }
forks=${3:-50}
here=$src/bench/fleet
playbooks=$src/examples/ansible
shared=$work/shared
mkdir -p "$shared/bmc" "$work/atmp"

# What one BMC (its processes, namespaces and links: about 3 MB PSS and the
# kernel's share) and one Ansible fork take at most, and what stays free.
BMC_KB=8000
FORK_KB=60000
RESERVE_KB=$((1024 * 1024))
TASKS_PER_BMC=12
START_BATCH=$(nproc)
UP_WAIT_S=90
ROUND_LIMIT_S=3600

pids=()
floor_pid=""
cleanup() {
    # Only what this script started: the BMCs' and the floor's unshare
    # (which ignores SIGTERM while it waits; its child, PID 1 of the
    # namespace, goes with it).
    for p in "${pids[@]}" $floor_pid; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
stop() { # STARTED WHY
    echo "fleet: stopped with $1 of $n BMCs started: $2" >&2
    exit 3
}
avail_kb() { awk '/MemAvailable/ {print $2}' /proc/meminfo; }

# ---- can the machine hold N? ----------------------------------------------------
need=$((n * BMC_KB + forks * FORK_KB + RESERVE_KB))
[ "$need" -le "$(avail_kb)" ] || stop 0 "memory: $n BMCs and $forks forks need about $((need / 1024)) MiB, \
MemAvailable is $(($(avail_kb) / 1024)) MiB (at most about $((($(avail_kb) - forks * FORK_KB - RESERVE_KB) / BMC_KB)) BMCs)"
tasks=$((n * TASKS_PER_BMC + forks * 4 + 200))
for limit in /proc/sys/kernel/threads-max /proc/sys/kernel/pid_max; do
    [ "$tasks" -le "$(cat $limit)" ] || stop 0 "tasks: about $tasks needed, $limit is $(cat $limit)"
done
[ "$(ulimit -u)" = unlimited ] || [ "$tasks" -le "$(ulimit -u)" ] || stop 0 "tasks: about $tasks needed, ulimit -u is $(ulimit -u)"

# One bridge port per BMC and one for the floor (the kernel's bridge takes 1024).
[ $((n + 1)) -le 1024 ] || stop 0 "bridge ports: $n BMCs and the floor need $((n + 1)), a Linux bridge takes 1024"

# ---- accounts, certificate, bridge ----------------------------------------------
getent group tarmel-admin >/dev/null || groupadd tarmel-admin
id alice >/dev/null 2>&1 || useradd -M -G tarmel-admin alice
echo 'alice:Admin-pw-1' | chpasswd
cp "$src/tools/redfish/pam/tarmel-redfish" /etc/pam.d/
# The BMCs' programs and libraries, copied where each BMC's own /tmp cannot
# hide them (a checkout may itself lie under /tmp).
mkdir -p "$shared/program/tools"
cp -L "$build/tools/tarmeld" "$build/tools/tarmel-redfish" "$shared/program/tools/"
cp -L "$build/libtarmel.so.1" "$build/libtarmelsvc.so.1" "$shared/program/"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$shared/k.pem" \
    -out "$shared/c.pem" -days 30 -subj /CN=fleet-bmc 2>/dev/null
ip link set lo up
ip link add br0 type bridge || stop 0 "no bridge in this kernel"
ip link set br0 up
ip addr add 10.64.255.254/16 dev br0
sysctl -qw net.ipv4.neigh.default.gc_thresh1=8192 net.ipv4.neigh.default.gc_thresh2=16384 \
    net.ipv4.neigh.default.gc_thresh3=32768 2>/dev/null || true

# Moves link into the network namespace of PID once unshare has made it
# (before that the PID is still in this one).
move_link() { # LINK PID
    local mine
    mine=$(readlink /proc/self/ns/net)
    for _ in $(seq 500); do
        [ "$(readlink "/proc/$2/ns/net" 2>/dev/null)" != "$mine" ] && ip link set "$1" netns "$2" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}

# BMC i: old address 10.64.A.B, new 10.64.(128+A).B; the floor's 10.64.(64+A).B.
addr() { echo "10.64.$(($2 + ($1 - 1) / 250)).$((($1 - 1) % 250 + 1))"; }

# ---- the BMCs ---------------------------------------------------------------------
bmc_config() { # i
    local d=$shared/bmc/$1 a mac
    a=$(addr "$1" 0)
    mac=$(printf '2:a0:0:%x:%x:%x' $(($1 >> 16)) $((($1 >> 8) & 255)) $(($1 & 255)))
    mkdir -p "$d"
    sed -e "s/^ifconfig_v4_addr = 192.168.10.41$/ifconfig_v4_addr = $a/" \
        -e "0,/^ifconfig_v4_netmask = 255.255.255.0$/s//ifconfig_v4_netmask = 255.255.0.0/" \
        -e "0,/^ifconfig_v4_gateway = 192.168.10.1$/s//ifconfig_v4_gateway = 10.64.255.254/" \
        -e "0,/^ifconfig_dev_mac = .*/s//ifconfig_dev_mac = $mac/" \
        -e "s/^ifconfig_v6_addr1 = 2001:db8:10::41$/ifconfig_v6_addr1 = 2001:db8:10::$(printf %x $((0x1000 + $1)))/" \
        "$src/tests/fixtures/net_config.ini" >"$d/net_config.ini"
    cp "$src/tests/fixtures/netmode_conf.ini" "$d/"
}
start_bmc() { # i
    bmc_config "$1"
    unshare --net --mount --uts --ipc --pid --fork --mount-proc --kill-child \
        bash "$here/bmc.sh" "$shared" "$1" "e$1" /run/fleet/program >/dev/null 2>&1 &
    local p=$!
    pids+=("$p")
    ip link add "b$1" type veth peer name "e$1" || stop $(($1 - 1)) "cannot make veth b$1 (what the kernel said above)"
    move_link "e$1" "$p" || stop $(($1 - 1)) "BMC $1: its network namespace never came"
    ip link set "b$1" master br0 up
}

t0=$(now_us)
started=0
bad=0 # rounds with a failure
while [ "$started" -lt "$n" ]; do
    batch_end=$((started + START_BATCH > n ? n : started + START_BATCH))
    for i in $(seq $((started + 1)) "$batch_end"); do start_bmc "$i"; done
    for i in $(seq $((started + 1)) "$batch_end"); do
        for _ in $(seq $((UP_WAIT_S * 10))); do
            [ -e "$shared/bmc/$i/up" ] || [ -e "$shared/bmc/$i/failed" ] && break
            sleep 0.1
        done
        [ -e "$shared/bmc/$i/failed" ] && stop "$started" "BMC $i failed to start: $(cat "$shared/bmc/$i/failed")"
        [ -e "$shared/bmc/$i/up" ] || stop "$started" "BMC $i not up in $UP_WAIT_S s (load $(cut -d' ' -f1 /proc/loadavg)): \
the machine cannot start more"
    done
    started=$batch_end
    [ "$(avail_kb)" -ge $((forks * FORK_KB + RESERVE_KB)) ] ||
        stop "$started" "memory ran out: MemAvailable $(($(avail_kb) / 1024)) MiB left, $((forks * FORK_KB / 1024)) MiB kept for Ansible"
done
echo "fleet: $n BMCs up in $((($(now_us) - t0) / 1000000)) s ($(($(avail_kb) / 1024)) MiB still available)"

# ---- measuring ----------------------------------------------------------------------
# The PIDs of the BMCs' programs (this sandbox's PID namespace shows only its own).
bmc_procs() {
    for s in /proc/[0-9]*/comm; do
        case "$(cat "$s" 2>/dev/null)" in tarmeld | tarmel-redfish) echo "${s%/comm}" ;; esac
    done
}
hz=$(getconf CLK_TCK)
bmc_cpu_ticks() { # [COMM]: utime + stime of all BMC processes (of that name)
    local t=0 p
    for p in $(bmc_procs); do
        [ -z "${1:-}" ] || [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] || continue
        t=$((t + $(awk '{print $14 + $15}' "$p/stat" 2>/dev/null || echo 0)))
    done
    echo $t
}
pss_kb() {
    local t=0 p
    for p in $(bmc_procs); do
        t=$((t + $(awk '/^Pss:/ {print $2}' "$p/smaps_rollup" 2>/dev/null || echo 0)))
    done
    echo $t
}
# Ansible's CPU so far: what this shell's children used (bash's times, run
# in this shell: a subshell would count its own children).
client_ticks() { times >"$work/times_now"; tail -1 "$work/times_now" | awk -v hz="$hz" '{
    split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", (u[1] * 60 + u[2] + s[1] * 60 + s[2]) * hz }'; }

inventory() { # FILE OFFSET: every BMC at its address of OFFSET (0 old, 64 floor), to go to the new one
    {
        echo "all:"
        echo "  vars: {ansible_connection: local, ansible_python_interpreter: /usr/bin/python3, redfish_port: 443,"
        echo "         redfish_user: alice, redfish_password: Admin-pw-1}"
        echo "  children:"
        echo "    bmcs:"
        echo "      hosts:"
        for i in $(seq "$n"); do
            echo "        bmc$i: {ansible_host: $(addr "$i" "$2"), new_address: $(addr "$i" 128)}"
        done
    } >"$1"
}
inventory "$work/fleet.yml" 0
inventory "$work/floor.yml" 64

printf '%-10s %5s %5s %9s %9s %9s %9s %7s %9s %9s %9s\n' round N forks "wall s" "p50 ms" "p90 ms" "max ms" failed \
    "BMC cpu s" "redfish s" "ans cpu s" | tee "$work/table"
# What the idle fleet costs (tarmeld's timers, DHCP attempts on eth1) in the
# time of a round: the BMC CPU above this is the round's.
c0=$(bmc_cpu_ticks)
sleep 5
idle=$(($(bmc_cpu_ticks) - c0))
round() { # NAME INVENTORY PLAYBOOK TASK [ARGS...]
    local name=$1 inv=$2 pb=$3 task=$4
    wanted "$name" || return 0
    shift 4
    : >"$work/times.$name"
    local c0 r0 a0 w0 rc=0
    c0=$(bmc_cpu_ticks)
    r0=$(bmc_cpu_ticks tarmel-redfish)
    client_ticks >"$work/a0"
    a0=$(cat "$work/a0")
    w0=$(now_us)
    env HOME="$work" ANSIBLE_LOCAL_TEMP="$work/atmp" ANSIBLE_NOCOLOR=1 ANSIBLE_CALLBACK_PLUGINS="$here/callback" \
        ANSIBLE_CALLBACKS_ENABLED=fleet_times FLEET_TIMES="$work/times.$name" ANSIBLE_TIMEOUT=60 \
        timeout "$ROUND_LIMIT_S" ansible-playbook -f "$forks" -i "$inv" "$playbooks/$pb" "$@" \
        >"$work/$name.log" 2>&1 || rc=$?
    local wall=$(($(now_us) - w0)) cpu=$(($(bmc_cpu_ticks) - c0)) rf=$(($(bmc_cpu_ticks tarmel-redfish) - r0)) ans
    client_ticks >"$work/a1"
    ans=$(($(cat "$work/a1") - a0))
    [ "$rc" = 124 ] && echo "fleet: round $name stopped after $ROUND_LIMIT_S s" >&2
    local failed
    failed=$(awk '/ : ok=/ { for (i = 1; i <= NF; i++) if ($i ~ /^(unreachable|failed)=/) { split($i, v, "="); if (v[2] > 0) { f++; break } } }
                  END { print f + 0 }' "$work/$name.log")
    grep " ${task// /_} " "$work/times.$name" | sort -k3 -n | awk -v r="$name" -v n="$n" -v f="$forks" \
        -v w="$wall" -v c="$cpu" -v rf="$rf" -v a="$ans" -v hz="$hz" -v failed="$failed" '{v[NR] = $3} END {
        printf "%-10s %5d %5d %9.1f %9.0f %9.0f %9.0f %7d %9.1f %9.1f %9.1f\n", r, n, f, w / 1e6,
            v[int(NR * 0.5 + 0.5)] / 1000, v[int(NR * 0.9 + 0.5)] / 1000, v[NR] / 1000, failed, c / hz, rf / hz, a / hz }' |
        tee -a "$work/table"
    [ "$rc" = 0 ] || { echo "fleet: round $name: ansible-playbook exit $rc; the end of its log:" >&2; tail -5 "$work/$name.log" >&2; }
    [ "$rc" = 0 ] && [ "$failed" = 0 ] || bad=$((bad + 1))
}

# Basic twice: the first round checks each BMC's password through PAM, the
# second (within BASIC_VERDICT_S of the first where the round is short
# enough) takes the verdicts kept.
round session "$work/fleet.yml" nic_inventory_session.yml "Read the manager NICs"
round basic "$work/fleet.yml" nic_inventory.yml "Read the manager NICs"
round basic "$work/fleet.yml" nic_inventory.yml "Read the manager NICs"

# The floor: the same URLs from one static server on the N floor addresses.
if wanted floor; then
mkdir -p "$work/bodies"
one=$(addr 1 0)
for path in /redfish/v1 /redfish/v1/Managers /redfish/v1/Managers/bmc /redfish/v1/Managers/bmc/EthernetInterfaces \
    /redfish/v1/Managers/bmc/EthernetInterfaces/eth0 /redfish/v1/Managers/bmc/EthernetInterfaces/usb0 \
    /redfish/v1/Managers/bmc/EthernetInterfaces/eth1; do
    curl -sk -u alice:Admin-pw-1 "https://$one$path" >"$work/bodies/$(echo "${path#/}" | tr / %)"
done
ip link add floor0 type veth peer name floor1
for i in $(seq "$n"); do echo "address add $(addr "$i" 64)/16 dev floor1"; done >"$work/floor.ip"
unshare --net --pid --mount --fork --mount-proc --kill-child bash -c '
    for _ in $(seq 200); do ip link show floor1 >/dev/null 2>&1 && break; sleep 0.05; done
    ip link set lo up && ip link set floor1 up
    ip -batch "$1"
    ip route add default dev floor1
    exec python3 "$2/floor_server.py" "$3/c.pem" "$3/k.pem" "$4" 443 "$5"' floor \
    "$work/floor.ip" "$here" "$shared" "$work/bodies" "$(nproc)" >"$work/floor_server.log" 2>&1 &
floor_pid=$!
move_link floor1 "$floor_pid" || stop "$n" "the floor's network namespace never came"
ip link set floor0 master br0 up
for _ in $(seq 100); do curl -sk -o /dev/null --max-time 1 "https://$(addr "$n" 64)/redfish/v1" && break; sleep 0.2; done
curl -sk -o /dev/null --max-time 5 "https://$(addr "$n" 64)/redfish/v1" ||
    stop "$n" "the floor's file server does not answer: $(tail -3 "$work/floor_server.log")"
round floor "$work/floor.yml" nic_inventory.yml "Read the manager NICs"
{ kill -KILL "$floor_pid" && wait "$floor_pid"; } 2>/dev/null || true
floor_pid=""
fi

round readdress "$work/fleet.yml" readdress.yml "Read the NICs back at the new address (this keeps the change)" \
    -e netmask=255.255.0.0
kept=$n
wanted readdress && kept=0
for i in $(seq "$n"); do
    wanted readdress || break
    p=${pids[$((i - 1))]}
    if nsenter -t "$p" -n ip -4 addr show dev eth0 | grep -q "inet $(addr "$i" 128)/" &&
        ! nsenter -t "$p" -m grep -q '"target"' /run/tarmel/tarmeld.status 2>/dev/null; then
        kept=$((kept + 1))
    fi
done
wanted readdress && echo "readdress: kept (new address, no trial left) on $kept of $n BMCs"
echo "idle: the BMCs' CPU in 5 s without requests: $(awk -v t="$idle" -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}') s"
echo "memory: PSS per BMC (tarmeld + tarmel-redfish) $(($(pss_kb) / n)) kB"
[ "$bad" = 0 ] && [ "$kept" = "$n" ]
