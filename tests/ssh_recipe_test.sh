#!/bin/bash
# ssh_recipe_test.sh - runs the README's recipe for several machines as a user
# runs it: from the user's home, against two ssh hosts started here, first
# with a home that the hosts share (as an NFS home on a cluster), then with a
# home of its own on each host.
#
#   tests/ssh_recipe_test.sh README.md BIN_DIR EXAMPLES_DIR
#
# The recipe is the ```sh block of the README that uses --sshlogin, taken as
# it stands. Each host is an sshd on a free port of 127.0.0.1 in a UTS
# namespace of its own (so that `hostname` differs), with a throwaway host key,
# users made for the run and a copy of the programs on the PATH of its logins.
# The maps have spaces and shell-special characters in their names, and one
# of them is no BMP. Each layout must keep every map byte for byte, bring back
# every preview equal to a local run's, report the broken map tagged with its
# file and end with a non-zero status, and leave nothing on the hosts.
# Everything made (users, keys, files, servers) is removed at the end.
# Needs root; exits 77 (skipped) when not root or a package is missing.
set -euo pipefail

skip() {
  echo "skipped: $*"
  exit 77
}

if [ $# -ne 3 ]; then
  echo "usage: $0 MARKDOWN_FILE BIN_DIR EXAMPLES_DIR" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || skip "only root may add the users and start the ssh servers this needs"
for tool in /usr/sbin/sshd ssh ssh-keygen parallel rsync unshare hostname useradd userdel runuser; do
  command -v "$tool" >/dev/null ||
    skip "no $tool here (apt-get install openssh-server openssh-client parallel rsync)"
done

readme=$1
bin=$(cd "$2" && pwd)
examples=$(cd "$3" && pwd)
recipe=$(awk '/^```sh$/ { block = ""; inside = 1; next }
              /^```$/ { if (inside && block ~ /--sshlogin/) { printf "%s", block; exit } inside = 0 }
              inside { block = block $0 "\n" }' "$readme")
if [ -z "$recipe" ]; then
  echo "FAIL: no sh block with --sshlogin in $readme" >&2
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- what is made here, and its removal

scratch=$(mktemp -d /tmp/ssh-recipe.XXXXXX)
chmod 755 "$scratch"  # the users' homes are inside
tag=$$
local_user=tvl$tag     # runs the recipe
host_users=(tva$tag tvb$tag)  # the hosts' own users, for separate homes
made_users=()
server_pids=()

cleanup() {
  local pid user
  for pid in "${server_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # A session that outlived its server would keep its user.
  for user in "${made_users[@]}"; do
    for pid in $(ps -u "$user" -o pid= 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  for user in "${made_users[@]}"; do
    userdel "$user" >/dev/null 2>&1 || echo "could not remove the user $user" >&2
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

add_user() {
  useradd --no-create-home --home-dir "$scratch/home-$1" --shell /bin/sh --password '*' "$1"
  made_users+=("$1")
}

# The home of a user: what /etc/skel gives, owned by the user.
make_home() {
  local home=$scratch/home-$1
  rm -rf "$home"
  cp -R /etc/skel "$home"
  chown -R "$1:" "$home"
  chmod 755 "$home"
}

# --- the ssh hosts

mkdir -p /run/sshd  # sshd's privilege separation folder, as the package's own boot setup makes it
ssh-keygen -q -t ed25519 -N '' -C '' -f "$scratch/client_key"
cp "$scratch/client_key.pub" "$scratch/authorized_keys"

add_user "$local_user"
for user in "${host_users[@]}"; do add_user "$user"; done

ports=()
# Whether the process is there and not a zombie waiting for its parent.
running() {
  local state
  state=$(ps -o stat= -p "$1") && [ "${state:0:1}" != Z ]
}
# Starts the host node$1 on a free port, its programs in its own folder.
start_host() {
  local n=$1 dir=$scratch/host$1 try port pid
  mkdir -p "$dir/bin"
  cp "$bin"/* "$dir/bin/"
  chmod -R a+rX "$dir"
  ssh-keygen -q -t ed25519 -N '' -C '' -f "$dir/host_key"
  for try in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    rm -f "$dir/sshd.pid"
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $scratch/authorized_keys
AllowUsers $local_user ${host_users[*]}
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
MaxStartups 100
MaxSessions 100
SetEnv PATH=$dir/bin:/usr/bin:/bin
LogLevel VERBOSE
EOF
    unshare --uts sh -c 'hostname "$1" && exec /usr/sbin/sshd -D -f "$2" -E "$3"' sh "node$n" \
      "$dir/sshd_config" "$dir/sshd.log" </dev/null &
    pid=$!
    # Ready once it has bound its port and written its pid; gone if the port was taken.
    local waited=0
    while [ ! -s "$dir/sshd.pid" ] && running "$pid" && [ "$waited" -lt 400 ]; do
      sleep 0.05
      waited=$((waited + 1))
    done
    if [ -s "$dir/sshd.pid" ]; then
      server_pids+=("$pid")
      ports[$n]=$port
      return 0
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "FAIL: the ssh server node$n did not start:" >&2
  cat "$dir/sshd.log" >&2
  exit 1
}
start_host 1
start_host 2

# The user's ssh setup: host1 and host2 logging in as the given users.
write_ssh_config() {
  local home=$scratch/home-$local_user
  mkdir -p "$home/.ssh"
  cp "$scratch/client_key" "$home/.ssh/id_ed25519"
  cp "$scratch/client_key.pub" "$home/.ssh/id_ed25519.pub"
  {
    echo "Host host1"
    echo "  HostName 127.0.0.1"
    echo "  Port ${ports[1]}"
    echo "  User $1"
    echo "Host host2"
    echo "  HostName 127.0.0.1"
    echo "  Port ${ports[2]}"
    echo "  User $2"
    echo "Host *"
    echo "  StrictHostKeyChecking no"
    echo "  UserKnownHostsFile /dev/null"
    echo "  BatchMode yes"
    echo "  LogLevel ERROR"
  } >"$home/.ssh/config"
  chown -R "$local_user:" "$home/.ssh"
  chmod 700 "$home/.ssh"
  chmod 600 "$home/.ssh/"*
}

# Runs a command as the user, in the user's home, for two minutes at most
# (so that a host that hangs fails the test, which then cleans up).
as_local_user() {
  local home=$scratch/home-$local_user
  (cd "$home" && timeout -k 10 120 runuser -u "$local_user" -- env -i HOME="$home" USER="$local_user" \
    LOGNAME="$local_user" SHELL=/bin/bash PATH="$bin:/usr/bin:/bin" LC_ALL=C "$@")
}

# --- the maps

# Folder, name and content (a file of examples/) of each map; the last is no BMP.
maps=(
  "north|map.bmp|map.bmp"
  "north|coast4.bmp|coast4.bmp"
  "north|it's here.bmp|map.bmp"
  "north|\$HOME;ls.bmp|coast4.bmp"
  "south coast|map.bmp|coast4.bmp"
  "south coast|two  spaces.bmp|map.bmp"
  "south coast|\"quoted\" & (1).bmp|coast4.bmp"
  "south coast|back\\slash.bmp|map.bmp"
  "isles & bays|map.bmp|map.bmp"
  "isles & bays|star*.bmp|coast4.bmp"
  "isles & bays|\`tick\`.bmp|map.bmp"
  "isles & bays|-dash.bmp|coast4.bmp"
  "north|broken map.bmp|places.txt"
)

# Writes the maps into home/maps, and the preview of each into the expected
# folder as a local run of the recipe's command writes it.
make_maps() {
  local home=$1 expected=$2 entry folder name source
  rm -rf "$home/maps" "$expected"
  for entry in "${maps[@]}"; do
    IFS='|' read -r folder name source <<<"$entry"
    mkdir -p "$home/maps/$folder" "$expected/$folder"
    cp "$examples/$source" "$home/maps/$folder/$name"
    [ "$source" = places.txt ] && continue
    "$bin/palshift" -g --map=auto --pallette=gray --pallette=reverse \
      --outfile="$expected/$folder/${name%.bmp}-grey.bmp" "$examples/$source" >/dev/null
  done
  chown -R "$local_user:" "$home/maps"
}

# Every file under a folder with its size and owner, sorted, for comparing a
# home before and after.
listing() {
  (cd "$1" && find . -mindepth 1 -printf "%y %u %s %p\n" | LC_ALL=C sort)
}

# The same of the user's home, less what parallel keeps there of this
# machine for itself (as it does for any run).
own_cache=" \./\.parallel(/tmp(/sshlogin(/$(hostname | sed "s/[.]/[.]/g")(/.*)?)?)?)?\$"
home_listing() {
  listing "$1" | grep -Ev "$own_cache" || true
}

# Runs the recipe in one layout and checks what it left.
run_layout() {
  local layout=$1 user1=$2 user2=$3
  local home=$scratch/home-$local_user expected=$scratch/expected
  local entry folder name source out status
  echo "--- $layout"
  make_home "$local_user"
  for user in "${host_users[@]}"; do make_home "$user"; done
  write_ssh_config "$user1" "$user2"
  [ "$(as_local_user ssh host1 hostname)" = node1 ] || fail "$layout: host1 is not node1"
  [ "$(as_local_user ssh host2 hostname)" = node2 ] || fail "$layout: host2 is not node2"
  make_maps "$home" "$expected"
  local before_local before_1 before_2
  before_local=$(home_listing "$home")
  before_1=$(listing "$scratch/home-$user1")
  before_2=$(listing "$scratch/home-$user2")
  : >"$scratch/host1/sshd.log"
  : >"$scratch/host2/sshd.log"

  status=0
  out=$(as_local_user bash -c "cd && $recipe" 2>&1) || status=$?
  printf '%s\n' "$out" | sed 's/^/  | /'

  [ "$status" -ne 0 ] || fail "$layout: a broken map, and the recipe ended with status 0"
  printf '%s\n' "$out" | grep -qF "maps/north/broken map.bmp"$'\t'"Error: Non-BMP" ||
    fail "$layout: no message tagged with the broken map"
  for entry in "${maps[@]}"; do
    IFS='|' read -r folder name source <<<"$entry"
    local map=$home/maps/$folder/$name preview=$home/maps/$folder/${name%.bmp}-grey.bmp
    cmp -s "$examples/$source" "$map" || fail "$layout: the map '$folder/$name' changed or is gone"
    if [ "$source" = places.txt ]; then
      [ ! -e "$preview" ] || fail "$layout: a preview of the broken map"
    elif ! cmp -s "$expected/$folder/${name%.bmp}-grey.bmp" "$preview"; then
      fail "$layout: the preview of '$folder/$name' is not a local run's"
    fi
  done
  # The user's home holds what it held and the previews, nothing else.
  local want
  want=$( (printf '%s\n' "$before_local"
           cd "$expected" && find . -type f -printf 'f %s %p\n' | while read -r kind size path; do
             printf 'f %s %s ./maps/%s\n' "$local_user" "$size" "${path#./}"
           done) | LC_ALL=C sort)
  [ "$(home_listing "$home")" = "$want" ] ||
    fail "$layout: the user's home holds other files: $(diff <(echo "$want") <(home_listing "$home") || true)"
  if [ "$user1" != "$local_user" ]; then
    [ "$(listing "$scratch/home-$user1")" = "$before_1" ] || fail "$layout: host1's home keeps files"
    [ "$(listing "$scratch/home-$user2")" = "$before_2" ] || fail "$layout: host2's home keeps files"
  fi
  for user in "${made_users[@]}"; do
    [ -z "$(find /tmp /var/tmp /dev/shm -xdev -user "$user" 2>/dev/null | grep -v "^$scratch/")" ] ||
      fail "$layout: files of $user left in a temporary folder"
  done
  # Both hosts took part.
  grep -q "Accepted publickey for $user1 " "$scratch/host1/sshd.log" || fail "$layout: host1 ran nothing"
  grep -q "Accepted publickey for $user2 " "$scratch/host2/sshd.log" || fail "$layout: host2 ran nothing"
}

run_layout "home shared by the hosts" "$local_user" "$local_user"
run_layout "a home of its own on each host" "${host_users[0]}" "${host_users[1]}"

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "both layouts passed"
