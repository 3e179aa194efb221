#!/usr/bin/env bash
# Runs setup.sh against stand-ins for dpkg-query, apt-cache, apt-get, id and sudo. PATH holds
# only the stand-ins (and env), so the real package tools can never be reached from here.
# Usage: SetupScriptTests.sh <path to setup.sh>
set -uo pipefail

setup_script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stubs=$work/stubs
mkdir -p "$stubs"
ln -s "$(command -v env)" "$stubs/env"
# A reader that stops early (grep -q) must be on PATH, so that using one shows as a broken pipe.
ln -s "$(command -v grep)" "$stubs/grep"

# Each stand-in reads its scenario from STUB_* variables and appends what it was asked to STUB_LOG.
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/bash
pkg=${!#}
for m in $STUB_MISSING; do
  if [ "$m" = "$pkg" ]; then
    echo "dpkg-query: no packages found matching $pkg" >&2
    exit 1
  fi
done
printf 'install ok installed'
EOF

# The policy of a package with a long version table: far more than a pipe holds, written line by
# line as apt-cache does, so a reader that leaves after the candidate line breaks the pipe.
cat >"$stubs/apt-cache" <<'EOF'
#!/bin/bash
echo "apt-cache $*" >>"$STUB_LOG"
pkg=$2
candidate="1.3.17+ds-2"
installed="(none)"
for m in $STUB_NO_CANDIDATE; do
  [ "$m" = "$pkg" ] && candidate="(none)"
done
echo "$pkg:"
echo "  Installed: $installed"
echo "  Candidate: $candidate"
echo "  Version table:"
if [ "$candidate" != "(none)" ]; then
  for ((i = 0; i < 4000; i++)); do
    echo "     1.3.17+ds-2~bpo$i 100"
    echo "        100 http://deb.debian.org/debian bookworm-backports/main amd64 Packages"
  done
fi
EOF

cat >"$stubs/apt-get" <<'EOF'
#!/bin/bash
echo "apt-get $*" >>"$STUB_LOG"
case "$1" in
  update) echo "Reading package lists... Done" ;;
  install) echo "Setting up ${!#} ..." ;;
esac
EOF

cat >"$stubs/id" <<'EOF'
#!/bin/bash
[ "$1" = "-u" ] && echo "$STUB_UID"
EOF

cat >"$stubs/sudo.in" <<'EOF'
#!/bin/bash
echo "sudo $*" >>"$STUB_LOG"
while [[ "${1-}" == -* ]]; do shift; done
exec "$@"
EOF
chmod +x "$stubs"/*

failures=0
fail() {
  echo "FAIL [$label]: $*"
  echo "  stdout: $(cat "$work/out")"
  echo "  stderr: $(cat "$work/err")"
  echo "  calls:  $(cat "$work/log")"
  failures=$((failures + 1))
}

# label | arguments | missing | without candidate | uid | sudo on PATH | exit | stdout has | stderr has | install call ("-": none)
cases=(
  "all present||||0|no|0|setup: all packages present||-"
  "one missing, available||libenet-dev||0|no|0|setup: done||install -y --no-install-recommends libenet-dev"
  "two missing, available||libenet-dev xdotool||0|no|0|setup: installing libenet-dev xdotool||install -y --no-install-recommends libenet-dev xdotool"
  "one missing, no candidate||libenet-dev|libenet-dev|0|no|1||setup: package libenet-dev is not available|-"
  "check, all present|--check|||0|no|0|setup: all packages present||-"
  "check, one missing|--check|libenet-dev||0|no|1|setup: missing libenet-dev (can be installed: 1.3.17+ds-2)||-"
  "check, no candidate|--check|libenet-dev|libenet-dev|0|no|1|setup: missing libenet-dev (cannot be installed||-"
  "not root, all present||||1000|no|0|setup: all packages present||-"
  "not root, with sudo||libenet-dev||1000|yes|0|setup: done||install -y --no-install-recommends libenet-dev"
  "not root, no sudo||libenet-dev||1000|no|1||setup: run ./setup.sh as root|-"
  "unknown argument|--install|||0|no|2||usage:|-"
)

for row in "${cases[@]}"; do
  IFS='|' read -r label args missing nocand uid sudo want_rc want_out want_err want_install <<<"$row"
  : >"$work/log"
  rm -f "$stubs/sudo"
  [ "$sudo" = yes ] && cp "$stubs/sudo.in" "$stubs/sudo"
  # shellcheck disable=SC2086
  PATH=$stubs STUB_LOG=$work/log STUB_MISSING=$missing STUB_NO_CANDIDATE=$nocand STUB_UID=$uid \
    /bin/bash "$setup_script" $args >"$work/out" 2>"$work/err"
  rc=$?
  [ "$rc" = "$want_rc" ] || fail "exit $rc, expected $want_rc"
  if [ -n "$want_out" ] && ! grep -qF -- "$want_out" "$work/out"; then fail "stdout lacks \"$want_out\""; fi
  if [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$work/err"; then fail "stderr lacks \"$want_err\""; fi
  installs=$(grep '^apt-get install' "$work/log" || true)
  if [ "$want_install" = "-" ]; then
    [ -z "$installs" ] || fail "installed something: $installs"
  else
    [ "$installs" = "apt-get $want_install" ] || fail "install call was \"$installs\", expected \"apt-get $want_install\""
  fi
  if [ "$sudo" = yes ] && ! grep -q '^sudo env DEBIAN_FRONTEND=noninteractive apt-get install' "$work/log"; then
    fail "install did not go through sudo"
  fi
  if [[ "$args" == --check* ]] && grep -q '^apt-get' "$work/log"; then
    fail "--check ran apt-get"
  fi
  if [ "$uid" != 0 ] && [ "$sudo" != yes ] && grep -q '^apt-get' "$work/log"; then
    fail "ran apt-get without root"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all ${#cases[@]} cases passed"
