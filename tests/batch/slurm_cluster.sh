# Slurm clusters on this machine, everything in one folder: the munge key
# and socket, slurm.conf, state, spool and logs. Needs root (slurmd runs
# jobs as the submitting user), slurm-wlm, munge, and for several nodes
# iproute2 and util-linux (unshare).
#   cluster_start DIR        one node on loopback, on ports of its own
#   cluster_start_nodes DIR N  N nodes node1..nodeN, each slurmd in a
#                            network namespace of its own (and a PID and UTS
#                            namespace: its own host name, and stopping it
#                            ends every process of the node, as a crash
#                            does), reached over a bridge from the
#                            controller; the file system is shared
#   node_kill K              kills node K (its slurmd and its jobs) at once
#   cluster_stop             cancels every job, waits, stops the daemons by
#                            PID, deletes the namespaces and the bridge
# Both export SLURM_CONF and return once every node is idle.
#   cluster_test_folder WORK BUDGET  WORK made afresh; at exit, or once
#                            BUDGET seconds are over, the cluster stopped,
#                            its logs shown after a failure, WORK removed
#                            (kept with KEEP=1)

cluster_pids=()
node_pids=()
net_prefix=""
net_bridge=""
net_spaces=()

free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$((20000 + RANDOM % 20000))
    ss -Htln "sport = :$port" | grep -q . || { echo "$port"; return; }
  done
  return 1
}

wait_until() {  # seconds command...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# write_conf DIR CTLD_HOST CTLD_PORT SLURMD_PORT NODE_LINES PARTITION_NODES:
# the settings every cluster of the tests shares. Each slurmd keeps its
# spool, PID file and log under its node's name (%n).
write_conf() {
  local dir=$1 ctld_host=$2 ctld_port=$3 slurmd_port=$4 nodes=$5 partition=$6
  cat >"$dir/slurm.conf" <<CONF
ClusterName=rctest
SlurmctldHost=$ctld_host
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket,cred_expire=5
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool/%n
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd-%n.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/filetxt
JobCompLoc=$dir/log/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SchedulerParameters=sched_interval=1,bf_interval=1
DependencyParameters=kill_invalid_depend
ReturnToService=2
SlurmdTimeout=10
MailProg=/bin/true
KillWait=2
$nodes
PartitionName=batch Nodes=$partition Default=YES MaxTime=INFINITE State=UP
CONF
}

# The munge daemon of a cluster in DIR (key, socket, logs).
start_munge() {
  local dir=$1
  mkdir -p "$dir"/{munge,state,spool,log}
  chmod 0755 "$dir" "$dir/munge"
  head -c 1024 /dev/urandom >"$dir/munge/key"
  chmod 0400 "$dir/munge/key"
  munged --key-file="$dir/munge/key" --socket="$dir/munge/socket" --pid-file="$dir/munge/pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed"
  wait_until 10 test -s "$dir/munge/pid" || { echo "munged did not start" >&2; return 1; }
  cluster_pids+=("$(cat "$dir/munge/pid")")
}

cluster_start() {
  local dir=$1
  CLUSTER_DIR=$dir
  start_munge "$dir" || return 1

  local ctld_port slurmd_port
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  write_conf "$dir" "localhost" "$ctld_port" "$slurmd_port" \
    "NodeName=localhost NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN" "localhost"
  export SLURM_CONF=$dir/slurm.conf
  slurmctld -D -f "$SLURM_CONF" >"$dir/log/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  wait_until 20 bash -c "ss -Htln 'sport = :$ctld_port' | grep -q ." ||
    { echo "slurmctld did not start" >&2; return 1; }
  slurmd -D -N localhost -f "$SLURM_CONF" >"$dir/log/slurmd.out" 2>&1 &
  cluster_pids+=($!)
  wait_until 30 bash -c '[ "$(sinfo -h -N -o %T 2>/dev/null)" = idle ]' ||
    { echo "the node did not become idle" >&2; sinfo -N >&2 || true; return 1; }
}

# A /24 of 10.0.0.0/8 that no route of this machine uses.
free_subnet() {
  local net
  for _ in $(seq 1 100); do
    net="10.$((RANDOM % 200 + 30)).$((RANDOM % 250 + 1))"
    ip -4 route show | grep -q "^$net\." || ip -4 addr show | grep -q " $net\." || { echo "$net"; return; }
  done
  return 1
}

cluster_start_nodes() {
  local dir=$1 count=$2 k ns net
  CLUSTER_DIR=$dir
  # Unique names: several runs (and other users) may share the machine.
  net_prefix="ztb$(od -An -N2 -tx2 /dev/urandom | tr -d ' ')"
  net=$(free_subnet) || { echo "no free subnet" >&2; return 1; }
  net_bridge="${net_prefix}br"
  ip link add "$net_bridge" type bridge
  ip addr add "$net.1/24" dev "$net_bridge"
  ip link set "$net_bridge" up
  local lines="" hosts=""
  for ((k = 1; k <= count; k++)); do
    ns="${net_prefix}-node$k"
    ip netns add "$ns"
    net_spaces+=("$ns")
    ip link add "${net_prefix}h$k" type veth peer name "${net_prefix}n$k"
    ip link set "${net_prefix}n$k" netns "$ns"
    ip link set "${net_prefix}h$k" master "$net_bridge" up
    ip -n "$ns" addr add "$net.$((10 + k))/24" dev "${net_prefix}n$k"
    ip -n "$ns" link set "${net_prefix}n$k" up
    ip -n "$ns" link set lo up
    lines+="NodeName=node$k NodeAddr=$net.$((10 + k)) CPUs=2 State=UNKNOWN"$'\n'
    hosts+="$net.$((10 + k)) node$k"$'\n'
  done
  # Each node resolves the names of all (slurmd binds to its own): a hosts
  # file of their own, mounted over /etc/hosts in each node's namespace.
  mkdir -p "$dir"
  printf '127.0.0.1 localhost\n%s ctl\n%s' "$net.1" "$hosts" >"$dir/hosts"
  start_munge "$dir" || return 1
  local ctld_port slurmd_port
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  write_conf "$dir" "ctl($net.1)" "$ctld_port" "$slurmd_port" "$lines" "node[1-$count]"
  export SLURM_CONF=$dir/slurm.conf
  # The controller binds to the address its own name resolves to: host name
  # ctl and the hosts file in namespaces of its own, the network the machine's.
  unshare --uts --mount --fork --kill-child \
    bash -c "mount --bind '$dir/hosts' /etc/hosts && hostname ctl && exec slurmctld -D -f '$SLURM_CONF'" \
    >"$dir/log/slurmctld.out" 2>&1 &
  cluster_pids+=($!)
  wait_until 20 bash -c "ss -Htln 'sport = :$ctld_port' | grep -q ." ||
    { echo "slurmctld did not start" >&2; return 1; }
  for ((k = 1; k <= count; k++)); do
    mkdir -p "$dir/spool/node$k"
    nsenter --net="/run/netns/${net_prefix}-node$k" unshare --uts --pid --mount --fork --kill-child --mount-proc \
      bash -c "mount --bind '$dir/hosts' /etc/hosts && hostname node$k && exec slurmd -D -N node$k -f '$SLURM_CONF'" \
      >"$dir/log/slurmd-node$k.out" 2>&1 &
    node_pids[k]=$!
  done
  wait_until 60 bash -c "[ \"\$(sinfo -h -N -o %T 2>/dev/null | sort -u)\" = idle ] &&
    [ \"\$(sinfo -h -N -o %N | sort -u | wc -l)\" = $count ]" ||
    { echo "the nodes did not become idle" >&2; sinfo -N >&2 || true; return 1; }
}

node_kill() {
  local pid=${node_pids[$1]:-}
  [ -n "$pid" ] || return 0
  # unshare --kill-child: the node's first process dies with it, and with
  # that every process of its PID namespace.
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  node_pids[$1]=""
}

cluster_stop() {
  # The last thing a test does, and it must do all of it: no early exit.
  set +e
  if [ -n "${SLURM_CONF:-}" ]; then cluster_stop_daemons; fi
  local ns k
  for k in "${!net_spaces[@]}"; do
    ip link delete "${net_prefix}h$((k + 1))" 2>/dev/null || true
    ip netns delete "${net_spaces[k]}" 2>/dev/null || true
  done
  net_spaces=()
  [ -z "$net_bridge" ] || ip link delete "$net_bridge" 2>/dev/null || true
  net_bridge=""
}

# TERM, then KILL after 5 s. unshare --fork ignores TERM while it waits:
# its child (the daemon) gets the TERM, and unshare goes with it.
stop_pid() {
  local pid=$1 child
  kill -0 "$pid" 2>/dev/null || return 0
  child=$(ps -o pid= --ppid "$pid" 2>/dev/null | head -1 | tr -d " " || true)
  if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = unshare ] && [ -n "$child" ]; then
    kill "$child" 2>/dev/null || true
  else
    kill "$pid" 2>/dev/null || true
  fi
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cluster_stop_daemons() {
  # Job steps outlive slurmd and then ignore SIGTERM: end the jobs first.
  scancel --quiet --full --user="$(id -un)" 2>/dev/null || true
  wait_until 30 bash -c '[ -z "$(squeue -h -o %i 2>/dev/null)" ]' || true
  local pid k
  for pid in "${node_pids[@]}"; do [ -z "$pid" ] || stop_pid "$pid"; done
  node_pids=()
  for ((i = ${#cluster_pids[@]} - 1; i >= 0; i--)); do stop_pid "${cluster_pids[i]}"; done
  cluster_pids=()
  unset SLURM_CONF
}

cluster_test_folder() {
  CLUSTER_WORK=$1
  rm -rf "$1"
  mkdir -p "$1"
  chmod 0755 "$1"
  # A hang ends the test (and stops the cluster) once the budget is spent.
  ( trap 'kill $sleeper 2>/dev/null; exit 0' TERM
    sleep "$2" & sleeper=$!
    wait $sleeper
    echo "FAIL: over the budget of $2 s" >&2
    kill -TERM $$ ) 2>/dev/null &
  cluster_watchdog=$!
  trap 'cluster_test_finish $?' EXIT
  trap 'exit 1' TERM
}

cluster_test_finish() {
  local code=$1
  kill "$cluster_watchdog" 2>/dev/null
  cluster_stop
  if [ "$code" -ne 0 ] && [ -d "$CLUSTER_WORK/cluster/log" ]; then
    tail -n 15 "$CLUSTER_WORK"/cluster/log/*.log "$CLUSTER_WORK"/*/raycurtain-logs/*.out 2>/dev/null >&2 || true
  fi
  [ -n "${KEEP:-}" ] || rm -rf "$CLUSTER_WORK"
  exit "$code"
}
