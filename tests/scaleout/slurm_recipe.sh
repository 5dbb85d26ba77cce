#!/usr/bin/env bash
# The README's scale-out recipe on a real scheduler: a one-node Slurm of the test's own (munge with
# a private key and socket, slurmctld and slurmd with a configuration, state and spool under the
# build tree, on free ports), an array job of four tasks that each run one shard of a plan
#   tamsel-batch --from-plan plan.json --shard auto/4     (or $SLURM_ARRAY_TASK_ID/4)
# and a check that the tree they write together equals one direct run of the same command line:
# the same relative names, and every pair decodes (ImageMagick) to the same size, resolution and
# pixels. Where a Slurm daemon cannot start here the test says why and is skipped (exit 77).
# Usage: slurm_recipe.sh PATH/TO/tamsel-batch WORK-FOLDER
set -euo pipefail
batch=$(realpath "$1")
root=$2
skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}
for tool in munged mungekey slurmctld slurmd sbatch sinfo squeue scontrol scancel; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps.sh installs slurm-wlm and munge)"
done
for tool in convert identify compare ss; do
    command -v "$tool" >/dev/null || fail "needs $tool"
done

mkdir -p "$root"
work=$(mktemp -d "$root/slurm.XXXXXX")
# Unix socket names are limited to 107 bytes: slurmd's spool holds the sockets of the job steps.
if ((${#work} > 60)); then
    rm -rf "$work"
    work=$(mktemp -d /tmp/tamsel-slurm.XXXXXX)
fi
# Every process the test starts carries this mark in its environment; job steps rewrite theirs
# (their title), but hold files under the work folder open. Cleanup ends exactly those processes.
export TAMSEL_SLURM_TEST_MARK=$work
ours() {
    {
        grep -lzxF "TAMSEL_SLURM_TEST_MARK=$work" /proc/[0-9]*/environ 2>/dev/null || true
        find /proc/[0-9]*/fd /proc/[0-9]*/cwd -maxdepth 1 \( -lname "$work/*" -o -lname "$work" \) \
            2>/dev/null || true
    } | cut -d/ -f3 | sort -u | grep -vx "$$"
}
pids=()
cleanup() {
    local status=$?
    local job pid
    # The job first, through the daemons, so that its steps end as they should.
    job=$(cut -d';' -f1 "$work/sbatch.out" 2>/dev/null | head -n 1) || true
    if [[ $job =~ ^[0-9]+$ ]]; then
        timeout 5 scancel --quiet --full "$job" 2>/dev/null || true
        for _ in $(seq 50); do
            [ -n "$(timeout 5 squeue -h -j "$job" 2>/dev/null)" ] || break
            sleep 0.1
        done
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for _ in $(seq 50); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}" $(ours); do kill -9 "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if ((status == 1)); then
        for log in "$work"/log/*.log "$work"/job-*.out; do
            [ -f "$log" ] || continue
            echo "--- $log (last lines)"
            tail -n 20 "$log"
        done
    fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
# A TCP port nothing listens on, from a range of its own; two runs side by side pick differently.
free_port() {
    local port
    for _ in $(seq 200); do
        port=$((20000 + RANDOM % 20000))
        if ! ss -Htan "( sport = :$port )" | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

chmod 711 "$work"
mkdir -p "$work/munge" "$work/log" "$work/state" "$work/spool" "$work/run" "$work/tmp"
# The key is readable by its owner only; clients reach the socket through the folder.
chmod 711 "$work/munge"

# munge: a private key, socket, pid, log and seed.
mungekey --create --keyfile="$work/munge/munge.key" >/dev/null 2>&1 ||
    dd if=/dev/urandom of="$work/munge/munge.key" bs=1 count=1024 status=none
chmod 600 "$work/munge/munge.key"
munge_socket=$work/munge/munge.socket
force=()
[ "$(id -u)" -ne 0 ] || force=(--force)
munged "${force[@]}" --foreground --socket="$munge_socket" --key-file="$work/munge/munge.key" \
    --pid-file="$work/munge/munged.pid" --log-file="$work/log/munged.log" \
    --seed-file="$work/munge/munged.seed" >>"$work/log/munged.log" 2>&1 &
pids+=($!)
wait_for 50 test -S "$munge_socket" || skip "munged did not start: $(tail -n 3 "$work/log/munged.log" 2>/dev/null)"

# One node: this machine, with the CPUs, sockets, cores and memory slurmd finds on it.
host=$(hostname -s)
node_line=$(slurmd -C 2>/dev/null | head -n 1) || skip "slurmd -C cannot read this machine"
hardware=$(grep -o '\(CPUs\|Boards\|SocketsPerBoard\|CoresPerSocket\|ThreadsPerCore\|RealMemory\)=[0-9]*' \
    <<<"$node_line" | tr '\n' ' ')
[[ $hardware == *CPUs=* && $hardware == *RealMemory=* ]] ||
    skip "slurmd -C printed no CPUs or memory: $node_line"
ctld_port=$(free_port) || skip "no free port"
slurmd_port=$(free_port) || skip "no free port"
[ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))
user=$(id -un)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=tamseltest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge_socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
TmpFS=$work/tmp
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MailProg=/bin/true
SlurmctldTimeout=30
SlurmdTimeout=30
InactiveLimit=0
KillWait=2
MinJobAge=120
NodeName=$host NodeAddr=127.0.0.1 ${hardware}State=UNKNOWN
PartitionName=batch Nodes=$host Default=YES MaxTime=10 OverSubscribe=FORCE:4 State=UP
EOF

slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >>"$work/log/slurmd.out" 2>&1 &
pids+=($!)
# The last words of a daemon, from its own log or what it printed.
last_words() {
    cat "$work/log/$1.out" "$work/log/$1.log" 2>/dev/null | grep -v '^\s*$' | tail -n 3
}
for _ in $(seq 300); do
    kill -0 "${pids[1]}" 2>/dev/null || skip "slurmctld ended at start: $(last_words slurmctld)"
    kill -0 "${pids[2]}" 2>/dev/null || skip "slurmd ended at start: $(last_words slurmd)"
    state=$(sinfo -h -N -n "$host" -o '%t' 2>/dev/null) || true
    [ "$state" != idle ] || break
    sleep 0.1
done
[ "$state" = idle ] || skip "the node is not idle after 30 s: $(sinfo -h -N -o '%t %E' 2>&1 | head -n 1)"

# A small tree: two sub-folders with a same-named file in each, PNG and JPEG sources.
src=$work/src
mkdir -p "$src/first" "$src/second"
convert -size 300x200 gradient:red-blue "$src/first/a.png"
convert -size 300x200 gradient:green-yellow "$src/second/a.png"
convert -size 240x320 plasma:fractal -seed 7 "$src/first/b.jpg"
convert -size 240x320 gradient:white-black "$src/second/b.jpg"
convert -size 400x100 xc:orange "$src/first/c.png"
convert -size 100x400 pattern:checkerboard "$src/second/d.png"
convert -size 320x240 gradient:cyan-magenta "$src/first/e.jpg"
convert -size 256x256 radial-gradient:white-navy "$src/second/e.jpg"

options=(--scale fit --unit px --width 120 --height 90 --dpi 150 -t jpeg -q 70)
"$batch" "$src" -o "$work/sharded" "${options[@]}" --dry-run --plan "$work/plan.json" \
    >"$work/plan.out" 2>&1 || fail "the plan could not be made: $(cat "$work/plan.out")"

# The recipe's two spellings: the even tasks let tamsel-batch read the task's index itself.
cat >"$work/job.sh" <<EOF
#!/bin/sh
#SBATCH --array=0-3
if [ \$((SLURM_ARRAY_TASK_ID % 2)) -eq 0 ]; then
    exec "$batch" --from-plan "$work/plan.json" --shard auto/4
fi
exec "$batch" --from-plan "$work/plan.json" --shard "\$SLURM_ARRAY_TASK_ID/4"
EOF
# sbatch --wait polls at growing intervals (2 s, then 8 s): the queue is watched here instead.
sbatch --parsable --chdir="$work" --output="$work/job-%a.out" --time=5 \
    --job-name=tamsel-shards "$work/job.sh" >"$work/sbatch.out" 2>&1 ||
    fail "the array job was not accepted: $(cat "$work/sbatch.out")"
job=$(cut -d';' -f1 "$work/sbatch.out" | head -n 1)
for _ in $(seq 600); do
    queued=$(squeue -h -j "$job" -o '%i %T' 2>&1) || fail "squeue failed: $queued"
    [ -n "$queued" ] || break
    sleep 0.1
done
[ -z "$queued" ] || fail "the array job has not ended after 60 s: $queued"
tasks=$(scontrol -o show job "$job" |
    sed -n 's/.* ArrayTaskId=\([^ ]*\) .* JobState=\([^ ]*\) .* ExitCode=\([^ ]*\) .*/task \1 \2 \3/p' | sort)
expected=$(printf 'task %s COMPLETED 0:0\n' 0 1 2 3)
[ "$tasks" = "$expected" ] || fail "the array job's tasks ended so: $tasks"
for index in 0 1 2 3; do
    [ -f "$work/job-$index.out" ] || fail "array task $index left no output file"
done

"$batch" "$src" -o "$work/direct" "${options[@]}" >"$work/direct.out" 2>&1 ||
    fail "the direct run failed: $(cat "$work/direct.out")"

# The same relative names, and each pair the same picture.
(cd "$work/direct" && find . -type f | sort) >"$work/direct.list"
(cd "$work/sharded" && find . -type f | sort) >"$work/sharded.list"
[ "$(wc -l <"$work/direct.list")" -eq 8 ] || fail "the direct run wrote $(wc -l <"$work/direct.list") files, not 8"
diff -u "$work/direct.list" "$work/sharded.list" || fail "the array job wrote other names than the direct run"
while read -r name; do
    a=$(identify -format '%w %h %[resolution.x] %[units]' "$work/direct/$name")
    b=$(identify -format '%w %h %[resolution.x] %[units]' "$work/sharded/$name")
    [ "$a" = "$b" ] || fail "$name: the direct run wrote $a, the array job $b"
    difference=$(compare -metric AE "$work/direct/$name" "$work/sharded/$name" null: 2>&1) || true
    [ "$difference" = 0 ] || fail "$name: $difference pixels differ"
done <"$work/direct.list"
echo "the array job's $(wc -l <"$work/direct.list") outputs equal the direct run's"
