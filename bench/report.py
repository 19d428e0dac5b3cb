#!/usr/bin/env python3
"""Runs the benchmarks and prints one table of medians and ratios, in the README's format.

Sections (--only, repeatable; all by default):
  send    quorvane-send --file against a raw-socket client, both separate processes
  window  the window's Send file against quorvane-send; appends; Send text; the event loop's
          longest pause during a send; the append of a 16 MiB error entry (one line and many
          lines; beside the same rows of an earlier build's quorvane_window_bench when
          QUORVANE_BENCH_BASELINE_WINDOW names it)
  core    the round trip (CallTrigger against a raw socket) and the response reader
  cancel  how long a cancel takes to end a send in each phase (vs a thread's wake-up)
  batch   quorvane-send with many texts in one run: against curl, against one run per text,
          one process per text against curl's, --parallel 4 against --parallel 1, and a soak of
          10,000 sends
"""

import argparse
import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024
FILE_SIZE = 64 * MIB
FILE_KINDS = (("ascii", "ASCII"), ("mixed", "mixed UTF-8"))

# The lines the files repeat: the mixed one holds Latin, Cyrillic, CJK and an emoji beside
# markup characters that the request must escape.
ASCII_LINE = "The quick brown fox jumps over the lazy dog; 0123456789 (x+y)*z\r\n"
MIXED_LINE = ("Gr\u00fc\u00dfe aus K\u00f6ln, \u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438"
              "\u0440, \u4f60\u597d\u4e16\u754c \U0001f600 a<b & c>d \u20ac 42\r\n")

# A proxy set in the environment would put a third process between client and responder.
CHILD_ENV = {k: v for k, v in os.environ.items()
             if k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}


def file_name(kind):
    return f"{kind}-64MiB.txt"


def write_files(folder):
    """The two files of the send rows, FILE_SIZE bytes each, no byte-order mark."""
    for kind, _ in FILE_KINDS:
        line = (ASCII_LINE if kind == "ascii" else MIXED_LINE).encode("utf-8")
        data = line * (FILE_SIZE // len(line) + 1)
        # Cut at a character boundary and filled up with ASCII to the exact size.
        data = data[:FILE_SIZE].decode("utf-8", errors="ignore").encode("utf-8")
        data += b"." * (FILE_SIZE - len(data))
        with open(os.path.join(folder, file_name(kind)), "wb") as f:
            f.write(data)


@contextlib.contextmanager
def responder(program, capture=None):
    """The loopback responder as a process of its own; yields its port."""
    command = [program] + (["--capture", capture] if capture else [])
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        yield int(process.stdout.readline())
    finally:
        process.kill()
        process.wait()


def address(port):
    return f"http://127.0.0.1:{port}/soap/IWebSrviTrg"


def run_process(argv):
    """Starts a program with its output discarded; returns its wall time and peak RSS (bytes)."""
    start = time.perf_counter()
    # fork, not posix_spawn: the peak that wait4 reports counts the image the child had before
    # exec, which a vfork-like spawn shares with this process (and its peak); a forked child's
    # starts at this process's current size, far below what the programs measured here take.
    pid = os.fork()
    if pid == 0:
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1)
            os.execve(argv[0], argv, CHILD_ENV)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {status}")
    return elapsed, usage.ru_maxrss * 1024


def run_benchmarks(program, repetitions, extra_env=None, bench_filter=None):
    """Runs one Google Benchmark program; returns {name: median entry}."""
    with tempfile.NamedTemporaryFile(suffix=".json", delete=False) as out:
        out_path = out.name
    command = [
        program,
        f"--benchmark_repetitions={repetitions}",
        "--benchmark_report_aggregates_only=true",
        "--benchmark_enable_random_interleaving=true",
        f"--benchmark_out={out_path}",
        "--benchmark_out_format=json",
    ]
    if bench_filter:
        command.append(f"--benchmark_filter={bench_filter}")
    env = dict(CHILD_ENV, **(extra_env or {}))
    print(f"running {os.path.basename(program)} {bench_filter or ''} ...", file=sys.stderr,
          flush=True)
    log_path = program + ".log"
    with open(log_path, "w", encoding="utf-8") as log:
        result = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=log)
    if result.returncode != 0:
        raise SystemExit(f"{program} failed ({result.returncode}); see {log_path}")
    with open(out_path, encoding="utf-8") as f:
        data = json.load(f)
    os.unlink(out_path)
    medians = {}
    for entry in data["benchmarks"]:
        if entry.get("error_occurred"):
            raise SystemExit(f"{entry['name']}: {entry.get('error_message')}")
        # One repetition has no aggregates: its single run stands for the median.
        if entry.get("aggregate_name") == "median" or (
                repetitions == 1 and entry.get("run_type") == "iteration"):
            name = entry["run_name"].split("/real_time")[0].split("/iterations:")[0]
            medians[name] = entry
    return medians


def seconds(entry):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[entry["time_unit"]]
    return entry["real_time"] * scale


def ms(value):
    return f"{value * 1000:,.0f} ms"


def mib(value):
    return f"{value / MIB:,.0f} MiB"


def verdict(value, target, at_least=True):
    if target is None:
        return ("", "")
    ok = value >= target if at_least else value <= target
    return (f"{'>=' if at_least else '<='} {target:g}", "PASS" if ok else "MISS")


def row(label, unit, base, ratio, target=None, at_least=True):
    return (label, unit, base, f"{ratio:.2f}", verdict(ratio, target, at_least))


def limit_row(label, value_ms, base, ratio, limit_ms):
    """A row judged on its own value against a limit in milliseconds; the ratio is context."""
    return (label, f"{value_ms:,.1f} ms", base, ratio,
            (f"<= {limit_ms:g} ms", "PASS" if value_ms <= limit_ms else "MISS"))


def note(label, unit, base="", ratio=""):
    return (label, unit, base, ratio, ("", ""))


class Sections:
    """The main table's rows and the diagnostics' rows (no targets), by section."""

    def __init__(self):
        self.rows = []
        self.diagnostics = []

    @contextlib.contextmanager
    def section(self, title):
        # The machine is shared: the load around each section says how far to trust it.
        before = os.getloadavg()[0]
        heading = [title]
        self.rows.append(heading)
        yield
        heading[0] = f"{title} (load {before:.2f} -> {os.getloadavg()[0]:.2f})"


def send_section(out, build_dir, files, reps):
    """quorvane-send --file against the raw-socket client sending the same bytes."""
    send = os.path.join(build_dir, "quorvane-send")
    bench_dir = os.path.join(build_dir, "bench")
    raw = os.path.join(bench_dir, "quorvane_bench_raw_client")
    with out.section("1. quorvane-send --file vs a raw-socket client, separate processes"):
        for kind, label in FILE_KINDS:
            path = os.path.join(files, file_name(kind))
            capture = os.path.join(files, kind + ".request")
            with responder(os.path.join(bench_dir, "quorvane_bench_responder"), capture) as port:
                send_command = [send, "--address", address(port), "--file", path]
                run_process(send_command)  # its request is captured, the first one only
                raw_command = [raw, str(port), capture]
                measures = {"send": [], "raw": []}
                for i in range(reps):
                    # Alternated, so that neither always runs on the caches the other left.
                    order = (("send", send_command), ("raw", raw_command))
                    for name, command in order if i % 2 == 0 else reversed(order):
                        measures[name].append(run_process(command))
            t_send = statistics.median(t for t, _ in measures["send"])
            t_raw = statistics.median(t for t, _ in measures["raw"])
            peak_send = statistics.median(p for _, p in measures["send"])
            peak_raw = statistics.median(p for _, p in measures["raw"])
            out.rows.append(row(f"64 MiB {label} file: wall time", ms(t_send), ms(t_raw),
                                t_send / t_raw, 1.5, at_least=False))
            out.rows.append(row(f"64 MiB {label} file: peak RSS / file size", mib(peak_send),
                                "64 MiB file", peak_send / FILE_SIZE, 3.5, at_least=False))
            out.diagnostics.append(note(f"raw-socket client, 64 MiB {label} file: peak RSS",
                                        mib(peak_raw), "64 MiB file",
                                        f"{peak_raw / FILE_SIZE:.2f}"))


def window_section(out, build_dir, files, reps):
    send = os.path.join(build_dir, "quorvane-send")
    bench_dir = os.path.join(build_dir, "bench")
    window_bench = os.path.join(bench_dir, "quorvane_window_bench")
    with out.section("2. The window, offscreen"), \
            responder(os.path.join(bench_dir, "quorvane_bench_responder")) as port:
        env = {"QT_QPA_PLATFORM": "offscreen", "QUORVANE_BENCH_ADDRESS": address(port),
               "QUORVANE_BENCH_FILE_DIR": files}
        # One window a repetition, each beside a quorvane-send of the same files.
        window_times = {kind: [] for kind, _ in FILE_KINDS}
        send_times = {kind: [] for kind, _ in FILE_KINDS}
        window_peaks = {kind: [] for kind, _ in FILE_KINDS}
        for _ in range(reps):
            runs = run_benchmarks(window_bench, 1, env, "^window send file")
            for kind, _ in FILE_KINDS:
                entry = runs[f"window send file {file_name(kind)}"]
                window_times[kind].append(seconds(entry))
                window_peaks[kind].append(entry["peak_above_mib"] * MIB)
                path = os.path.join(files, file_name(kind))
                send_times[kind].append(
                    run_process([send, "--address", address(port), "--file", path])[0])
        for kind, label in FILE_KINDS:
            t_window = statistics.median(window_times[kind])
            t_send = statistics.median(send_times[kind])
            out.rows.append(row(f"Send file, 64 MiB {label}: click to log entry vs quorvane-send",
                                ms(t_window), ms(t_send), t_window / t_send, 1.5,
                                at_least=False))
            peak = statistics.median(window_peaks[kind])
            out.diagnostics.append(note(f"Send file, 64 MiB {label}: peak RSS above the window's",
                                        mib(peak), "64 MiB file", f"{peak / FILE_SIZE:.2f}"))
        window = run_benchmarks(window_bench, reps, env, "^window (append|send text)")
        t1 = seconds(window["window append 1000/1000"])
        t10 = seconds(window["window append 10000/10000"])
        out.rows.append(row("10,000 vs 1,000 result entries appended", f"{t10:.2f} s",
                            f"{t1:.2f} s", t10 / t1, 12, at_least=False))
        text = window["window send text 16MiB"]
        out.rows.append(note("Send text, 16 MiB input pane: click to log entry",
                             ms(seconds(text))))
        out.diagnostics.append(note("Send text, 16 MiB input pane: peak RSS above the window's",
                                    f"{text['peak_above_mib']:,.0f} MiB", "16 MiB text",
                                    f"{text['peak_per_input_byte']:.2f}"))
        responsiveness_rows(out, window_bench, env, reps)


def responsiveness_rows(out, window_bench, env, reps):
    """How long the window's event loop goes without a turn while a send runs, against the same
    10 ms timer with the window idle as long; how long a 16 MiB error entry takes to show."""
    runs = run_benchmarks(window_bench, reps, env, "^window (ticks|append error 16MiB)")
    for name, label in (("window ticks send file mixed-64MiB.txt",
                         "Send file, 64 MiB mixed UTF-8"),
                        ("window ticks slow responder", "a send waiting 5 s for its answer")):
        run = runs[name]
        longest, idle = run["longest_gap_ms"], run["idle_longest_gap_ms"]
        out.rows.append(limit_row(f"Window during {label}: longest gap between 10 ms ticks",
                                  longest, f"{idle:,.1f} ms idle", f"{longest / idle:.2f}", 50))
        out.diagnostics.append(note(f"Window during {label}: median gap, ticks",
                                    f"{run['median_gap_ms']:,.1f} ms, {run['ticks']:,.0f}",
                                    f"{run['idle_median_gap_ms']:,.1f} ms, "
                                    f"{run['idle_ticks']:,.0f} idle"))
    # The code before the log kept its entries apart from the pane, when a build of its
    # quorvane_window_bench is named: measured once, its one-line entry taking many seconds.
    baseline_program = os.environ.get("QUORVANE_BENCH_BASELINE_WINDOW")
    baseline = (run_benchmarks(baseline_program, 1, env, "^window append error 16MiB")
                if baseline_program else {})
    for kind, label in (("lines", "78-character lines"), ("one line", "one line")):
        name = f"window append error 16MiB {kind}"
        entry, before = runs[name], baseline.get(name)
        whole_ms = seconds(entry) * 1000
        before_ms = seconds(before) * 1000 if before else None
        out.rows.append(limit_row(
            f"Error entry of 16 MiB ({label}): answer to the whole entry painted", whole_ms,
            f"{before_ms:,.0f} ms before" if before else "",
            f"{whole_ms / before_ms:.3f}" if before else "", 250))
        out.rows.append(limit_row(
            f"Error entry of 16 MiB ({label}): longest gap between 10 ms ticks",
            entry["longest_gap_ms"],
            f"{before['longest_gap_ms']:,.0f} ms before" if before else "",
            f"{entry['longest_gap_ms'] / before['longest_gap_ms']:.3f}" if before else "", 50))
        out.rows.append(limit_row(
            f"Error entry of 16 MiB ({label}): longest wait from a resize to its repaint",
            entry["longest_resize_paint_ms"], "", "", 500))
        out.diagnostics.append(note(
            f"Error entry of 16 MiB ({label}): first part painted, all painted",
            f"{entry['first_paint_ms']:,.0f} ms, {whole_ms:,.0f} ms"))
        out.diagnostics.append(note(f"Error entry of 16 MiB ({label}): window thread's CPU",
                                    f"{entry['window_cpu_ms']:,.0f} ms",
                                    f"{before['window_cpu_ms']:,.0f} ms before" if before
                                    else ""))


def core_section(out, build_dir, reps):
    core_bench = os.path.join(build_dir, "bench", "quorvane_core_bench")
    with out.section("3. Round trip, in process (vs raw socket)"):
        core = run_benchmarks(core_bench, reps, bench_filter="^roundtrip")
        unit, base = core["roundtrip/unit"], core["roundtrip/base"]
        calls, raw_calls = unit["items_per_second"], base["items_per_second"]
        out.rows.append(row("CallTrigger, fresh proxy and connection", f"{calls:,.0f} calls/s",
                            f"{raw_calls:,.0f} calls/s", calls / raw_calls, 0.85))
        cpu_raw = base["cpu_time"]
        out.diagnostics.append(note("round trip: client thread's CPU a call",
                                    f"{unit['cpu_time']:,.1f} us", f"{cpu_raw:,.1f} us",
                                    f"{cpu_raw / unit['cpu_time']:.2f}"))
        for name, label in (("roundtrip curl kept/diag", "libcurl alone, one handle kept"),
                            ("roundtrip curl/diag", "libcurl alone, fresh handle a call")):
            curl = core[name]
            out.diagnostics.append(note(f"{label}: CPU a call", f"{curl['cpu_time']:,.1f} us",
                                        f"{cpu_raw:,.1f} us",
                                        f"{cpu_raw / curl['cpu_time']:.2f}"))
            out.diagnostics.append(note(f"{label}", f"{curl['items_per_second']:,.0f} calls/s",
                                        f"{raw_calls:,.0f} calls/s",
                                        f"{curl['items_per_second'] / raw_calls:.2f}"))
    with out.section("4. Response reader (vs bare libxml2 parse)"):
        core = run_benchmarks(core_bench, reps, bench_filter="^reader")
        for size, label in (("1KiB", "1 KiB response"), ("16MiB", "16 MiB AErrorText")):
            unit = core[f"reader {size}/unit"]["bytes_per_second"] / 1e6
            base = core[f"reader {size}/base"]["bytes_per_second"] / 1e6
            out.rows.append(row(f"ReadSoapResponse, {label}", f"{unit:,.0f} MB/s",
                                f"{base:,.0f} MB/s", unit / base, 0.5))


CANCEL_PHASES = (("connecting", "connecting, never accepted"),
                 ("sending", "sending 64 MiB, reader stopped"),
                 ("waiting", "waiting for the answer"),
                 ("receiving", "receiving a trickle"))
# The targets are absolute: a person pressing Cancel must see the send stop at once.
CANCEL_TARGETS = (("median", 50), ("worst", 200))


def cancel_section(out, build_dir):
    """Cancel() to Execute's EAbort in each phase; each figure over the program's 50 cancels."""
    cancel_bench = os.path.join(build_dir, "bench", "quorvane_cancel_bench")
    with out.section("5. Cancel: Cancel() to Execute's EAbort (vs a condition variable wake-up)"):
        runs = run_benchmarks(cancel_bench, 1)
        wake = runs["cancel baseline/condition wake"]
        for name, label in CANCEL_PHASES:
            entry = runs[f"cancel {name}"]
            for stat, target in CANCEL_TARGETS:
                value, base = entry[f"{stat}_ms"], wake[f"{stat}_ms"]
                bound, result = verdict(value, target, at_least=False)
                out.rows.append((f"Cancel while {label}: {stat} of 50 cancels", f"{value:,.2f} ms",
                                 f"{base:,.3f} ms", f"{value / base:,.1f}",
                                 (f"{bound} ms", result)))


BATCH_TEXT = "start job 7"
BATCH_TEXTS = 1000
PARALLEL_TEXTS = 200
# Processes of each kind in a repetition of the per-process row.
PROCESS_TEXTS = 200
SOAK_TEXTS = 10000
# A text with this mark is answered a second late: the soak reads the sender's memory and
# descriptors while it waits for that answer.
HOLD_MARK = "hold-me"


@contextlib.contextmanager
def kept_service(program, *options):
    """The service that keeps its connections, as a process of its own; yields its port."""
    process = subprocess.Popen([program, *options], stdout=subprocess.PIPE, text=True)
    try:
        yield int(process.stdout.readline())
    finally:
        process.kill()
        process.wait()


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


def curl_config(path, url, request_path, count):
    """A curl config file of `count` POSTs of the request's body with its headers."""
    with open(request_path, "rb") as f:
        head, body = f.read().split(b"\r\n\r\n", 1)
    body_path = request_path + ".body"
    with open(body_path, "wb") as f:
        f.write(body)
    fields = dict(line.split(": ", 1) for line in head.decode().split("\r\n")[1:])

    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    transfer = "\n".join([
        f"url = {quoted(url)}",
        f"data-binary = {quoted('@' + body_path)}",
        f"header = {quoted('Content-Type: ' + fields['Content-Type'])}",
        f"header = {quoted('SOAPAction: ' + fields['SOAPAction'])}",
        'header = "Accept:"',
        f"user-agent = {quoted(fields['User-Agent'])}",
        'output = "/dev/null"',
        "silent", "show-error", "fail",
    ])
    with open(path, "w", encoding="utf-8") as f:
        f.write("\nnext\n".join([transfer] * count) + "\n")


def rate_row(label, count, medians, ours, theirs, target):
    """A row of rates, `count` texts in each measured time; the ratio is ours over theirs."""
    return row(f"{label}: rate", f"{count / medians[ours]:,.0f}/s",
               f"{count / medians[theirs]:,.0f}/s", medians[theirs] / medians[ours], target)


def alternated(commands, reps):
    """Each command run `reps` times, in turn first; returns {name: median wall time}."""
    times = {name: [] for name, _ in commands}
    for i in range(reps):
        for name, run in commands if i % 2 == 0 else list(reversed(commands)):
            times[name].append(run())
    return {name: statistics.median(values) for name, values in times.items()}


def process_status(pid):
    """Resident memory (bytes) and open descriptors of a running process."""
    with open(f"/proc/{pid}/status", encoding="utf-8") as f:
        rss = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmRSS:"))
    return rss, len(os.listdir(f"/proc/{pid}/fd"))


def soak(send, url, folder):
    """10,000 sends with --keep-going against a service that resets every seventh connection;
    the sender's memory and descriptors after its first text, after 1,000 and after 10,000."""
    texts = os.path.join(folder, "soak.txt")
    # Two held texts in a row: should the first meet a reset, the second is held.
    held = [f"{HOLD_MARK} {i}" for i in range(2)]
    write_lines(texts, [BATCH_TEXT] * 1000 + held + [BATCH_TEXT] * (SOAK_TEXTS - 1000) + held)
    command = [send, "--address", url, "--json", "--keep-going", "--lines", "--file", texts]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, env=CHILD_ENV)
    samples = {}
    reports = []
    for line in process.stdout:
        reports.append(json.loads(line))
        done = len(reports)
        if done in (1, 1000, SOAK_TEXTS + len(held)):
            samples[done] = process_status(process.pid)
    process.wait()
    failures = sum(1 for r in reports if r["error"] is not None)
    return len(reports), failures, samples


def batch_section(out, build_dir, reps):
    """quorvane-send with many texts in one run, against a service that keeps connections."""
    send = os.path.join(build_dir, "quorvane-send")
    bench_dir = os.path.join(build_dir, "bench")
    service = os.path.join(bench_dir, "quorvane_bench_kept_service")
    curl = shutil.which("curl")
    if curl is None:
        raise SystemExit("the batch section needs curl")
    folder = tempfile.mkdtemp(prefix="quorvane-batch-")
    try:
        texts = os.path.join(folder, "texts.txt")
        write_lines(texts, [BATCH_TEXT] * BATCH_TEXTS)
        request = os.path.join(folder, "request")
        with responder(os.path.join(bench_dir, "quorvane_bench_responder"), request) as port:
            run_process([send, "--address", address(port), "--text", BATCH_TEXT])
        with out.section("6. quorvane-send, many texts in one run (kept connections)"):
            with kept_service(service) as port:
                url = address(port)
                config = os.path.join(folder, "curl.config")
                curl_config(config, url, request, BATCH_TEXTS)
                batch = [send, "--address", url, "--lines", "--file", texts]
                one = [send, "--address", url, "--text", BATCH_TEXT]
                medians = alternated([
                    ("send", lambda: run_process(batch)[0]),
                    ("curl", lambda: run_process([curl, "--config", config])[0]),
                ], reps)
                out.rows.append(rate_row(f"{BATCH_TEXTS:,} texts in one run vs curl, "
                                         f"{BATCH_TEXTS:,} POSTs in one process",
                                         BATCH_TEXTS, medians, "send", "curl", 1.0))
                # The same run journaled to a file of its own against the run with no journal:
                # the cost of a start and an end record a text, synced in the background.
                journal = os.path.join(folder, "journal.jsonl")
                journaled = alternated([
                    ("journal", lambda: run_process(batch + ["--journal", journal])[0]),
                    ("none", lambda: run_process(batch + ["--no-journal"])[0]),
                ], reps)
                out.rows.append(rate_row(f"{BATCH_TEXTS:,} texts in one run with the journal vs "
                                         "without", BATCH_TEXTS, journaled, "journal", "none",
                                         0.8))
                singles = alternated([
                    ("send", lambda: run_process(batch)[0]),
                    ("runs", lambda: sum(run_process(one)[0] for _ in range(BATCH_TEXTS))),
                ], reps)
                out.rows.append(rate_row(f"{BATCH_TEXTS:,} texts in one run vs {BATCH_TEXTS:,} "
                                         "runs of one text", BATCH_TEXTS, singles, "send", "runs",
                                         10.0))
                # A script that sends one text a process, as a cron job does: each side pays its
                # process's start-up and end for every text.
                one_config = os.path.join(folder, "one.config")
                curl_config(one_config, url, request, 1)
                processes = alternated([
                    ("send", lambda: sum(run_process(one)[0] for _ in range(PROCESS_TEXTS))),
                    ("curl", lambda: sum(run_process([curl, "--config", one_config])[0]
                                         for _ in range(PROCESS_TEXTS))),
                ], reps)
                out.rows.append(rate_row(f"One quorvane-send process per text vs one curl "
                                         f"process per text, {PROCESS_TEXTS} texts",
                                         PROCESS_TEXTS, processes, "send", "curl", 0.85))
            with kept_service(service, "--delay-ms", "5") as port:
                few = os.path.join(folder, "parallel.txt")
                write_lines(few, [BATCH_TEXT] * PARALLEL_TEXTS)
                base = [send, "--address", address(port), "--lines", "--file", few]
                parallel = alternated([
                    ("4", lambda: run_process(base + ["--parallel", "4"])[0]),
                    ("1", lambda: run_process(base + ["--parallel", "1"])[0]),
                ], reps)
                out.rows.append(rate_row(f"--parallel 4 vs --parallel 1, {PARALLEL_TEXTS} texts, "
                                         "5 ms a call", PARALLEL_TEXTS, parallel, "4", "1", 3.0))
            with kept_service(service, "--requests-per-connection", "5", "--reset-every", "7",
                              "--hold-mark", HOLD_MARK) as port:
                reported, failures, samples = soak(send, address(port), folder)
            expected = SOAK_TEXTS + 4
            out.rows.append((f"Soak, {SOAK_TEXTS:,} sends, every 7th connection reset: "
                             "texts reported", f"{reported:,}", f"{expected:,} sent",
                             f"{failures:,} failed",
                             ("all", "PASS" if reported == expected else "MISS")))
            last = max(samples)
            growth = samples[last][0] - samples[1000][0]
            out.rows.append((f"Soak: resident memory after {SOAK_TEXTS:,} vs after 1,000",
                             f"{samples[last][0] / MIB:.2f} MiB",
                             f"{samples[1000][0] / MIB:.2f} MiB", f"{growth / MIB:+.2f} MiB",
                             ("<= +2 MiB", "PASS" if growth <= 2 * MIB else "MISS")))
            out.rows.append((f"Soak: open descriptors after {SOAK_TEXTS:,} vs after the first",
                             str(samples[last][1]), str(samples[1][1]), "",
                             ("same", "PASS" if samples[last][1] <= samples[1][1] else "MISS")))
    finally:
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--only", choices=["send", "window", "core", "cancel", "batch"],
                        action="append")
    args = parser.parse_args()
    only = set(args.only or ["send", "window", "core", "cancel", "batch"])
    reps = args.repetitions

    out = Sections()
    files = tempfile.mkdtemp(prefix="quorvane-bench-")
    try:
        if only & {"send", "window"}:
            write_files(files)
        if "send" in only:
            send_section(out, args.build_dir, files, reps)
        if "window" in only:
            window_section(out, args.build_dir, files, reps)
        if "core" in only:
            core_section(out, args.build_dir, reps)
        if "cancel" in only:
            cancel_section(out, args.build_dir)
        if "batch" in only:
            batch_section(out, args.build_dir, reps)
    finally:
        shutil.rmtree(files)

    load = os.getloadavg()
    print(f"Quorvane benchmarks, medians of {reps} repetitions; load average {load[0]:.2f} "
          f"{load[1]:.2f} {load[2]:.2f} at the end; {time.strftime('%Y-%m-%d %H:%M')}")
    print()
    print_table(("Measure", "Quorvane", "Baseline", "Ratio", "Target", "Result"), out.rows)
    if out.diagnostics:
        print()
        print("Diagnostics (no targets; see bench/README.md):")
        print()
        print_table(("Measure", "Measured", "Baseline", "Ratio"),
                    [r[:4] for r in out.diagnostics])


def print_table(header, rows):
    """A Markdown table; a row of one cell is a section heading."""
    columns = len(header)
    flat = []
    for r in rows:
        if len(r) == 1:
            flat.append((r[0],) + ("",) * (columns - 1))
        elif len(r) == 5:
            label, unit, base, ratio, (target, result) = r
            flat.append((label, unit, base, ratio, target, result)[:columns])
        else:
            flat.append(tuple(r))
    widths = [max(len(r[i]) for r in [header] + flat) for i in range(columns)]
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print("| " + " | ".join("-" * w for w in widths) + " |")
    for r in flat:
        cells = [r[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(r[1:], widths[1:])]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
