#!/usr/bin/env python3
"""performance.py LOGDIR - docs/performance.md out of one run of bench/run.sh.

bench/run.sh keeps each benchmark's output in LOGDIR (NN-name.txt, in the
order they ran) with the run's facts beside it (run.env: start and end, load
averages, status) and calls this to write the page on standard output. The
page holds the machine, the date and the figures as the benchmarks printed
them; nothing in it is typed by hand, so a new run replaces it whole.
"""
import os
import platform
import re
import subprocess
import sys

# What each benchmark measures, in one line; a new one is shown without.
ABOUT = {
    "beacon_cpu_bench": "trabinex's CPU in an 80x25 pseudo-terminal, idle and keying, and its start to the list "
                        "screen. Each case is run several times, taking turns; median, lowest and highest run.",
    "beacon_schedule_cpu_bench": "the unattended beacon's CPU between its transmissions.",
    "beacon_timing_bench": "the beacon's timing as heard: a render read back, element, gap and word times and "
                           "pitch against their nominal values.",
    "beacon_drift_bench": "the keyed beacon against the wall clock over a long stretch.",
    "beacon_card_bench": "the beacon as a sound server plays it, in real time.",
    "beacon_key_edge_bench": "how late the key line follows the tone's key writes on the wall clock.",
    "converter_bench": "plindo's conversion in memory, per text class and path.",
    "kbhit_idle_bench": "the console's key wait while nothing happens.",
    "platform_bench": "the simulated YM3812: the cost of emulated sound, sample by sample and where only what "
                      "sounds is computed.",
    "plindo.sh": "plindo on files of each text class against cp of the same file: medians of whole runs.",
    "render.sh": "trabinex --render in every file format, and against ebook2cw on the same text at the same "
                 "speed, pitch, format and rate.",
    "sound_loaded.sh": "the tone through a sound server with every core busy: gaps, pitch, length.",
}


def run(argv):
    try:
        return subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def machine():
    lscpu = run(["lscpu"])

    def field(name):
        m = re.search(rf"^{name}:\s*(.+)$", lscpu, re.M)
        return m.group(1).strip() if m else "?"

    os_name = "?"
    try:
        with open("/etc/os-release") as f:
            m = re.search(r'^PRETTY_NAME="?([^"\n]+)', f.read(), re.M)
            os_name = m.group(1) if m else os_name
    except OSError:
        pass
    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            m = re.search(r"MemTotal:\s+(\d+) kB", f.read())
            mem = f"{int(m.group(1)) / 1048576:.0f} GiB" if m else mem
    except OSError:
        pass
    hypervisor = field("Hypervisor vendor")
    container = run(["systemd-detect-virt", "--container"])
    virt = ", ".join(x for x in (f"{hypervisor} virtual machine" if hypervisor != "?" else "",
                                 f"{container} container" if container and container != "none" else "") if x)
    compiler = run(["c++", "--version"]).splitlines()
    return [
        ("CPU", f"{field('Model name')}, {os.cpu_count()} logical CPUs"),
        ("memory", mem),
        ("virtualisation", virt or "none"),
        ("system", f"{os_name}, Linux {platform.release()}"),
        ("compiler", compiler[0] if compiler else "?"),
    ]


def read_env(path):
    env = {}
    with open(path) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            env[k] = v
    return env


def summary_lines(name, text):
    """The lines of a benchmark's output that carry its headline figures."""
    lines = text.splitlines()
    if name == "beacon_cpu_bench":
        return [l for l in lines if l.strip()]
    if name == "render.sh":
        return [l for l in lines if l.startswith(("goal ", "same text", "CPU per hour"))]
    return [l for l in lines if re.search(r"\bgoal\b", l, re.I)]


def main():
    logdir = sys.argv[1]
    env = read_env(os.path.join(logdir, "run.env"))
    logs = sorted(f for f in os.listdir(logdir) if f.endswith(".txt"))
    root = os.getcwd() + "/"  # paths in the output, shown relative to the source
    outputs = []  # each benchmark's name and output, read once
    for log in logs:
        with open(os.path.join(logdir, log), errors="replace") as f:
            outputs.append((log.split("-", 1)[1][:-4], f.read().replace(root, "")))
    out = []
    w = out.append
    w("# Performance")
    w("")
    w("Written by `make bench` (`bench/run.sh`, through `bench/performance.py`) from one run of every")
    w("benchmark; a new run replaces this page whole. Nothing here is typed by hand: the figures are the")
    w("benchmarks' own output. What each benchmark does and how it measures is said at the top of its")
    w("source (`*/bench/*.cpp`, `bench/*.sh`).")
    w("")
    w("## The run")
    w("")
    w(f"- date: {env.get('start', '?')} to {env.get('end', '?')} (UTC)")
    w(f"- source: commit {env.get('commit', '?')}, build `{env.get('build', '?')}`")
    for k, v in machine():
        w(f"- {k}: {v}")
    w(f"- load average (1, 5, 15 min): {env.get('load_start', '?')} at the start, "
      f"{env.get('load_end', '?')} at the end")
    status = env.get("status", "?")
    missed = []
    for name, text in outputs:
        n = sum(1 for l in text.splitlines() if re.search(r"\bMISSED\b", l))
        if n:
            missed.append(f"`{name}` ({n})")
    if status == "0":
        w("- outcome: every benchmark ran and met its goals")
    else:
        w("- outcome: not every benchmark ran to the end or met its goals" +
          (f"; goals missed in {', '.join(missed)}" if missed else ""))
    w("")
    w("**A shared, noisy machine.** This machine is a virtual one that other developers' builds and tests")
    w("use at the same time; the load average above says how busy it was. Times and CPU shares move from")
    w("run to run with that load, often by tens of per cent for the small CPU shares; where a benchmark")
    w("repeats a measurement it prints its median with the spread (lowest and highest run), and that")
    w("spread is the honest size of the figure. Compare figures of one run with each other, not with")
    w("another machine's.")
    w("")
    w("## Headline figures")
    w("")
    for name, text in outputs:
        lines = summary_lines(name, text)
        if lines:
            w(f"`{name}`:")
            w("")
            w("```")
            out.extend(lines)
            w("```")
            w("")
    w("## Every benchmark's output")
    for name, text in outputs:
        text = text.rstrip("\n")
        w("")
        w(f"### {name}")
        w("")
        if name in ABOUT:
            w("What it measures: " + ABOUT[name])
            w("")
        w("```")
        out.extend(text.splitlines() if text else ["(no output)"])
        w("```")
    print("\n".join(out))


if __name__ == "__main__":
    main()
