#!/usr/bin/env bash
# Runs a program on a display of its own, the one the end-to-end scripts use:
#   with_display.sh <width>x<height> <program> [arguments...]
# Exit 77 (skipped) where no display can start; otherwise the program's own exit code.
set -u
WORK=$(mktemp -d)
source "$(dirname "$0")/e2e_lib.sh"
trap cleanup_e2e EXIT
new_display run "$1"
shift
"$@"
exit $?
