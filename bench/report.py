"""Turns one benchmark run's measurements into its report (written to stdout).

Usage: report.py WORK INPUTS FINDINGS. WORK holds hyperfine's JSON files, the
peak memory (memory.tsv), the output checks (checks.tsv), the counts of calls
and page faults (counts.tsv), the machine
(machine.tsv) and the micro-benchmarks' JSON, as run.sh leaves them. The
targets checked here are the project's goals for each workload, defined with
their reasons in bench/README.md.
"""
import json
import os
import struct
import sys

work, inputs, findings = sys.argv[1:4]
MIB = 1024 * 1024


def read_tsv(name):
    path = os.path.join(work, name)
    with open(path) as rows:
        return [line.rstrip("\n").split("\t") for line in rows if line.strip()]


def medians(workload):
    """Name -> hyperfine's result for one workload, in the order run."""
    with open(os.path.join(work, "json", workload + ".json")) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def seconds(value):
    return "%.3f" % value if value >= 0.1 else "%.4f" % value


def verdict(met):
    return "**met**" if met else "**missed**"


out = []
emit = out.append

# --- the machine
machine = dict(read_tsv("machine.tsv"))
emit("# Benchmark results\n")
emit("One run of `cmake --workflow --preset bench` (bench/run.sh); the inputs are written by")
emit("bench/make_inputs.cpp into the build tree and are the same on every run. Ratios measured")
emit("in this one run are the figures; absolute times on a shared machine are not.\n")
emit("| machine | |")
emit("|---|---|")
for key in ("cpu", "cores", "memory", "kernel", "date", "commit", "hyperfine", "runs", "load"):
    emit("| %s | %s |" % (key, machine.get(key, "")))
emit("")
emit("Every time is the median of the timed runs after one warm-up run; the inputs sit in the")
emit("page cache, so reading them costs no disk time.\n")

# --- the workloads against their targets
summary = []  # (id, work, figure, target, met)
details = []


def detail(workload, title, reference):
    results = medians(workload)
    base = results[reference]["median"]
    details.append("### %s: %s\n" % (workload, title))
    details.append("| command | median s | user s | system s | × %s |" % reference)
    details.append("|---|---:|---:|---:|---:|")
    for name, r in results.items():
        details.append("| %s | %s | %s | %s | %.2f |" % (
            name, seconds(r["median"]), seconds(r["user"]), seconds(r["system"]), r["median"] / base))
    details.append("")
    return {name: r["median"] for name, r in results.items()}


def against_peers(workload, title, program, limit_peer, limit, faster_peer, faster):
    m = detail(workload, title, program)
    slow = m[program] / m[limit_peer]
    gain = m[faster_peer] / m[program]
    summary.append((workload, title, "%.2f × %s" % (slow, limit_peer),
                    "≤ %g × %s" % (limit, limit_peer), slow <= limit))
    summary.append((workload, title, "%.2f × faster than %s" % (gain, faster_peer),
                    "≥ %g × faster" % faster, gain >= faster))


against_peers("W1", "palcount, 8192 × 8192 8-bit (64 MiB)", "palcount", "cat", 2.5, "pillow", 2.5)
against_peers("W2", "palcount, 8192 × 8192 4-bit (32 MiB)", "palcount", "cat", 2.5, "pillow", 4)
against_peers("W3", "palshift -c, 100 pairs, 8-bit", "palshift -c", "cp", 2.5, "pillow", 3)
against_peers("W4a", "palshift -g --map=auto --pallette=reverse, 8-bit", "palshift -g auto reverse",
              "cp", 2.5, "pillow", 3)
against_peers("W4b", "palshift -c, 100 pairs, 4-bit", "palshift -c 4-bit", "cp", 2.5, "pillow", 3)

def shape_name(shape):
    return shape.replace("shape_", "").replace("map8_4096", "4096x4096")


shapes = {"map8_4096": 4096 * 4096, "shape_4x4000000": 4 * 4000000, "shape_16000000x1": 16000000}
for program in ("palcount", "palshift"):
    m = detail("W5_" + program, "%s on 16 M pixels in %s shapes" % (program, "four" if program == "palcount"
                                                                      else "three"), "map8_4096")
    per_pixel = {shape: m[shape] / pixels for shape, pixels in shapes.items()}
    square = per_pixel["map8_4096"]
    worst = max(per_pixel.values()) / square
    shown = ", ".join("%s %.2f" % (shape_name(s), v / square) for s, v in per_pixel.items())
    summary.append(("W5", "%s%s, time per pixel vs the square" % (program, " -p" if program == "palshift" else ""),
                    shown, "every shape ≤ 1.5", worst <= 1.5))
    if program == "palcount":
        # Each shape against cat of its own file, padding and all, as a
        # multiple of the square's ratio to its cat.
        to_cat = {s: m[s] / m["cat " + s] for s in list(shapes) + ["shape_1x16000000"]}
        worst = max(to_cat.values()) / to_cat["map8_4096"]
        shown = ", ".join("%s %.2f × cat (%.2f)" % (shape_name(s), v, v / to_cat["map8_4096"])
                          for s, v in to_cat.items())
        summary.append(("W5", "palcount, time against cat of its file vs the square's", shown,
                        "every shape ≤ 1.5 × the square's", worst <= 1.5))

m = detail("W6", "xybake --size=8192x8192, 1,000,000 relative lines", "xybake")
summary.append(("W6", "xybake, 1 M lines", "%.2f × wc -l" % (m["xybake"] / m["wc -l"]), "≤ 6 × wc -l",
                m["xybake"] / m["wc -l"] <= 6))
summary.append(("W6", "xybake, 1 M lines", "%.3f × awk" % (m["xybake"] / m["awk"]), "≤ 0.3 × awk",
                m["xybake"] / m["awk"] <= 0.3))
summary.append(("W6", "xybake, 1 M lines", "%.3f × python" % (m["xybake"] / m["python"]),
                "≤ 0.1 × python", m["xybake"] / m["python"] <= 0.1))

m = detail("W7", "boxdump, a 256 MiB box (65535 blocks) through the terminal dialogs", "boxdump")
summary.append(("W7", "boxdump, 256 MiB box", "%.2f × cp" % (m["boxdump"] / m["cp"]), "≤ 1.3 × cp",
                m["boxdump"] / m["cp"] <= 1.3))

# Each row: workload, program, unit, the sizes measured and the one the
# others are shown against, and the near-empty input whose time is the fixed
# cost of a run.
growth = [
    ("W8_palcount", "palcount", "pixel",
     {"map8_4096": 4096 ** 2, "map8_8192": 8192 ** 2, "map8_16384": 16384 ** 2}, "map8_8192", "tiny8"),
    ("W8_xybake", "xybake", "line", {"coords_250k": 250000, "coords_1m": 1000000, "coords_4m": 4000000},
     "coords_1m", "coords_empty"),
    ("W8_boxdump", "boxdump", "byte",
     {"box_16m": 4096 * 4096, "box_64m": 16384 * 4096, "box_256m": 65535 * 4096}, "box_256m", "box_1m"),
]
for workload, program, unit, sizes, middle, empty in growth:
    m = detail(workload, "%s at three sizes, and on a near-empty input" % program, middle)
    per_unit = {name: m[name] / count for name, count in sizes.items()}
    spread = max(per_unit.values()) / min(per_unit.values())
    net = {name: (m[name] - m[empty]) / count for name, count in sizes.items()}
    net_spread = max(net.values()) / min(net.values())
    shown = ", ".join("%s %.2f" % (name, v / per_unit[middle]) for name, v in per_unit.items())
    shown += " (less the fixed %s ms of a run on %s: spread %.2f)" % (seconds(m[empty] * 1000), empty, net_spread)
    summary.append(("W8", "%s, time per %s across sizes" % (program, unit), shown, "within 1.2 ×",
                    spread <= 1.2))

emit("## Workloads and targets\n")
emit("Each workload, its inputs and the reason for its target are defined in bench/README.md.\n")
emit("| id | work | figure | target | |")
emit("|---|---|---|---|---|")
for row in summary:
    emit("| %s | %s | %s | %s | %s |" % (row[0], row[1], row[2], row[3], verdict(row[4])))
emit("")
emit("W8 for boxdump runs at a sixteenth and a quarter of W7's box: a record count has 16 bits, so")
emit("65535 blocks (4096 data bytes each, 255.99 MiB) is the largest box there is; a box four times")
emit("that size cannot be written.\n")

# --- memory
peaks = {row[0]: int(row[1]) * 1024 for row in read_tsv("memory.tsv") if len(row) > 1 and row[1]}


def pixel_store(image):
    with open(os.path.join(inputs, image), "rb") as f:
        head = f.read(14)
        size = os.fstat(f.fileno()).st_size
    return size - struct.unpack("<I", head[10:14])[0]


emit("## Peak memory\n")
emit("Peak resident set from `/usr/bin/time -v`. A program's own size is its peak on a 1 × 1")
emit("image or an empty list; the memory targets of bench/README.md bound the growth beyond it.\n")
emit("| run | peak MiB | beyond own size MiB | limit MiB | |")
emit("|---|---:|---:|---:|---|")
memory_rows = [
    ("palcount_map8_8192", "palcount_tiny8", pixel_store("map8_8192.bmp")),
    ("palcount_map8_16384", "palcount_tiny8", pixel_store("map8_16384.bmp")),
    ("palcount_map4_8192", "palcount_tiny4", pixel_store("map4_8192.bmp")),
    ("palshift_map8_8192", "palshift_tiny8", pixel_store("map8_8192.bmp")),
    ("palshift_map4_8192", "palshift_tiny4", pixel_store("map4_8192.bmp")),
]
for run, own, allowed in memory_rows:
    if run not in peaks or own not in peaks:
        continue
    beyond = peaks[run] - peaks[own]
    limit = allowed + 2 * MIB
    emit("| %s | %.1f | %.1f | %.1f | %s |" % (run, peaks[run] / MIB, beyond / MIB, limit / MIB,
                                              verdict(beyond <= limit)))
# xybake: the whole peak, own size included, within the list's size and 2 MiB,
# less than the list and the database together.
for listing, run in (("coords_1m.txt", "xybake_1m"), ("coords_4m.txt", "xybake_4m")):
    if run not in peaks or "xybake_empty" not in peaks:
        continue
    limit = os.path.getsize(os.path.join(inputs, listing)) + 2 * MIB
    emit("| %s (whole peak) | %.1f | %.1f | %.1f | %s |" % (
        run, peaks[run] / MIB, (peaks[run] - peaks["xybake_empty"]) / MIB, limit / MIB,
        verdict(peaks[run] <= limit)))
if "boxdump_256m" in peaks and "boxdump_1m" in peaks:
    big, small = peaks["boxdump_256m"], peaks["boxdump_1m"]
    emit("| boxdump_256m (1 MiB box: %.1f) | %.1f | %+.2f vs 1 MiB | under 4 | %s |" % (
        small / MIB, big / MIB, (big - small) / MIB, verdict(big < 4 * MIB and abs(big - small) <= 256 * 1024)))
emit("")
own = [(run, b) for run, b in peaks.items()
       if run.endswith(("_tiny8", "_tiny4", "_empty")) or run == "boxdump_1m" or run.startswith("peer_")]
emit("Own sizes (1 × 1 image, empty list, 1 MiB box) and peers: " + ", ".join("%s %.1f MiB" % (run, b / MIB) for run, b in own) + ".\n")

# --- outputs
emit("## Same output as the peers\n")
for name, result in read_tsv("checks.tsv"):
    emit("- %s: **%s**" % (name, result))
emit("")

# --- counts
counts = dict(read_tsv("counts.tsv"))
thp = counts.get("thp", "none")
huge = thp in ("always", "madvise")
emit("## Counts\n")
emit("Properties held by a count of calls (the preloaded library's count mode) or of minor page")
emit("faults (`/usr/bin/time`), steady from run to run, where a time would hide them; defined with")
emit("their reasons in bench/README.md. Transparent huge pages here: %s%s.\n" % (
    thp, "" if huge else " (the page-fault targets need them: not applicable)"))
emit("| id | property | count | target | |")
emit("|---|---|---|---|---|")


def count_row(cid, title, figure, target, met, needs_huge_pages=False):
    shown = "n/a" if needs_huge_pages and not huge else verdict(met)
    emit("| %s | %s | %s | %s | %s |" % (cid, title, figure, target, shown))


sscanf_calls = int(counts["exponent_sscanf"])
count_row("C1", "xybake, %s lines of numbers with exponents: calls of sscanf (the slow path)" %
          counts["exponent_lines"], sscanf_calls, "0", sscanf_calls == 0)
for cid, key, title, limit in (
        ("C2", "xybake_w6_faults", "xybake, W6's 1 M lines: minor page faults", 1500),
        ("C2", "palshift_p_faults", "palshift -p, W3's image (64 MiB store): minor page faults", 1000),
        ("C3", "palcount_pipe_faults", "palcount, W1's image from a pipe: minor page faults", 2500)):
    count_row(cid, title, counts[key], "≤ %d" % limit, int(counts[key]) <= limit, needs_huge_pages=True)
chunks = int(counts["stream_bytes"]) // (2 * MIB)
mappings = int(counts["palcount_pipe_mmap"])
count_row("C3", "palcount, W1's image from a pipe: mappings (a 2 MiB chunk each, and the store)", mappings,
          "= %d" % (chunks + 1), mappings == chunks + 1)
for run, title in (("xybake", "xybake, W6"), ("pipe", "palcount, W1 from a pipe")):
    failed = int(counts["munmap_%s_failed" % run])
    count_row("C4", "%s, mappings placed off 2 MiB: failed munmap calls (of %s)" % (
        title, counts["munmap_%s_calls" % run]), failed, "0", failed == 0)
emit("")

# --- details
emit("## Each workload\n")
emit("Ratios are to the row named in the last column's heading.\n")
out.extend(details)

# --- profiles
profiled = [("W1_palcount", "palcount, W1"), ("W2_palcount", "palcount, W2"), ("W3_palshift", "palshift -c, W3"),
            ("W6_xybake", "xybake, W6"), ("W7_boxdump", "boxdump, W7")]
shown_profile = False
for run, title in profiled:
    dso_path = os.path.join(work, "profile-%s-dso.txt" % run)
    sym_path = os.path.join(work, "profile-%s-sym.txt" % run)
    if not (os.path.exists(dso_path) and os.path.exists(sym_path)):
        continue
    if not shown_profile:
        emit("## Sampled profiles\n")
        emit("`perf record -e cpu-clock` (10 kHz) over one run of each program's main workload;")
        emit("`[k]` marks the kernel's share: page faults, copies between the page cache and the")
        emit("program, system calls.\n")
        shown_profile = True
    with open(dso_path) as f:
        split = [line.split(None, 1) for line in f if line.strip()]
    emit("**%s**: " % title + ", ".join("%s %s" % (name.strip(), share) for share, name in split[:4]) + "\n")
    emit("| share | where |")
    emit("|---:|---|")
    with open(sym_path) as f:
        for line in f:
            parts = line.split(None, 2)
            if len(parts) == 3:
                emit("| %s | %s %s |" % (parts[0], parts[1], parts[2].strip().replace("|", "\\|")))
    emit("")

# --- micro-benchmarks
emit("## Micro-benchmarks of the inner loops\n")
emit("Google Benchmark, 2048 × 2048 images (4 Mi pixels), a 200,000-line list and a 16 MiB box;")
emit("the numbers are throughput per second of CPU time. Debian's libbenchmark says it was")
emit("built as DEBUG; that concerns the harness, the code measured is built Release.\n")
emit("| benchmark | time per iteration | throughput |")
emit("|---|---:|---|")
for name in sorted(os.listdir(os.path.join(work, "json"))):
    if not name.startswith("micro-"):
        continue
    with open(os.path.join(work, "json", name)) as f:
        for b in json.load(f)["benchmarks"]:
            rate = ""
            if "bytes_per_second" in b:
                rate = "%.0f MiB/s" % (b["bytes_per_second"] / MIB)
            if "items_per_second" in b:
                rate = "%.1f M items/s" % (b["items_per_second"] / 1e6) + (", " + rate if rate else "")
            emit("| %s | %.3f %s | %s |" % (b["name"], b["real_time"], b["time_unit"], rate))
emit("")

# --- the analysis
if os.path.exists(findings):
    with open(findings) as f:
        emit(f.read().rstrip("\n"))
        emit("")

print("\n".join(out))
