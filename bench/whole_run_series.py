#!/usr/bin/env python3
"""Whole runs of wavebox beside /bin/true, taken in turn in one series.

Each round starts every command once, in the same order, each in a fresh
process spawned from this one, with the level and the closing entry on its
standard input and its standard output thrown away; the wall time from the
spawn to the reaped exit is taken. Taking the commands in turn lets the noise
of a shared machine fall on all of them alike, so their ratios hold even when
the absolute times drift. Prints the median, the least and the quartiles of
each, in milliseconds.

  bench/whole_run_series.py [--runs N] [--level N] [--program build/wavebox]
                            [--form NAME ...] [--other PROGRAM ...]
                            [--bench build-dev/bench/wavebox_bench]

Each --form adds a wavebox run with WAVEBOX_STEP_PATH=NAME (plain, sse2,
avx2, avx2_divider, avx2_steady, avx512, avx512_divider, avx512_steady,
neon, neon_divider); without
one, the series holds the chosen form, plain and /bin/true. Each --other
adds a whole run of another build (an earlier commit's, say), in the same
series, so that the two can be compared. --bench adds, to each round, the
benchmark's integration as a run does it (processor time of a few
integrations); the summary then gives what a whole run costs beyond
/bin/true and that integration, and the chosen form's run against the plain
form's, all from the one series.
"""
import argparse
import json
import os
import subprocess
import statistics
import tempfile
import time


def one_run(argv, env, entry):
    read_end, write_end = os.pipe()
    os.write(write_end, entry)
    os.close(write_end)
    null = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, read_end, 0), (os.POSIX_SPAWN_DUP2, null, 1)])
    _, status = os.waitpid(pid, 0)
    taken = time.perf_counter_ns() - start
    os.close(read_end)
    os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{argv[0]} ended with status {status}")
    return taken / 1e6


def integration_ms(bench, env):
    """The benchmark's integration as in a run, in milliseconds of processor
    time (the whole runs are wall-clock times: the margin printed below
    counts what other processes take during a run against wavebox)."""
    out = subprocess.run(
        [bench, "--benchmark_filter=full_integration/as_in_a_run$",
         "--benchmark_min_time=0.03", "--benchmark_format=json"],
        check=True, capture_output=True, text=True, env=env).stdout
    result = json.loads(out)["benchmarks"][0]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[result["time_unit"]]
    return result["cpu_time"] * scale


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=40)
    parser.add_argument("--level", type=int, default=1)
    parser.add_argument("--program", default="build/wavebox")
    parser.add_argument("--form", action="append", default=[])
    parser.add_argument("--other", action="append", default=[])
    parser.add_argument("--bench")
    args = parser.parse_args()
    if args.runs < 2:
        parser.error("--runs: at least 2, for the quartiles")

    program = os.path.abspath(args.program)
    base_env = {k: v for k, v in os.environ.items() if k != "WAVEBOX_STEP_PATH"}
    entry = f"{args.level}\n0\n".encode()
    series = [("/bin/true", ["/bin/true"], base_env)]
    series.append(("wavebox (chosen)", [program], base_env))
    for other in args.other:
        series.append((f"{other} (chosen)", [os.path.abspath(other)], base_env))
    for form in args.form or ["plain"]:
        series.append((f"wavebox ({form})", [program], {**base_env, "WAVEBOX_STEP_PATH": form}))

    times = {name: [] for name, _, _ in series}
    integration = []
    bench = os.path.abspath(args.bench) if args.bench else None
    with tempfile.TemporaryDirectory(prefix="wavebox-series-") as folder:
        os.chdir(folder)  # where each run writes its Result.txt
        for name, argv, env in series:  # one untimed run each: the caches
            one_run(argv, env, entry)
        for _ in range(args.runs):
            for name, argv, env in series:
                times[name].append(one_run(argv, env, entry))
            if bench:
                integration.append(integration_ms(bench, base_env))

    print(f"{args.runs} runs of each, in turn, level {args.level}; milliseconds")
    width = max(26, max(len(name) for name, _, _ in series) + 2)
    print(f"{'run':<{width}}{'median':>9}{'least':>9}{'q1':>9}{'q3':>9}")
    for name, _, _ in series:
        t = sorted(times[name])
        q1, _, q3 = statistics.quantiles(t, n=4)
        print(f"{name:<{width}}{statistics.median(t):>9.2f}{t[0]:>9.2f}{q1:>9.2f}{q3:>9.2f}")


    median = {name: statistics.median(t) for name, t in times.items()}
    if "wavebox (plain)" in median:
        print(f"chosen / plain: {median['wavebox (chosen)'] / median['wavebox (plain)']:.3f}")
    if integration:
        taken = statistics.median(integration)
        beyond = median["wavebox (chosen)"] - median["/bin/true"] - taken
        print(f"benchmark integration as in a run: {taken:.2f} ms (median of {len(integration)})")
        print(f"a whole run beyond /bin/true and that integration: {beyond:.2f} ms")


if __name__ == "__main__":
    main()
