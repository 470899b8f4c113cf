#!/usr/bin/env bash
# The main job: runs the system end to end with its local stand-ins.
set -euo pipefail
dir=${1:-build}
echo "demo: nothing to run yet"
