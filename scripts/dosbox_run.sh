#!/usr/bin/env bash
# Runs DOS commands in DOSBox without a display and waits for them to end.
#
#   scripts/dosbox_run.sh [-t SECONDS] [-l LOG] [-c CYCLES] [-p CPUTYPE] DIR COMMAND...
#
# DIR (a host directory) becomes drive C:, the current drive. The COMMANDs
# run in order as lines of a batch with ECHO OFF, so the shell itself draws
# nothing on the screen between them; then DOSBox quits. Nothing is written
# to $HOME.
#
# -c CYCLES runs the emulated CPU on DOSBox's normal core at a fixed CYCLES
# per millisecond (about that many instructions) instead of the fastest
# setting: the BIOS tick count then measures emulated time, the same on
# every run whatever the host's load (bench/dos.sh). -p CPUTYPE emulates
# that processor (DOSBox's cputype: 386, 386_slow, 386_prefetch, 486_slow,
# pentium_slow) instead of the default, which has every instruction DOSBox
# knows. Nothing older than a 386 can be had (tests/dos/cpu_check_test.py
# runs the processor check on an emulated 8086 and 80286 instead).
#
# Exit status: 0 when DOSBox quit by itself; 124 when it was still running
# after SECONDS (default 60; a hung DOS program keeps DOSBox running
# silently) and was stopped; otherwise DOSBox's own failure. DOSBox's exit
# status says nothing about the DOS programs: they leave their results in
# files. DOSBox's messages go to LOG (default: discarded unless it fails).
set -euo pipefail

seconds=60
log=""
core=dynamic
cycles=1000000
cputype=auto
usage="usage: $0 [-t SECONDS] [-l LOG] [-c CYCLES] [-p CPUTYPE] DIR COMMAND..."
while getopts "t:l:c:p:" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    l) log=$OPTARG ;;
    c) core=normal
       cycles=$OPTARG
       [[ $cycles =~ ^[1-9][0-9]*$ ]] || { echo "$usage (CYCLES: a positive number)" >&2; exit 2; } ;;
    p) cputype=$OPTARG
       [[ $cputype =~ ^[a-z0-9_]+$ ]] || { echo "$usage (CPUTYPE: a DOSBox cputype)" >&2; exit 2; } ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
  echo "$usage" >&2
  exit 2
fi
dir=$(cd "$1" && pwd)
shift
command -v dosbox >/dev/null || { echo "dosbox_run: dosbox is not installed (scripts/setup.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
conf=$work/dosbox.conf
[ -n "$log" ] || log=$work/dosbox.log

# core=dynamic with fixed cycles is the fastest measured setting for short
# runs; "max" ramps up too slowly to help them. Timing runs (-c) use the
# normal core, whose cycles are counted per instruction.
{
  printf '%s\n' '[sdl]' 'output=surface' '[dosbox]' 'machine=svga_s3' 'memsize=16' \
    '[cpu]' "core=$core" "cputype=$cputype" "cycles=fixed $cycles" \
    '[mixer]' 'nosound=true' '[speaker]' 'pcspeaker=false' '[autoexec]'
  printf 'mount c "%s"\n' "$dir"
  printf '%s\n' 'c:' '@echo off'
  printf '%s\n' "$@"
  printf '%s\n' 'exit'
} >"$conf"

status=0
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=$work \
  timeout -k 5 "$seconds" dosbox -conf "$conf" -noconsole >"$log" 2>&1 </dev/null || status=$?
if [ $status -eq 124 ] || [ $status -eq 137 ]; then
  echo "dosbox_run: DOSBox did not finish within ${seconds}s (a DOS program hung); stopped it" >&2
  exit 124
fi
if [ $status -ne 0 ]; then
  echo "dosbox_run: DOSBox failed with status $status; its output:" >&2
  cat "$log" >&2
  exit $status
fi
