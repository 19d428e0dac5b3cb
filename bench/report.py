#!/usr/bin/env python3
"""Runs the benchmark programs with JSON output and prints one table of medians and ratios."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

MIB = 1024 * 1024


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
    env = dict(os.environ, **(extra_env or {}))
    print(f"running {os.path.basename(program)} ...", file=sys.stderr, flush=True)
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


def peak_of_send(send_program, responder_program, size, repetitions):
    """Peak resident memory of quorvane-send sending a file of `size` ASCII bytes."""
    responder = subprocess.Popen([responder_program], stdout=subprocess.PIPE, text=True)
    try:
        port = int(responder.stdout.readline())
        with tempfile.NamedTemporaryFile("wb", prefix="quorvane-bench-", suffix=".txt",
                                         dir="/tmp", delete=False) as f:
            line = b"The quick brown fox jumps over the lazy dog; 0123456789 (x+y)*z\r\n"
            block = line * (MIB // len(line) + 1)
            written = 0
            while written < size:
                chunk = block[: min(len(block), size - written)]
                f.write(chunk)
                written += len(chunk)
            path = f.name
        peaks = []
        for _ in range(repetitions):
            pid = os.fork()
            if pid == 0:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, 1)
                os.execv(send_program, [send_program, "--address",
                                        f"http://127.0.0.1:{port}/soap/IWebSrviTrg",
                                        "--file", path])
            _, status, usage = os.wait4(pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                raise SystemExit(f"quorvane-send failed with status {status}")
            peaks.append(usage.ru_maxrss * 1024)
        os.unlink(path)
        return sorted(peaks)[len(peaks) // 2]
    finally:
        responder.kill()
        responder.wait()


def ratio_row(rows, label, unit, base, unit_measure, target, at_least=True):
    if unit_measure == "MB/s":
        u = unit["bytes_per_second"] / 1e6
        b = base["bytes_per_second"] / 1e6
    else:  # calls/s
        u = unit["items_per_second"]
        b = base["items_per_second"]
    ratio = u / b
    rows.append((label, f"{u:,.0f} {unit_measure}", f"{b:,.0f} {unit_measure}", f"{ratio:.2f}",
                 verdict(ratio, target, at_least)))


def verdict(value, target, at_least=True):
    if target is None:
        return ("", "")
    ok = value >= target if at_least else value <= target
    return (f"{'>=' if at_least else '<='} {target:g}", "PASS" if ok else "MISS")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--only", choices=["core", "memory", "window"], action="append")
    args = parser.parse_args()
    only = set(args.only or ["core", "memory", "window"])
    bench_dir = os.path.join(args.build_dir, "bench")
    reps = args.repetitions

    rows = []
    if "core" in only:
        core = run_benchmarks(os.path.join(bench_dir, "quorvane_core_bench"), reps)

        def pair(row):
            return core[row + "/unit"], core[row + "/base"]

        rows.append(("1. Round trip (Quorvane vs raw socket)",))
        ratio_row(rows, "CallTrigger, fresh proxy and connection", *pair("roundtrip"), "calls/s",
                  0.85)
        cpu_unit = core["roundtrip/unit"]["cpu_time"]
        cpu_raw = core["roundtrip/base"]["cpu_time"]
        rows.append(("  client thread's CPU a call (no target)", f"{cpu_unit:,.1f} us",
                     f"{cpu_raw:,.1f} us", f"{cpu_raw / cpu_unit:.2f}", ("", "")))
        raw = core["roundtrip/base"]["items_per_second"]
        for row, label in (("roundtrip curl kept/diag", "libcurl alone, one handle kept"),
                           ("roundtrip curl/diag", "libcurl alone, fresh handle a call")):
            cpu_curl = core[row]["cpu_time"]
            curl = core[row]["items_per_second"]
            rows.append((f"  {label}: CPU (no target)", f"{cpu_curl:,.1f} us",
                         f"{cpu_raw:,.1f} us", f"{cpu_raw / cpu_curl:.2f}", ("", "")))
            rows.append((f"  {label} (no target)", f"{curl:,.0f} calls/s",
                         f"{raw:,.0f} calls/s", f"{curl / raw:.2f}", ("", "")))
        rows.append(("2. Request writer (vs memcpy)",))
        for kind in ("ascii", "mixed"):
            for size in ("1KiB", "1MiB", "64MiB"):
                ratio_row(rows, f"BuildSoapRequest, {kind} text, {size}",
                          *pair(f"writer {kind} {size}"), "MB/s",
                          0.25 if kind == "ascii" else None)
        rows.append(("3. Response reader (vs bare libxml2 parse)",))
        ratio_row(rows, "ReadSoapResponse, 1 KiB response", *pair("reader 1KiB"), "MB/s", 0.5)
        ratio_row(rows, "ReadSoapResponse, 16 MiB AErrorText", *pair("reader 16MiB"), "MB/s",
                  0.5)
        rows.append(("4. File decoding and multipart split (vs memcpy)",))
        for kind, label in (("utf8 ascii", "UTF-8, ASCII"), ("utf8 mixed", "UTF-8, mixed"),
                            ("utf16le", "UTF-16 LE"), ("cp1252", "Windows-1252")):
            ratio_row(rows, f"DecodeFileText, {label}, 100 MiB",
                      *pair(f"decode {kind} 100MiB"), "MB/s", 0.2)
        ratio_row(rows, "SplitMultipartResponse, 16 MiB first part", *pair("multipart 16MiB"),
                  "MB/s", 0.2)

    if "memory" in only:
        rows.append(("5. Memory",))
        size = 64 * MIB
        send = os.path.join(args.build_dir, "quorvane-send")
        responder = os.path.join(bench_dir, "quorvane_bench_responder")
        peak = peak_of_send(send, responder, size, reps)
        ratio = peak / size
        rows.append(("quorvane-send --file, 64 MiB ASCII: peak RSS", f"{peak / MIB:,.0f} MiB",
                     "64 MiB file", f"{ratio:.2f}", verdict(ratio, 4, at_least=False)))

    if "window" in only:
        window = run_benchmarks(os.path.join(bench_dir, "quorvane_window_bench"), reps,
                                {"QT_QPA_PLATFORM": "offscreen"})
        rows.append(("6. The window (offscreen)",))
        t1 = seconds(window["window append 1000/1000"])
        t10 = seconds(window["window append 10000/10000"])
        rows.append(("10,000 vs 1,000 result entries appended", f"{t10:.2f} s", f"{t1:.2f} s",
                     f"{t10 / t1:.2f}", verdict(t10 / t1, 12, at_least=False)))
        send = window["window send text 16MiB"]
        rows.append(("Send text, 16 MiB input pane: time", f"{seconds(send) * 1000:,.0f} ms", "",
                     "", ("", "")))
        rows.append(("Send text, 16 MiB input pane: peak RSS above the window's",
                     f"{send['peak_above_mib']:,.0f} MiB", "16 MiB text",
                     f"{send['peak_per_text_byte']:.2f}", ("", "")))

    print_table(rows, reps)


def print_table(rows, reps):
    header = ("Measure", "Quorvane", "Baseline", "Ratio", "Target", "Result")
    flat = [header]
    for row in rows:
        if len(row) == 1:
            flat.append(row)
        else:
            label, unit, base, ratio, (target, result) = row
            flat.append((label, unit, base, ratio, target, result))
    widths = [max(len(r[i]) for r in flat if len(r) > 1) for i in range(6)]
    load = os.getloadavg()
    print(f"Quorvane benchmarks, medians of {reps} repetitions; "
          f"load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; {time.strftime('%Y-%m-%d %H:%M')}")
    line = "| " + " | ".join("-" * w for w in widths) + " |"
    print("| " + " | ".join(h.ljust(w) for h, w in zip(header, widths)) + " |")
    print(line)
    for row in flat[1:]:
        if len(row) == 1:
            print("| " + row[0].ljust(widths[0]) + " | " +
                  " | ".join(" " * w for w in widths[1:]) + " |")
        else:
            cells = [row[0].ljust(widths[0])] + [c.rjust(w) for c, w in zip(row[1:], widths[1:])]
            print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
