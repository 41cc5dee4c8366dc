#!/bin/bash
# check_packages.sh - builds the packages of a build folder and checks that
# what they install works and that their documents hold together.
#
#   tests/check_packages.sh build-release    # Linux: .deb and .tar.gz
#   tests/check_packages.sh build-release-arm64 build-release  # another machine's
#   tests/check_packages.sh build-windows    # Windows: .zip
#
# Linux: lintian finds no error and no warning in the .deb, and none of its
# hardening or unneeded-section notes; the .deb is unpacked into a scratch
# root with dpkg -x, it must hold the four programs and nothing else, each
# installed program runs once and on the sample data, the manual pages must
# render without warnings, and the .tar.gz must hold the same programs, pages
# and documents (but for Debian's copyright, changelog.gz and lintian
# overrides). The programs of another machine (arm64, s390x) run under
# qemu-user; given a second build folder, of the build machine, whose
# packages are built, its .deb must hold the same pages and documents and its
# programs give the same bytes on the sample data. Windows: the
# .zip must hold the four .exe files, no other, and their pages as text; its
# texts have CR LF line ends; when the build has its wine launcher, each .exe
# runs once under wine. Both: the programs that hold the bitmap library name
# its source by its path in the project; every link of the installed README and
# formats.md resolves inside the package, the installed README (and the
# zip's guide.md) is the user's guide, with no word of building, and the
# installed pages name where formats.md is installed; the .deb holds the bash
# completion of each program.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1/CPackConfig.cmake" ] || [ ! -f "$1/programs.txt" ] ||
   { [ $# -eq 2 ] && [ ! -f "$2/programs.txt" ]; }; then
  echo "usage: $0 BUILD_DIR [REFERENCE_BUILD_DIR] (configured and built build folders)" >&2
  exit 2
fi
command -v man >/dev/null || { echo "$0: man not found, needed to check the pages (apt-get install man-db)" >&2; exit 2; }
command -v lintian >/dev/null || { echo "$0: lintian not found, needed to check the .deb (apt-get install lintian)" >&2; exit 2; }
build=$(cd "$1" && pwd)
reference=""
[ $# -lt 2 ] || reference=$(cd "$2" && pwd)
examples=$(cd "$(dirname "$0")/../examples" && pwd)
# The programs, one a line, as the build's CMakeLists.txt names them.
mapfile -t programs <"$build/programs.txt"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect STATUS STDERR_START COMMAND...: runs the command with no input and
# checks its exit status and the start of its standard error.
expect() {
  local status=$1 err_start=$2 got=0
  shift 2
  "$@" </dev/null >"$scratch/out" 2>"$scratch/err" || got=$?
  if [ "$got" -ne "$status" ]; then
    fail "$* exited with $got, expected $status"
  elif [ "$(head -c "${#err_start}" "$scratch/err")" != "$err_start" ]; then
    fail "$*: standard error does not start with '$err_start'"
  else
    echo "ok: $*"
  fi
}

# run_examples FOLDER BIN LAUNCHER...: the programs of BIN, started by the
# launcher (none, or an emulator), at work on the sample data in FOLDER, each
# job leaving its files, its standard output and error and its exit status.
run_examples() {
  local folder=$1 bin=$2
  shift 2
  mkdir -p "$folder" && cp "$examples"/* "$folder"
  printf '\n' >"$folder/boxdump-answers"
  # job NAME INPUT PROGRAM ARG...
  job() {
    local name=$1 input=$2 program=$3 status=0
    shift 3
    (cd "$folder" && "${launcher[@]}" "$bin/$program" "$@" <"$input" >"$name.out" 2>"$name.err") || status=$?
    echo "$status" >"$folder/$name.status"
  }
  local launcher=("$@")
  job palcount-map /dev/null palcount map.bmp
  job palcount-coast4 /dev/null palcount coast4.bmp
  job palshift-sorted /dev/null palshift -g --map=auto --outfile=map-sorted.bmp map.bmp
  job palshift-grey /dev/null palshift -p --pallette=gray --pallette=reverse --outfile=map-grey.bmp map-sorted.bmp
  job palshift-recoloured /dev/null palshift -c --mapfile=palette.map --outfile=map-recoloured.bmp map.bmp
  job xybake-places /dev/null xybake --size=640x480 places.txt -o places.xy
  job boxdump-sample boxdump-answers boxdump sample.pdb
}

# check_source_names PROGRAM...: each program that holds the bitmap library
# names its source, in an assertion's report, by its path in the project
# alone, not by the folder it was built in.
check_source_names() {
  local program
  for program in "$@"; do
    if LC_ALL=C grep -qaP '\x00bitmap/llbmp\.cpp\x00' "$program"; then
      echo "ok: $(basename "$program") names bitmap/llbmp.cpp by its path in the project"
    else
      fail "$(basename "$program") does not name bitmap/llbmp.cpp by its path in the project"
    fi
  done
}

# check_links DOC...: every relative link of each Markdown DOC leads to a file
# or folder of the package, in DOC's folder or below it.
check_links() {
  local doc target broken
  for doc in "$@"; do
    if [ ! -f "$doc" ]; then
      fail "the package lacks ${doc#"$scratch"/}"
      continue
    fi
    broken=0
    while IFS= read -r target; do
      case $target in *:* | '#'*) continue ;; esac
      target=${target%%#*}
      if [[ $target == /* || /$target/ == */../* || ! -e $(dirname "$doc")/$target ]]; then
        fail "${doc#"$scratch"/}: the link to $target leads nowhere in the package"
        broken=1
      fi
    done < <(grep -o '](\([^) ]*\))' "$doc" | sed 's/^](//; s/)$//' | tr -d '\r')
    if [ "$broken" -eq 0 ]; then
      echo "ok: every link of ${doc#"$scratch"/} resolves"
    fi
  done
}

# check_users_guide TEXT...: each installed guide is written for those who
# use the programs: it tells nothing of building, testing or CI.
check_users_guide() {
  local text
  for text in "$@"; do
    if grep -qiE 'cmake|ctest|preset|\.ci/|build-(release|windows)' "$text"; then
      fail "${text#"$scratch"/} tells how to build: $(grep -iE -m 1 'cmake|ctest|preset|\.ci/|build-' "$text")"
    else
      echo "ok: ${text#"$scratch"/} is a user's guide"
    fi
  done
}

# check_crlf TEXT...: every line of each TEXT ends in CR LF.
check_crlf() {
  local text lines crlf
  for text in "$@"; do
    lines=$(tr -cd '\n' <"$text" | wc -c)
    crlf=$(grep -c $'\r$' "$text" || true)
    if [ "$lines" -eq 0 ] || [ "$crlf" -ne "$lines" ]; then
      fail "${text#"$scratch"/}: $crlf of its $lines lines end in CR LF"
    else
      echo "ok: ${text#"$scratch"/} has CR LF line ends"
    fi
  done
}

# check_pages_name_formats BASE PAGE...: each manual page (roff, gzipped or
# not) names formats.md and the examples folder by their installed paths,
# which BASE (the package's root, or its top folder for a relative path)
# holds, and never by their paths in the source tree.
check_pages_name_formats() {
  local base=$1 page name path
  shift
  for page in "$@"; do
    if gzip -dcf "$page" | grep -q 'docs/formats\.md\|of the source tree'; then
      fail "${page#"$scratch"/} names the source tree"
    fi
    for name in formats examples; do
      path=$(gzip -dcf "$page" | sed -n "s/^\\.ds $name \\\\fI\\\\%\\([^\\\\]*\\)\\\\fP.*/\\1/p")
      if [ -n "$path" ] && [ ! -e "$base/$path" ]; then
        fail "${page#"$scratch"/} names $path, which the package does not hold"
      elif [ -n "$path" ]; then
        echo "ok: ${page#"$scratch"/} names $path"
      fi
    done
  done
}

check_linux() {
  local root=$scratch/root top=$scratch/tgz bin man doc deb tgz
  (cd "$build" && cpack -G "DEB;TGZ" >/dev/null)
  deb=$(ls "$build"/packages/ternvale_*.deb)
  tgz=$(ls "$build"/packages/ternvale-*-Linux*.tar.gz)
  dpkg -x "$deb" "$root"
  bin=$root/usr/bin
  man=$root/usr/share/man/man1
  doc=$root/usr/share/doc/ternvale
  # The emulator of another machine's programs, with the folder of its
  # loader and libraries (those of the cross compiler).
  local arch machine launch=() program
  arch=$(dpkg-deb -f "$deb" Architecture)
  case $arch in
    amd64) machine="X86-64" ;;
    arm64) machine="AArch64" launch=(qemu-aarch64 -L /usr/aarch64-linux-gnu) ;;
    s390x) machine="S/390" launch=(qemu-s390x -L /usr/s390x-linux-gnu) ;;
    *) fail "$(basename "$deb") is for $arch, which this check does not know"; return ;;
  esac
  [ "$arch" = "$(dpkg --print-architecture)" ] && launch=()
  if [ ${#launch[@]} -gt 0 ] && ! command -v "${launch[0]}" >/dev/null; then
    fail "${launch[0]} not found, needed to run the $arch programs (apt-get install qemu-user)"
    return
  fi
  for program in "${programs[@]}"; do
    readelf -h "$bin/$program" | grep -q "Machine: .*$machine" ||
      fail "$program of the $arch package is not a program of that machine"
  done

  if lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian" 2>/dev/null; then
    echo "ok: lintian finds no error and no warning in $(basename "$deb")"
  else
    fail "lintian on $(basename "$deb"): $(grep -v '^[IPX]:' "$scratch/lintian" | tr '\n' ' ')"
  fi
  # Hardened and stripped as Debian's own programs, which lintian tells.
  if grep -E 'hardening-|binary-has-unneeded-section' "$scratch/lintian" >"$scratch/hardening"; then
    fail "lintian on $(basename "$deb"): $(tr '\n' ' ' <"$scratch/hardening")"
  else
    echo "ok: lintian finds the programs of $(basename "$deb") hardened and stripped"
  fi
  [ "$(gzip -dcf "$doc/changelog.gz" 2>/dev/null | sed -n '1s/^ternvale (\([^)]*\)).*/\1/p')" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the first entry of changelog.gz is not the package's version $(dpkg-deb -f "$deb" Version)"

  [ "$(ls "$bin")" = "$(printf '%s\n' "${programs[@]}" | sort)" ] ||
    fail "the .deb's /usr/bin holds $(ls "$bin" | tr '\n' ' ')instead of the four programs"

  expect 1 "palcount - Calculate color distribution" "${launch[@]}" "$bin/palcount"
  expect 1 "palshift - Map and rearrange pixels" "${launch[@]}" "$bin/palshift"
  expect 1 "xybake - Compile Ternvale coordinate list" "${launch[@]}" "$bin/xybake"
  expect 0 "File to UnBox" "${launch[@]}" "$bin/boxdump"
  # One real job: the worked example compiles to its 48 documented bytes.
  expect 0 "" "${launch[@]}" "$bin/xybake" --size=640x480 "$examples/worked.txt" -o "$scratch/worked.xy"
  cmp -s "$scratch/worked.xy" "$examples/worked.xy" || fail "installed xybake: worked.xy differs"
  check_source_names "$bin/palcount" "$bin/palshift"
  # The sample data, as the demo takes it: every job succeeds, and gives the
  # same bytes as the build machine's programs.
  run_examples "$scratch/examples" "$bin" "${launch[@]}"
  if grep -qv '^0$' "$scratch"/examples/*.status; then
    fail "on the sample data, $(grep -lv '^0$' "$scratch"/examples/*.status | xargs -n1 basename | tr '\n' ' ')exited with a failure"
  else
    echo "ok: the $arch programs do every job on the sample data"
  fi
  if [ -n "$reference" ]; then
    # The same pages and documents as the build machine's package.
    local reference_deb
    reference_deb=$(ls "$reference"/packages/ternvale_*.deb 2>/dev/null || true)
    if [ -z "$reference_deb" ]; then
      fail "$reference holds no .deb to compare with (tests/check_packages.sh $reference makes it)"
    elif dpkg -x "$reference_deb" "$scratch/reference-root" &&
         diff -r "$scratch/reference-root/usr/share" "$root/usr/share" >"$scratch/differ"; then
      echo "ok: the $arch .deb holds the same pages and documents as that of $(basename "$reference")"
    else
      fail "the $arch .deb and that of $(basename "$reference") hold different pages or documents: $(head -c 600 "$scratch/differ")"
    fi
    run_examples "$scratch/reference" "$reference/bin"
    if diff -r "$scratch/reference" "$scratch/examples" >"$scratch/differ"; then
      echo "ok: the $arch programs give the same bytes as those of $(basename "$reference") on the sample data"
    else
      fail "the $arch programs and those of $(basename "$reference") differ on the sample data: $(head -c 600 "$scratch/differ")"
    fi
  fi

  for program in "${programs[@]}"; do
    local page=$man/$program.1.gz
    [ -f "$page" ] || page=$man/$program.1
    if [ ! -f "$page" ]; then
      fail "no manual page for $program"
    elif [ -n "$(man --warnings -l "$page" 2>&1 >/dev/null)" ]; then
      fail "man --warnings -l $page warns"
    else
      echo "ok: man -l $page"
    fi
  done
  check_pages_name_formats "$root" "$man"/*
  check_links "$doc/README.md" "$doc/formats.md"
  check_users_guide "$doc/README.md"
  for program in "${programs[@]}"; do
    [ -f "$root/usr/share/bash-completion/completions/$program" ] || fail "no bash completion for $program"
  done

  mkdir "$top" && tar xzf "$tgz" -C "$top" && top=$(echo "$top"/ternvale-*)
  diff <(cd "$root/usr" && find bin share -type f ! -name copyright ! -name changelog.gz ! -path 'share/lintian/*' | sort) \
       <(cd "$top" && find bin share -type f | sort) \
    >/dev/null || fail "the .tar.gz and the .deb hold different programs, pages or documents"
  for program in "${programs[@]}"; do
    cmp -s "$bin/$program" "$top/bin/$program" || fail "the .tar.gz and the .deb hold different ${program}s"
  done
  check_pages_name_formats "$top" "$top"/share/man/man1/*
  check_links "$top/share/doc/ternvale/README.md" "$top/share/doc/ternvale/formats.md"
}

check_windows() {
  local zip listing top
  (cd "$build" && cpack -G ZIP >/dev/null)
  zip=$(ls "$build"/packages/ternvale-*-win32.zip)
  listing=$(cmake -E tar tf "$zip")
  for program in "${programs[@]}"; do
    grep -q "/$program\.exe$" <<<"$listing" || fail "$zip lacks $program.exe"
    grep -q "/man/$program\.txt$" <<<"$listing" || fail "$zip lacks man/$program.txt"
  done
  [ "$(grep -c '\.exe$' <<<"$listing")" -eq "${#programs[@]}" ] ||
    fail "$zip holds other .exe files than the four programs"
  [ "$failures" -eq 0 ] && echo "ok: $zip holds the four programs and their pages"

  (cd "$scratch" && cmake -E tar xf "$zip")
  top=$(echo "$scratch"/ternvale-*-win32)
  check_crlf "$top/LICENSE" "$top/README.md" "$top/guide.md" "$top/formats.md" "$top"/man/*.txt
  check_links "$top/README.md" "$top/guide.md" "$top/formats.md"
  check_users_guide "$top/README.md" "$top/guide.md"
  # The pages name formats.md beside the programs, where the package holds it.
  [ -f "$top/formats.md" ] || fail "$zip lacks formats.md"
  check_source_names "$top/palcount.exe" "$top/palshift.exe"
  for page in "$top"/man/*.txt; do
    if tr -s ' \r\n' ' ' <"$page" | grep -q 'docs/formats\.md\|of the source tree'; then
      fail "${page#"$scratch"/} names the source tree"
    fi
  done
  if [ -x "$build/wine-run" ]; then
    expect 1 "palcount - Calculate color distribution" "$build/wine-run" "$top/palcount.exe"
    expect 1 "palshift - Map and rearrange pixels" "$build/wine-run" "$top/palshift.exe"
    expect 1 "xybake - Compile Ternvale coordinate list" "$build/wine-run" "$top/xybake.exe"
    "$build/wine-run" --stop-server  # the server those runs started
  fi
}

if grep -q '^CMAKE_SYSTEM_NAME:.*=Windows' "$build/CMakeCache.txt" ||
   grep -q 'CPACK_GENERATOR "ZIP"' "$build/CPackConfig.cmake"; then
  check_windows
else
  check_linux
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "all package checks passed"
