# A one-node Slurm cluster on this machine, everything in one folder: the
# munge key and socket, slurm.conf, state, spool and logs. Listens on
# loopback only, on ports of its own. Needs root (slurmd runs jobs as the
# submitting user), slurm-wlm and munge.
#   cluster_start DIR   exports SLURM_CONF; returns once the node is idle
#   cluster_stop        cancels every job, waits, stops the daemons by PID

cluster_pids=()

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

cluster_start() {
  local dir=$1
  CLUSTER_DIR=$dir
  mkdir -p "$dir"/{munge,state,spool,log}
  chmod 0755 "$dir" "$dir/munge"
  head -c 1024 /dev/urandom >"$dir/munge/key"
  chmod 0400 "$dir/munge/key"
  munged --key-file="$dir/munge/key" --socket="$dir/munge/socket" --pid-file="$dir/munge/pid" \
    --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed"
  wait_until 10 test -s "$dir/munge/pid" || { echo "munged did not start" >&2; return 1; }
  cluster_pids+=("$(cat "$dir/munge/pid")")

  local ctld_port slurmd_port
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  cat >"$dir/slurm.conf" <<CONF
ClusterName=rctest
SlurmctldHost=localhost
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket,cred_expire=5
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SchedulerParameters=sched_interval=1,bf_interval=1
DependencyParameters=kill_invalid_depend
ReturnToService=2
MailProg=/bin/true
KillWait=2
NodeName=localhost NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=batch Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF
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

cluster_stop() {
  [ -n "${SLURM_CONF:-}" ] || return 0
  # Job steps outlive slurmd and then ignore SIGTERM: end the jobs first.
  scancel --quiet --full --user="$(id -un)" 2>/dev/null || true
  wait_until 30 bash -c '[ -z "$(squeue -h -o %i 2>/dev/null)" ]' || true
  local pid
  for ((i = ${#cluster_pids[@]} - 1; i >= 0; i--)); do
    pid=${cluster_pids[i]}
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  cluster_pids=()
  unset SLURM_CONF
}
