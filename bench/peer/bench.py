"""Quendar and a peer batch system side by side on this machine.

Both run a cluster of this one machine on loopback, each with a credential
service of its own, and get the same workloads, interleaved; each figure is
the median of the repeats. Jobs are submitted by nobody. Run as root:
bench/peer/run. Environment: BENCH_JOBS (10000), BENCH_SUBMITS (1000),
BENCH_STEPS (1000), BENCH_SLOTS (15), BENCH_REPEATS (5), BENCH_INTERVAL (1).
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
JOBS = int(os.environ.get("BENCH_JOBS", "10000"))
SUBMITS = int(os.environ.get("BENCH_SUBMITS", "1000"))
STEPS = int(os.environ.get("BENCH_STEPS", "1000"))
SLOTS = int(os.environ.get("BENCH_SLOTS", "15"))
REPEATS = int(os.environ.get("BENCH_REPEATS", "5"))
# Quendar's dispatch cycle, in seconds (1, as the figures of the issue were
# taken; the default is 10).
INTERVAL = int(os.environ.get("BENCH_INTERVAL", "1"))
HOST = socket.gethostname()
NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
# Every wait of the bench ends.
DEADLINE = 900


def free_ports(n):
    keep, ports = [], []
    while len(ports) < n:
        t = socket.socket()
        t.bind(("", 0))
        p = t.getsockname()[1]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            u.bind(("", p))
        except OSError:
            t.close()
            continue
        keep += [t, u]
        ports.append(p)
    for s in keep:
        s.close()
    return ports


def wait_for(what, test, limit=60):
    end = time.monotonic() + limit
    while not test():
        if time.monotonic() > end:
            raise SystemExit(f"bench: {what} did not happen within {limit} s")
        time.sleep(0.05)


def start_munged(d):
    os.makedirs(d)
    with open(f"{d}/munge.key", "wb") as f:
        f.write(os.urandom(1024))
    os.chmod(f"{d}/munge.key", 0o400)
    p = subprocess.Popen(["/usr/sbin/munged", "--foreground", "--force",
                          f"--socket={d}/munge.socket", f"--key-file={d}/munge.key",
                          f"--pid-file={d}/munged.pid", f"--log-file={d}/munged.log",
                          f"--seed-file={d}/munged.seed", "--num-threads=4"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("munged", lambda: os.path.exists(f"{d}/munge.socket"))
    return p


def timed(argv, env):
    """Wall seconds and peak kB of one command, its output thrown away."""
    peak = tempfile.mktemp(prefix="bench-peak.")
    t0 = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak] + argv, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE)
    wall = time.monotonic() - t0
    with open(peak) as f:
        kb = int(f.read().split()[-1])
    os.unlink(peak)
    if r.returncode != 0:
        raise SystemExit(f"bench: {' '.join(argv)} ended with {r.returncode}")
    return wall, kb


def rss_kb(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def pids_with(marker):
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if any(marker.encode() in a for a in argv):
            out[os.path.basename(argv[0].decode())] = int(d)
    return out


def submit_parallel(argvs, env, width=8):
    """Runs the submissions width at a time."""
    running = []
    for argv in argvs:
        while len(running) >= width:
            p = running.pop(0)
            if p.wait(timeout=DEADLINE) != 0:
                raise SystemExit(f"bench: a submission ended with {p.returncode}")
        running.append(subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
    for p in running:
        if p.wait(timeout=DEADLINE) != 0:
            raise SystemExit(f"bench: a submission ended with {p.returncode}")


def stop_all(processes):
    """Ends the processes started, in order; a master stops its daemons."""
    for p in processes:
        if p is None or p.poll() is not None:
            continue
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def row(*cells):
    print("| " + " | ".join(cells) + " |", flush=True)


class Quendar:
    name = "Quendar"

    def __init__(self, top):
        self.d = f"{top}/quendar"
        d = self.d
        for sub in ("log", "spool", "execute", "comm", "work"):
            os.makedirs(f"{d}/{sub}")
        os.chmod(d, 0o755)
        os.chmod(f"{d}/comm", 0o1777)
        shutil.chown(f"{d}/work", "nobody", "nogroup")
        names = ["MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "MASTER_CONFIG_PORT",
                 "NEGOTIATOR_STREAM_PORT", "NEGOTIATOR_COLLECTOR_PORT", "SCHEDD_STREAM_PORT",
                 "SCHEDD_STATUS_PORT", "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT"]
        self.ports = dict(zip(names, free_ports(len(names))))
        self.munged = start_munged(f"{d}/munge")
        self.master = None
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    def start(self):
        d = self.d
        with open(f"{d}/Quend.cfg", "w") as f:
            f.write(f"QuendUserid = root\nQuendConfigFile = {d}/Quend_config\n")
        with open(f"{d}/Quend_config", "w") as f:
            for k, v in self.ports.items():
                f.write(f"{k} = {v}\n")
            f.write(f"LOG = {d}/log\nSPOOL = {d}/spool\nEXECUTE = {d}/execute\n"
                    f"COMM = {d}/comm\nCENTRAL_MANAGER_LIST = {HOST}\nQUEND_ADMIN = root\n"
                    f"MUNGE_SOCKET = {d}/munge/munge.socket\nSCHEDD_RUNS_HERE = true\n"
                    f"STARTD_RUNS_HERE = true\nSTARTD_SLOTS = {SLOTS}\n"
                    f"NEGOTIATOR_INTERVAL = {INTERVAL}\n"
                    f"MASTER = {BUILD}/Quend_master\nMASTER_LOG = {d}/log/MasterLog\n"
                    f"BIN = {BUILD}\nNEGOTIATOR = {BUILD}/Quend_negotiator\n"
                    f"SCHEDD = {BUILD}/Quend_schedd\nSTARTD = {BUILD}/Quend_startd\n"
                    f"[machine {HOST}]\naddress = 127.0.0.1\n")
        for f in ("Quend.cfg", "Quend_config"):
            os.chmod(f"{d}/{f}", 0o644)
        self.env = dict(os.environ, QUEND_CONFIG=f"{d}/Quend.cfg",
                        NLSPATH=f"{BUILD}/nls/%L/%N")
        self.master = subprocess.Popen([f"{BUILD}/Quend_master", "-f", "-q"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the Quendar daemons", lambda: len(pids_with(f"{d}/comm")) >= 3 and
                 self.run(["qdq"], check=False) == 0)
        self.files = {}
        for kind, hold, steps in (("held", "# @quend hold = user\n", 1),
                                  ("true", "", STEPS)):
            text = "".join(f"# @quend executable = /bin/true\n# @quend output = /dev/null\n"
                           f"# @quend error = /dev/null\n{hold}# @quend queue\n"
                           for _ in range(steps))
            path = f"{d}/work/{kind}.cmd"
            with open(path, "w") as f:
                f.write(text)
            self.files[kind] = path

    def run(self, argv, check=True):
        r = subprocess.run([f"{BUILD}/{argv[0]}"] + argv[1:], env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=DEADLINE)
        if check and r.returncode != 0:
            raise SystemExit(f"bench: {' '.join(argv)} ended with {r.returncode}")
        return r.returncode

    def submit_held(self):
        return NOBODY + [f"{BUILD}/qdsubmit", "-q", self.files["held"]]

    def submit_steps(self):
        return NOBODY + [f"{BUILD}/qdsubmit", "-q", self.files["true"]]

    def list_all(self):
        return [f"{BUILD}/qdq"]

    def list_one(self):
        return [f"{BUILD}/qdq", "-l", f"{HOST}.{JOBS // 2}"]

    def queued(self):
        r = subprocess.run([f"{BUILD}/qdq"], env=self.env, capture_output=True, text=True,
                           timeout=DEADLINE)
        last = [line for line in r.stdout.splitlines() if "job step(s)" in line]
        if last:
            return int(last[-1].split()[0])
        return 0 if "no job status" in (r.stdout + r.stderr).lower() else -1

    def central_memory(self):
        p = pids_with(f"{self.d}/comm")
        names = ("Quend_schedd", "Quend_negotiator")
        return (sum(rss_kb(p[n]) for n in names if n in p),
                sum(rss_kb(p[n], "VmHWM") for n in names if n in p))

    def cancel_all(self):
        self.run(["qdcancel", "-u", "nobody"], check=False)

    def stop(self):
        stop_all([self.master, self.munged])


class Peer:
    name = "Slurm"

    def __init__(self, top):
        self.d = f"{top}/peer"
        d = self.d
        for sub in ("state", "spool", "log"):
            os.makedirs(f"{d}/{sub}")
        os.chmod(d, 0o755)
        self.munged = start_munged(f"{d}/munge")
        self.ctld = self.slurmd = None
        try:
            self.start()
        except BaseException:
            self.stop()
            raise

    def start(self):
        d = self.d
        ctld, slurmd = free_ports(2)
        with open(f"{d}/slurm.conf", "w") as f:
            f.write(f"""ClusterName=bench
SlurmctldHost={HOST}(127.0.0.1)
SlurmctldPort={ctld}
SlurmdPort={slurmd}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket={d}/munge/munge.socket
CredType=cred/munge
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/log/slurmctld.log
SlurmdLogFile={d}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
MaxJobCount=1000000
MaxArraySize=100001
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
NodeName={HOST} NodeAddr=127.0.0.1 CPUs={SLOTS} State=UNKNOWN
PartitionName=bench Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        os.chmod(f"{d}/slurm.conf", 0o644)
        self.env = dict(os.environ, SLURM_CONF=f"{d}/slurm.conf")
        self.ctld = subprocess.Popen(["/usr/sbin/slurmctld", "-D", "-i", "-f",
                                      f"{d}/slurm.conf"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.slurmd = subprocess.Popen(["/usr/sbin/slurmd", "-D", "-f", f"{d}/slurm.conf",
                                        "-N", HOST], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the peer's node", lambda: "idle" in subprocess.run(
            ["sinfo", "-h", "-o", "%t"], env=self.env, capture_output=True,
            text=True).stdout)

    def submit_held(self):
        return NOBODY + ["sbatch", "-Q", "-H", "-o", "/dev/null", "-D", "/tmp",
                         "--wrap=/bin/true"]

    def submit_steps(self):
        return NOBODY + ["sbatch", "-Q", f"--array=1-{STEPS}", "-o", "/dev/null", "-D",
                         "/tmp", "--wrap=/bin/true"]

    def list_all(self):
        return ["squeue"]

    def list_one(self):
        return ["scontrol", "show", "job", str(self.first_id + JOBS // 2)]

    def queued(self):
        r = subprocess.run(["squeue", "-h", "-r", "-o", "%i"], env=self.env,
                           capture_output=True, text=True, timeout=DEADLINE)
        return len(r.stdout.split()) if r.returncode == 0 else -1

    def central_memory(self):
        return rss_kb(self.ctld.pid), rss_kb(self.ctld.pid, "VmHWM")

    def cancel_all(self):
        subprocess.run(["scancel", "-u", "nobody"], env=self.env, timeout=DEADLINE)

    def stop(self):
        stop_all([self.slurmd, self.ctld, self.munged])


def drain(system, limit=DEADLINE):
    end = time.monotonic() + limit
    while system.queued() != 0:
        if time.monotonic() > end:
            raise SystemExit(f"bench: {system.name}'s queue did not empty")
        time.sleep(0.2)


def main():
    top = tempfile.mkdtemp(prefix="peer-bench.")
    os.chmod(top, 0o755)
    systems = []
    row("measure", "Quendar", "Slurm")
    row("---", "---", "---")
    try:
        systems.append(Quendar(top))
        systems.append(Peer(top))
        q, p = systems
        p.first_id = 0
        # 1,000 sequential submissions, one command each (held, so that none runs).
        times = {s.name: 0.0 for s in systems}
        for _ in range(SUBMITS):
            for s in systems:
                t0 = time.monotonic()
                subprocess.run(s.submit_held(), env=s.env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, check=True, timeout=DEADLINE)
                times[s.name] += time.monotonic() - t0
        row(f"{SUBMITS:,} submissions, one command each, sequential",
            f"{times['Quendar']:.1f} s", f"{times['Slurm']:.1f} s")
        r = subprocess.run(["squeue", "-h", "-o", "%i", "--sort=i"], env=p.env,
                           capture_output=True, text=True)
        p.first_id = int(r.stdout.split()[0]) - 1
        for s in systems:
            submit_parallel([s.submit_held()] * (JOBS - SUBMITS), s.env)
        for s in systems:
            wait_for(f"{s.name}'s {JOBS} jobs", lambda s=s: s.queued() >= JOBS, 120)
        time.sleep(5)
        mem = {s.name: s.central_memory() for s in systems}
        for s in systems:
            shown = subprocess.run(s.list_one(), env=s.env, capture_output=True, text=True,
                                   timeout=DEADLINE).stdout
            if str(JOBS // 2) not in shown or len(shown) < 300:
                raise SystemExit(f"bench: {s.name} does not show the job asked for")
        for what, argv in (("list", "list_all"), ("one", "list_one")):
            got = {s.name: [] for s in systems}
            for _ in range(REPEATS):
                for s in systems:
                    got[s.name].append(timed(getattr(s, argv)(), s.env))
            med = {n: (statistics.median(w for w, _ in v), statistics.median(k for _, k in v))
                   for n, v in got.items()}
            if what == "list":
                label = f"list {JOBS:,} queued jobs (`qdq` / `squeue`)"
            else:
                label = (f"long listing of one job among {JOBS:,} "
                         "(`qdq -l id` / `scontrol show job`)")
            row(label, f"{med['Quendar'][0]:.3f} s, {med['Quendar'][1] / 1024:.1f} MB peak",
                f"{med['Slurm'][0]:.3f} s, {med['Slurm'][1] / 1024:.1f} MB peak")
        row(f"central daemons holding {JOBS:,} held jobs",
            f"{mem['Quendar'][0] / 1024:.0f} MB (peak {mem['Quendar'][1] / 1024:.0f} MB)",
            f"{mem['Slurm'][0] / 1024:.0f} MB (peak {mem['Slurm'][1] / 1024:.0f} MB)")
        for s in systems:
            s.cancel_all()
        for s in systems:
            drain(s)
        # The steps: each system alone, so that they do not share the CPUs.
        ran = {}
        for s in systems:
            t0 = time.monotonic()
            subprocess.run(s.submit_steps(), env=s.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True, timeout=DEADLINE)
            try:
                drain(s)
                took = time.monotonic() - t0
                ran[s.name] = f"{took:.1f} s ({STEPS / took:.0f} steps/s)"
            except SystemExit:
                ran[s.name] = f"{s.queued()} of {STEPS} not ended after {DEADLINE} s"
            print(f"{s.name}: {ran[s.name]}", file=sys.stderr, flush=True)
        row(f"{STEPS:,} `/bin/true` steps, {SLOTS} slots, until all ended", ran["Quendar"],
            ran["Slurm"])
    finally:
        for s in systems:
            try:
                s.cancel_all()
            except Exception:
                pass
            s.stop()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
