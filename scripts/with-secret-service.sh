#!/usr/bin/env bash
# Runs a command beside a desktop secret store of its own: a private D-Bus session bus and an
# unlocked gnome-keyring on it, in a scratch folder with its own HOME and XDG folders, so no
# real keyring is touched. The command gets DBUS_SESSION_BUS_ADDRESS; both daemons are stopped
# and the folder removed afterwards.
set -euo pipefail

for tool in dbus-daemon gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "with-secret-service: $tool is missing (run scripts/setup.sh)" >&2
    exit 1
  fi
done

dir=$(mktemp -d /tmp/quillmere-secrets.XXXXXX)
mkdir -p "$dir"/{home,data,config,cache,runtime}
chmod 700 "$dir/runtime"
bus_pid=""
keyring_pid=""

cleanup() {
  [[ -n $keyring_pid ]] && kill "$keyring_pid" 2>/dev/null || true
  [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

daemon_env=(env -i PATH="$PATH" LANG=C HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
  XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir/runtime")

# No service directories: nothing but the keyring below is started on the bus.
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=$dir/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
CONF
"${daemon_env[@]}" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
  --print-address=3 3>"$dir/address" 2>"$dir/bus.log" &
bus_pid=$!
for _ in $(seq 1 200); do
  [[ -s $dir/address ]] && break
  sleep 0.05
done
address=$(head -n 1 "$dir/address")
if [[ -z $address ]]; then
  echo "with-secret-service: the private session bus did not start" >&2
  exit 1
fi

printf 'quillmere-test' | "${daemon_env[@]}" DBUS_SESSION_BUS_ADDRESS="$address" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.log" 2>&1 &
keyring_pid=$!

# Ready once the keyring has made its login collection the default one.
ready=0
for _ in $(seq 1 400); do
  if DBUS_SESSION_BUS_ADDRESS="$address" dbus-send --session --print-reply --reply-timeout=2000 --dest=org.freedesktop.secrets \
      /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null |
      grep -q 'object path "/org/freedesktop/secrets/collection/'; then
    ready=1
    break
  fi
  sleep 0.05
done
if [[ $ready -ne 1 ]]; then
  echo "with-secret-service: the keyring did not come up on the private bus" >&2
  cat "$dir/keyring.log" >&2 || true
  exit 1
fi

export DBUS_SESSION_BUS_ADDRESS="$address"
set +e
"$@"
status=$?
set -e
exit $status
