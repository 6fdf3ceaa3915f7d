#!/usr/bin/env bash
# Installs the pinned npm clients of the control API tests into a folder of the build tree:
#   install-peers.sh DIR
# Prints nothing on success; exits non-zero when npm or the registry is unavailable.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$1
[[ -f $dir/node_modules/eventsource/package.json ]] && exit 0
mkdir -p "$dir"
cp "$here/package.json" "$dir/package.json"
# One installer at a time when several test programs start together.
exec 9>"$dir/.lock"
flock 9
[[ -f $dir/node_modules/eventsource/package.json ]] && exit 0
cd "$dir"
npm install --no-audit --no-fund --loglevel=error >/dev/null
