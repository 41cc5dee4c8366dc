#!/usr/bin/env bash
# run.sh - measures the four programs against their peers and writes the report.
#
#   bench/run.sh --bin build-bench/bin --inputs build-bench/bench/inputs \
#                --work build-bench/bench/work \
#                --preload build-bench/bench/libbench_call_counts.so \
#                --micro "build-bench/bench/micro_bitmap;build-bench/bench/micro_xybake" \
#                --results build-bench/bench/RESULTS.md
#
# The workloads and their targets are defined in bench/README.md. Nothing is
# written outside the folders given; bench/RESULTS.md is a kept report, copied
# there by hand.
#
# Each workload is one hyperfine run of the program and its peers side by
# side (BENCH_RUNS timed runs after one warm-up, 10 unless set); peak memory
# comes from /usr/bin/time -v, one run per row; perf samples where the time
# goes. Everything measured lands in the work folder as JSON and tab-separated
# text, and report.py turns it into the results file. BENCH_COMMIT names the
# measured commit when the sources are not a git checkout.
set -euo pipefail

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bin="" inputs="" work="" micro="" results="" preload=""
while (($# > 0)); do
  case $1 in
    --bin) bin=$2 ;;
    --preload) preload=$2 ;;
    --inputs) inputs=$2 ;;
    --work) work=$2 ;;
    --micro) micro=$2 ;;
    --results) results=$2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
  shift 2
done
if [[ -z $bin || -z $inputs || -z $work || -z $results || -z $preload ]]; then
  echo "usage: run.sh --bin DIR --inputs DIR --work DIR --preload LIBRARY [--micro 'PROGRAM;PROGRAM'] --results FILE" >&2
  exit 1
fi

runs=${BENCH_RUNS:-10}
load_at_start=$(cut -d ' ' -f 1-3 /proc/loadavg)  # other work on the machine shows up as noise
python=/usr/bin/python3  # Debian's, which has Pillow (python3-pil)
peers=$bench_dir/peers
out=$work/out
rm -rf "$work"
mkdir -p "$work/json" "$out"
: >"$work/memory.tsv"
: >"$work/checks.tsv"

# Each tool and the Debian package that brings it.
for need in hyperfine:hyperfine /usr/bin/time:time bmptopnm:netpbm ppmhist:netpbm convert:imagemagick \
            "$python:python3"; do
  command -v "${need%:*}" >/dev/null ||
    { echo "run.sh: ${need%:*} is missing (apt-get install ${need##*:})" >&2; exit 1; }
done
"$python" -c 'import PIL' 2>/dev/null || { echo "run.sh: Pillow is missing (apt-get install python3-pil)" >&2; exit 1; }

q() { printf '%q' "$1"; }
in_() { q "$inputs/$1"; }

# compare ID NAME OUTPUT COMMAND [NAME OUTPUT COMMAND]... : one hyperfine run,
# the first command being the program measured, workload_runs timed runs
# (default: runs). OUTPUT (- for none) is removed
# before every run, so that each run writes a new file: on ext4, rewriting a
# truncated file forces its blocks to disk when it is closed (auto_da_alloc),
# which would measure the disk instead of the program.
compare() {
  local id=$1
  shift
  local named=()
  while (($# > 0)); do
    if [[ $2 == - ]]; then
      named+=(--prepare true)
    else
      named+=(--prepare "rm -f $(q "$2")")
    fi
    named+=(--command-name "$1" "$3")
    shift 3
  done
  echo "== $id" >&2
  hyperfine --style basic --warmup 1 --runs "${workload_runs:-$runs}" --export-json "$work/json/$id.json" "${named[@]}"
}

# peak ID INPUT_OR_- COMMAND ARGS... : the peak resident set of one run, in KiB;
# INPUT is a file given on standard input.
peak() {
  local id=$1 stdin=$2
  shift 2
  local report=$work/time-$id.txt
  if [[ $stdin == - ]]; then
    /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1 </dev/null || true
  else
    /usr/bin/time -v -o "$report" "$@" >/dev/null 2>&1 <"$stdin" || true
  fi
  local kib
  kib=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$report")
  printf '%s\t%s\n' "$id" "$kib" >>"$work/memory.tsv"
}

# check NAME FILE_A FILE_B : whether a program and its peer wrote the same bytes.
check() {
  local verdict=differ
  cmp -s "$2" "$3" && verdict=same
  printf '%s\t%s\n' "$1" "$verdict" >>"$work/checks.tsv"
}

# The answers boxdump's terminal dialogs read: the output name, then the end
# of input, which ends the loop.
for size in 1m 16m 64m 256m; do
  printf '%s\n' "$out/box_$size.bin" >"$work/answer_$size.txt"
done

P=$(q "$bin/palcount") S=$(q "$bin/palshift") X=$(q "$bin/xybake") B=$(q "$bin/boxdump")
o() { q "$out/$1"; }

# --- W1, W2: palcount against readers and other histograms
for w in "W1 map8_8192.bmp" "W2 map4_8192.bmp"; do
  read -r id image <<<"$w"
  compare "$id" \
    palcount - "$P $(in_ "$image")" \
    cat - "cat $(in_ "$image") >/dev/null" \
    pillow - "$python $(q "$peers/histogram.py") $(in_ "$image")" \
    netpbm - "bmptopnm -quiet $(in_ "$image") | ppmhist >/dev/null" \
    imagemagick - "convert $(in_ "$image") -format %c histogram:info:-"
done

# --- W3, W4: palshift against a copy and Pillow's remap
pillow_remap() { echo "$python $(q "$peers/remap.py") $(in_ "$1") $(in_ "$2") $(o "$3")"; }
compare W3 \
  "palshift -c" "$out/w3.bmp" "$S -c --mapfile=$(in_ pairs8.txt) --outfile=$(o w3.bmp) $(in_ map8_8192.bmp)" \
  cp "$out/cp.bmp" "cp $(in_ map8_8192.bmp) $(o cp.bmp)" \
  pillow "$out/pillow3.bmp" "$(pillow_remap pairs8.txt map8_8192.bmp pillow3.bmp)"
compare W4a \
  "palshift -g auto reverse" "$out/w4a.bmp" \
  "$S -g --map=auto --pallette=reverse --outfile=$(o w4a.bmp) $(in_ map8_8192.bmp)" \
  cp "$out/cp.bmp" "cp $(in_ map8_8192.bmp) $(o cp.bmp)" \
  pillow "$out/pillow4a.bmp" "$(pillow_remap pairs8.txt map8_8192.bmp pillow4a.bmp)"
compare W4b \
  "palshift -c 4-bit" "$out/w4b.bmp" "$S -c --mapfile=$(in_ pairs4.txt) --outfile=$(o w4b.bmp) $(in_ map4_8192.bmp)" \
  cp "$out/cp.bmp" "cp $(in_ map4_8192.bmp) $(o cp.bmp)" \
  pillow "$out/pillow4b.bmp" "$(pillow_remap pairs4.txt map4_8192.bmp pillow4b.bmp)"

# --- W5: the same pixel count in three shapes; palcount also on 1 pixel a
# row (three bytes of four are padding), each against cat of its own file
rows=()
for shape in map8_4096 shape_4x4000000 shape_16000000x1 shape_1x16000000; do
  rows+=("$shape" - "$P $(in_ "$shape.bmp")" "cat $shape" - "cat $(in_ "$shape.bmp") >/dev/null")
done
workload_runs=$((3 * runs)) compare W5_palcount "${rows[@]}"
rows=()
for shape in map8_4096 shape_4x4000000 shape_16000000x1; do
  rows+=("$shape" "$out/w5.bmp" "$S -p --outfile=$(o w5.bmp) $(in_ "$shape.bmp")")
done
workload_runs=$((3 * runs)) compare W5_palshift "${rows[@]}"

# --- W6: xybake against a line count, awk and Python
compare W6 \
  xybake "$out/w6.db" "$X --size=8192x8192 $(in_ coords_1m.txt) -o $(o w6.db)" \
  "wc -l" - "wc -l $(in_ coords_1m.txt)" \
  awk - "awk -F, '{ n++; s += length(\$1) + \$2 + \$3 } END { print n, s }' $(in_ coords_1m.txt)" \
  python "$out/python.db" "$python $(q "$peers/coord_db.py") 8192 8192 $(in_ coords_1m.txt) $(o python.db)"

# --- W7: boxdump against copies of the whole box
compare W7 \
  boxdump "$out/box_256m.bin" "$B $(in_ box_256m.pdb) <$(q "$work/answer_256m.txt")" \
  cp "$out/cp.pdb" "cp $(in_ box_256m.pdb) $(o cp.pdb)" \
  "dd bs=4104" "$out/dd.pdb" "dd if=$(in_ box_256m.pdb) of=$(o dd.pdb) bs=4104 status=none" \
  python "$out/python.bin" "$python $(q "$peers/box_copy.py") $(in_ box_256m.pdb) $(o python.bin)"

# --- W8: growth with the size of the input
# The smallest input of each row gives the fixed cost of a run (start-up).
workload_runs=$((3 * runs)) compare W8_palcount \
  tiny8 - "$P $(in_ tiny8.bmp)" \
  map8_4096 - "$P $(in_ map8_4096.bmp)" \
  map8_8192 - "$P $(in_ map8_8192.bmp)" \
  map8_16384 - "$P $(in_ map8_16384.bmp)"
workload_runs=$((3 * runs)) compare W8_xybake \
  coords_empty "$out/w8.db" "$X --size=8192x8192 $(in_ coords_empty.txt) -o $(o w8.db)" \
  coords_250k "$out/w8.db" "$X --size=8192x8192 $(in_ coords_250k.txt) -o $(o w8.db)" \
  coords_1m "$out/w8.db" "$X --size=8192x8192 $(in_ coords_1m.txt) -o $(o w8.db)" \
  coords_4m "$out/w8.db" "$X --size=8192x8192 $(in_ coords_4m.txt) -o $(o w8.db)"
workload_runs=$((3 * runs)) compare W8_boxdump \
  box_1m "$out/box_1m.bin" "$B $(in_ box_1m.pdb) <$(q "$work/answer_1m.txt")" \
  box_16m "$out/box_16m.bin" "$B $(in_ box_16m.pdb) <$(q "$work/answer_16m.txt")" \
  box_64m "$out/box_64m.bin" "$B $(in_ box_64m.pdb) <$(q "$work/answer_64m.txt")" \
  box_256m "$out/box_256m.bin" "$B $(in_ box_256m.pdb) <$(q "$work/answer_256m.txt")"

# --- the programs' output against the peers' (same work, same bytes)
"$bin/palcount" "$inputs/map8_8192.bmp" >"$out/palcount.txt"
"$python" "$peers/histogram.py" "$inputs/map8_8192.bmp" >"$out/pillow.txt"
check "palcount and Pillow print the same histogram (W1)" "$out/palcount.txt" "$out/pillow.txt"
"$python" - "$out/w3.bmp" "$out/pillow3.bmp" >"$out/pixels.txt" <<'PY'
import sys
from PIL import Image
Image.MAX_IMAGE_PIXELS = None
a, b = (Image.open(p) for p in sys.argv[1:3])
same = a.tobytes() == b.tobytes() and a.getpalette() == b.getpalette()
print("same" if same else "differ")
PY
echo same >"$out/same.txt"
check "palshift -c and Pillow give the same pixels and palette (W3)" "$out/pixels.txt" "$out/same.txt"
check "xybake and the Python compiler write the same database (W6)" "$out/w6.db" "$out/python.db"
check "boxdump and the Python loop write the same file (W7)" "$out/box_256m.bin" "$out/python.bin"

# --- counts: properties held by counting a run's calls or page faults, not
# by its time. The calls are counted by the preloaded library (FAULT_COUNT:
# "<name> <calls> <failed>" a line, or the calls of FAULT_CALL alone).
: >"$work/counts.tsv"
counted() {  # counted ID VALUE: one count of the run
  printf '%s\t%s\n' "$1" "$2" >>"$work/counts.tsv"
}
minor_faults() {  # minor_faults STDIN COMMAND ARGS...: the run's minor page faults
  local stdin=$1
  shift
  [[ $stdin == - ]] && stdin=/dev/null
  /usr/bin/time -f %R -o "$work/faults.txt" "$@" >/dev/null 2>&1 <"$stdin" || true
  tail -n 1 "$work/faults.txt"
}
calls_of() {  # calls_of FILE NAME COLUMN: calls (2) or failed calls (3) of NAME in a count file
  awk -v name="$2" -v column="$3" '$1 == name { n = $column } END { print n + 0 }' "$1"
}
counted thp "$(sed -n 's/.*\[\(.*\)\].*/\1/p' /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo none)"
# Numbers with exponents take the fast path: W6's first 100,000 lines, each
# number written with an exponent (0.123456e0, 654321e-6).
sed -n '2,100001s/,0\.\([0-9]*\),0\.\([0-9]*\)$/,0.\1e0,\2e-6/p' "$inputs/coords_1m.txt" >"$work/coords_exp.txt"
LD_PRELOAD=$preload FAULT_CALL=sscanf FAULT_COUNT="$work/sscanf.txt" \
  "$bin/xybake" --size=8192x8192 "$work/coords_exp.txt" -o "$out/exp.db"
counted exponent_lines "$(wc -l <"$work/coords_exp.txt")"
counted exponent_sscanf "$(cat "$work/sscanf.txt")"
# Large stores in huge pages: W6's entries, palshift's pixel store (W3's image).
counted xybake_w6_faults "$(minor_faults - "$bin/xybake" --size=8192x8192 "$inputs/coords_1m.txt" -o "$out/c.db")"
counted palshift_p_faults "$(minor_faults - "$bin/palshift" -p "--outfile=$out/c.bmp" "$inputs/map8_8192.bmp")"
# A streamed image in chunks of one huge page: W1's image from a pipe.
counted palcount_pipe_faults "$(cat "$inputs/map8_8192.bmp" | minor_faults /dev/stdin "$bin/palcount" /dev/stdin)"
cat "$inputs/map8_8192.bmp" | LD_PRELOAD=$preload FAULT_COUNT="$work/calls-pipe.txt" "$bin/palcount" /dev/stdin >/dev/null
counted palcount_pipe_mmap "$(calls_of "$work/calls-pipe.txt" mmap 2)"
counted stream_bytes "$(stat -c %s "$inputs/map8_8192.bmp")"
# The head and tail of a large block's mapping given back: every munmap
# succeeds, with the system's mappings placed off a 2 MiB boundary
# (FAULT_UNALIGNED), so that there is a head to give back.
LD_PRELOAD=$preload FAULT_UNALIGNED=1 FAULT_COUNT="$work/calls-unaligned-xybake.txt" \
  "$bin/xybake" --size=8192x8192 "$inputs/coords_1m.txt" -o "$out/c.db"
cat "$inputs/map8_8192.bmp" | LD_PRELOAD=$preload FAULT_UNALIGNED=1 FAULT_COUNT="$work/calls-unaligned-pipe.txt" \
  "$bin/palcount" /dev/stdin >/dev/null
for run in xybake pipe; do
  counted "munmap_${run}_calls" "$(calls_of "$work/calls-unaligned-$run.txt" munmap 2)"
  counted "munmap_${run}_failed" "$(calls_of "$work/calls-unaligned-$run.txt" munmap 3)"
done

# --- peak memory: each program on a tiny input (its own size) and on the workloads
peak palcount_tiny8 - "$bin/palcount" "$inputs/tiny8.bmp"
peak palcount_map8_8192 - "$bin/palcount" "$inputs/map8_8192.bmp"
peak palcount_map8_16384 - "$bin/palcount" "$inputs/map8_16384.bmp"
peak palcount_tiny4 - "$bin/palcount" "$inputs/tiny4.bmp"
peak palcount_map4_8192 - "$bin/palcount" "$inputs/map4_8192.bmp"
peak palshift_tiny8 - "$bin/palshift" -c "--mapfile=$inputs/pairs8.txt" "--outfile=$out/m.bmp" "$inputs/tiny8.bmp"
peak palshift_map8_8192 - "$bin/palshift" -c "--mapfile=$inputs/pairs8.txt" "--outfile=$out/m.bmp" "$inputs/map8_8192.bmp"
peak palshift_tiny4 - "$bin/palshift" -c "--mapfile=$inputs/pairs4.txt" "--outfile=$out/m.bmp" "$inputs/tiny4.bmp"
peak palshift_map4_8192 - "$bin/palshift" -c "--mapfile=$inputs/pairs4.txt" "--outfile=$out/m.bmp" "$inputs/map4_8192.bmp"
peak xybake_empty - "$bin/xybake" --size=8192x8192 "$inputs/coords_empty.txt" -o "$out/m.db"
peak xybake_1m - "$bin/xybake" --size=8192x8192 "$inputs/coords_1m.txt" -o "$out/m.db"
peak xybake_4m - "$bin/xybake" --size=8192x8192 "$inputs/coords_4m.txt" -o "$out/m.db"
peak boxdump_1m "$work/answer_1m.txt" "$bin/boxdump" "$inputs/box_1m.pdb"
peak boxdump_256m "$work/answer_256m.txt" "$bin/boxdump" "$inputs/box_256m.pdb"
for peer in "cat $inputs/map8_8192.bmp" "cp $inputs/box_256m.pdb $out/cp.pdb"; do
  read -r -a words <<<"$peer"
  peak "peer_${words[0]}" - "${words[@]}"
done
peak peer_pillow_histogram - "$python" "$peers/histogram.py" "$inputs/map8_8192.bmp"

# --- where the time goes: a sampled profile of each program's main workload
# (perf with the cpu-clock software event, which works inside virtual machines)
profile() {
  local id=$1 stdin=$2
  shift 2
  local data=$work/perf-$id.data
  [[ $stdin == - ]] && stdin=/dev/null
  perf record -q -F 10000 -e cpu-clock -o "$data" "$@" >/dev/null 2>&1 <"$stdin" || return 0
  perf report -i "$data" --stdio --sort dso 2>/dev/null | grep '%' >"$work/profile-$id-dso.txt" || true
  perf report -i "$data" --stdio --sort sym 2>/dev/null | grep '%' | head -n 10 >"$work/profile-$id-sym.txt" || true
  rm -f "$data"
}
if command -v perf >/dev/null && perf record -q -e cpu-clock -o "$work/probe.data" true >/dev/null 2>&1; then
  rm -f "$work/probe.data"
  profile W1_palcount - "$bin/palcount" "$inputs/map8_8192.bmp"
  profile W2_palcount - "$bin/palcount" "$inputs/map4_8192.bmp"
  profile W3_palshift - "$bin/palshift" -c "--mapfile=$inputs/pairs8.txt" "--outfile=$out/p.bmp" "$inputs/map8_8192.bmp"
  profile W6_xybake - "$bin/xybake" --size=8192x8192 "$inputs/coords_1m.txt" -o "$out/p.db"
  rm -f "$out/box_256m.bin"  # a new file, as in the timed runs
  profile W7_boxdump "$work/answer_256m.txt" "$bin/boxdump" "$inputs/box_256m.pdb"
fi

# --- micro-benchmarks of the inner loops
IFS=';' read -r -a micro_programs <<<"$micro"
for program in "${micro_programs[@]}"; do
  [[ -n $program ]] || continue
  name=${program##*/}
  echo "== $name" >&2
  "$program" --benchmark_min_time=0.2 --benchmark_out_format=json \
    --benchmark_out="$work/json/micro-$name.json" >&2
done

# --- the machine, then the report
{
  printf 'cpu\t%s\n' "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  printf 'cores\t%s\n' "$(nproc)"
  printf 'memory\t%s\n' "$(free -g | awk '/^Mem:/ { print $2 " GiB" }')"
  printf 'kernel\t%s\n' "$(uname -sr)"
  printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf 'runs\t%s\n' "$runs"
  printf 'hyperfine\t%s\n' "$(hyperfine --version)"
  printf 'commit\t%s\n' "${BENCH_COMMIT:-$(git -C "$bench_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)}"
  printf 'load\t%s (start) %s (end)\n' "$load_at_start" "$(cut -d ' ' -f 1-3 /proc/loadavg)"
} >"$work/machine.tsv"

"$python" "$bench_dir/report.py" "$work" "$inputs" "$bench_dir/findings.md" >"$results"
echo "run.sh: wrote $results (copy it over bench/RESULTS.md to keep this run)" >&2
rm -rf "$out"
