"""Idle memory and CPU of Quend_master, and the restart latency of a daemon."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1])
IDLE = int(os.environ.get("BENCH_IDLE_SECONDS", "60"))
TICK = os.sysconf("SC_CLK_TCK")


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


def daemons(comm):
    """argv[0] -> pid of the processes given the communication directory."""
    out = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if comm.encode() in argv:
            out[argv[0].decode()] = int(d)
    return out


def cpu_ms(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 // TICK


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def main():
    d = tempfile.mkdtemp(prefix="quend-bench.")
    os.chmod(d, 0o755)
    for sub in ("log", "spool", "execute", "comm", "munge"):
        os.mkdir(os.path.join(d, sub))
    os.chmod(os.path.join(d, "comm"), 0o1777)
    host = socket.gethostname()
    names = ["MASTER_STREAM_PORT", "MASTER_DGRAM_PORT", "MASTER_CONFIG_PORT",
             "NEGOTIATOR_STREAM_PORT", "NEGOTIATOR_COLLECTOR_PORT", "SCHEDD_STREAM_PORT",
             "SCHEDD_STATUS_PORT", "STARTD_STREAM_PORT", "STARTD_DGRAM_PORT"]
    ports = dict(zip(names, free_ports(len(names))))
    with open(os.path.join(d, "Quend.cfg"), "w") as f:
        f.write(f"QuendUserid = root\nQuendConfigFile = {d}/Quend_config\n")
    with open(os.path.join(d, "Quend_config"), "w") as f:
        for k, v in ports.items():
            f.write(f"{k} = {v}\n")
        f.write(f"LOG = {d}/log\nSPOOL = {d}/spool\nEXECUTE = {d}/execute\nCOMM = {d}/comm\n"
                f"CENTRAL_MANAGER_LIST = {host}\nQUEND_ADMIN = root\n"
                f"MUNGE_SOCKET = {d}/munge/munge.socket\nSCHEDD_RUNS_HERE = true\n"
                f"STARTD_RUNS_HERE = true\nRESTARTS_PER_HOUR = 120\n"
                f"MASTER = {BUILD}/Quend_master\nMASTER_LOG = {d}/log/MasterLog\n"
                f"NEGOTIATOR = {BUILD}/Quend_negotiator\nSCHEDD = {BUILD}/Quend_schedd\n"
                f"STARTD = {BUILD}/Quend_startd\n[machine {host}]\naddress = 127.0.0.1\n")
    with open(os.path.join(d, "munge/munge.key"), "wb") as f:
        f.write(os.urandom(1024))
    os.chmod(os.path.join(d, "munge/munge.key"), 0o400)
    env = dict(os.environ, QUEND_CONFIG=os.path.join(d, "Quend.cfg"))
    munged = subprocess.Popen(["/usr/sbin/munged", "--foreground", "--force",
                               f"--socket={d}/munge/munge.socket",
                               f"--key-file={d}/munge/munge.key",
                               f"--pid-file={d}/munge/munged.pid",
                               f"--log-file={d}/munge/munged.log",
                               f"--seed-file={d}/munge/munged.seed", "--num-threads=2"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    master = None
    comm = os.path.join(d, "comm")
    try:
        while not os.path.exists(f"{d}/munge/munge.socket"):
            time.sleep(0.05)
        master = subprocess.Popen([f"{BUILD}/Quend_master", "-f", "-q"], env=env)
        deadline = time.time() + 20
        while len(daemons(comm)) < 3:
            if time.time() > deadline:
                raise SystemExit("the daemons did not start")
            time.sleep(0.05)
        time.sleep(3)
        rss0, cpu0 = rss_kb(master.pid), cpu_ms(master.pid)
        time.sleep(IDLE)
        rss1, cpu1 = rss_kb(master.pid), cpu_ms(master.pid)
        print(f"Quend_master idle: resident {rss1} kB (after start {rss0} kB); "
              f"CPU {cpu1 - cpu0} ms over {IDLE} s")
        latencies = []
        for _ in range(10):
            old = daemons(comm)["Quend_schedd"]
            t0 = time.monotonic()
            os.kill(old, signal.SIGKILL)
            while True:
                now = daemons(comm).get("Quend_schedd")
                if now and now != old:
                    break
                time.sleep(0.001)
            latencies.append((time.monotonic() - t0) * 1000)
            time.sleep(0.5)
        latencies.sort()
        print(f"restart of a killed schedd (kill to the new program running), 10 times: "
              f"median {latencies[5]:.1f} ms, worst {latencies[-1]:.1f} ms")
    finally:
        if master:
            master.send_signal(signal.SIGTERM)
            master.wait(timeout=60)
        munged.terminate()
        munged.wait()
        subprocess.run(["rm", "-rf", d])


main()
