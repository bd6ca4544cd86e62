# Sourced by the bash scripts that need a private system bus (the demo, the package and the
# examples tests). start_private_bus <folder> starts a dbus-daemon that listens in <folder>,
# with the tree's bus.conf and a policy that lets this user own and call anything; it appends
# the daemon's pid to the caller's array `pids` (whose cleanup ends it) and exports
# DBUS_SYSTEM_BUS_ADDRESS.
private_bus_tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

start_private_bus() {
  local dir=$1
  cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$dir/bus</listen>
  <include>$private_bus_tree/tools/testbus/bus.conf</include>
  <policy user="$(id -un)">
    <allow own="*"/>
    <allow send_destination="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=3 \
    3>"$dir/address" 2>"$dir/bus.log" &
  pids+=($!)
  for _ in $(seq 200); do [[ -s $dir/address ]] && break; sleep 0.05; done
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n1 "$dir/address")
  export DBUS_SYSTEM_BUS_ADDRESS
}
