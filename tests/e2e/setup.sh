#!/bin/sh
# Stands in for the release's installer in the end-to-end test (it becomes setup.exe in the
# release archive): it records how it was started, waits until the installed program has
# ended, puts the new build in its place and, when asked to restart (/R), starts it again
# with the arguments that follow /ARGS.
set -eu

install_dir='@INSTALL_DIR@'
record_dir='@RECORD_DIR@'
program="$install_dir/ovalin-updater"
payload="$(dirname "$0")/ovalin-updater"

# One argument a line, put in place whole.
printf '%s\n' "$@" > "$record_dir/installer-args.part"
mv "$record_dir/installer-args.part" "$record_dir/installer-args"

running() {
  for link in /proc/[0-9]*/exe; do
    [ "$(readlink "$link" 2>/dev/null)" = "$program" ] && return 0
  done
  return 1
}

waited=0
while running; do
  waited=$((waited + 1))
  if [ "$waited" -gt 300 ]; then
    echo "the installed program did not end" > "$record_dir/installer-failed"
    exit 1
  fi
  sleep 0.1
done

# A running program's file is never written over: the new one is renamed into place.
cp "$payload" "$install_dir/.ovalin-updater.new"
chmod 755 "$install_dir/.ovalin-updater.new"
mv -f "$install_dir/.ovalin-updater.new" "$program"

restart=no
for argument in "$@"; do
  [ "$argument" = "/R" ] && restart=yes
  [ "$argument" = "/ARGS" ] && break
done
if [ "$restart" = yes ]; then
  while [ "$#" -gt 0 ] && [ "$1" != "/ARGS" ]; do shift; done
  [ "$#" -gt 0 ] && shift
  "$program" "$@" > "$record_dir/relaunched.log" 2>&1 < /dev/null &
  echo "$!" > "$record_dir/relaunched.pid.part"
  mv "$record_dir/relaunched.pid.part" "$record_dir/relaunched.pid"
fi
echo done > "$record_dir/installer-done"
