# Helpers for running a program in a tmux pane of a known size and reading
# the screen it leaves. Sourced by the end-to-end scripts.
#
# Each script gets its own tmux server (a socket named after the script and
# its process id, no configuration file) and its own scratch directory; both
# go away on exit, whatever the outcome. A program runs as the pane's command
# through bash, which writes its exit status to a file and then sleeps, so
# that the pane, and the screen the program left, stay as they were until
# the script has looked at them (tmux would otherwise close the pane, or
# write a "dead pane" line over the display).

set -euo pipefail

E2E_TIMEOUT=${E2E_TIMEOUT:-60}  # seconds to wait for a program in a pane
export TERM=${TERM:-xterm}
[ "$TERM" = dumb ] && export TERM=xterm

e2e_work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/kit-e2e.XXXXXX")")
e2e_socket="kit-e2e-$(basename "$0" .sh)-$$"
e2e_failures=0
e2e_checks=0

e2e_cleanup() {
  tmux -L "$e2e_socket" kill-server >/dev/null 2>&1 || true
  rm -rf "$e2e_work"
}
trap e2e_cleanup EXIT

tm() {
  tmux -u -L "$e2e_socket" -f /dev/null "$@"
}

# pane_start NAME COLUMNS ROWS DIR COMMAND...
# Runs COMMAND in DIR in a new window NAME of COLUMNS x ROWS. Its exit status
# will be in DIR/.status-NAME. SIGINT, SIGTERM, SIGHUP and SIGQUIT only end
# COMMAND, not the shell around it (the trap is reset to the default in
# COMMAND).
pane_start() {
  local name=$1 columns=$2 rows=$3 dir=$4
  shift 4
  rm -f "$dir/.status-$name"
  # bash reports a child killed by a signal ("Terminated") on its standard
  # error; that goes to a file, the command's own standard error to the pane.
  # A new window gets its size only after it has started: the wrapper waits
  # for it, so that the command sees the size it is tested at.
  local wrapper='exec 3>&2 2>"$STATUS_FILE.log"; trap : INT TERM HUP QUIT
    while [ "$(stty size)" != "$PANE_SIZE" ]; do sleep 0.05; done
    "$@" 2>&3 3>&-; echo $? > "$STATUS_FILE"; exec sleep 3600'
  local env=(-e "STATUS_FILE=$dir/.status-$name" -e "PANE_SIZE=$rows $columns")
  if ! tm has-session 2>/dev/null; then
    tm new-session -d -s e2e -n "$name" -x "$columns" -y "$rows" -c "$dir" "${env[@]}" \
      bash -c "$wrapper" _ "$@"
    tm set-option -g status off
  else
    tm new-window -d -n "$name" -c "$dir" "${env[@]}" bash -c "$wrapper" _ "$@"
    tm resize-window -t "e2e:$name" -x "$columns" -y "$rows"
  fi
}

# wait_file FILE: waits until FILE exists and is not empty, at most E2E_TIMEOUT.
wait_file() {
  local file=$1 waited=0
  while [ ! -s "$file" ]; do
    if [ "$waited" -ge $((E2E_TIMEOUT * 10)) ]; then
      echo "timed out after ${E2E_TIMEOUT}s waiting for $file" >&2
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# pane_wait NAME DIR: waits for the command of window NAME to end; prints its
# exit status.
pane_wait() {
  wait_file "$2/.status-$1"
  pane_settle "$1"
  cat "$2/.status-$1"
}

# pane_settle NAME: waits until tmux has taken in what the pane's program
# wrote: the screen, the cursor and the modes read the same twice in a row,
# 0.2 s apart (at most E2E_TIMEOUT). A program that has written everything
# may still have bytes in the pane's terminal that tmux has not read yet.
pane_settle() {
  local before="" now waited=0
  while :; do
    now=$(tm capture-pane -p -t "e2e:$1"
      tm display-message -p -t "e2e:$1" '#{cursor_x} #{cursor_y} #{cursor_flag} #{wrap_flag}')
    [ "$now" = "$before" ] && return 0
    if [ "$waited" -ge $((E2E_TIMEOUT * 5)) ]; then
      echo "pane $1 did not settle within ${E2E_TIMEOUT}s" >&2
      return 1
    fi
    before=$now
    sleep 0.2
    waited=$((waited + 1))
  done
}

# pane_capture NAME: the pane's screen, one line a row, trailing blanks trimmed.
pane_capture() {
  tm capture-pane -p -t "e2e:$1" | sed 's/ *$//'
}

# pane_cursor NAME: "column row visible", column and row counted from 1.
pane_cursor() {
  local x y flag
  read -r x y flag < <(tm display-message -p -t "e2e:$1" '#{cursor_x} #{cursor_y} #{cursor_flag}')
  echo "$((x + 1)) $((y + 1)) $flag"
}

# pane_echo NAME: "echo" or "-echo", the pane terminal's echo setting.
pane_echo() {
  stty -a -F "$(tm display-message -p -t "e2e:$1" '#{pane_tty}')" | grep -o -- '-\?\<echo\>' | head -n 1
}

# pane_size NAME: "columns rows" as tmux made them.
pane_size() {
  tm display-message -p -t "e2e:$1" '#{pane_width} #{pane_height}'
}

# check WHAT EXPECTED ACTUAL
check() {
  e2e_checks=$((e2e_checks + 1))
  if [ "$2" != "$3" ]; then
    e2e_failures=$((e2e_failures + 1))
    echo "FAIL: $1" >&2
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
  fi
}

# The closing line, and the script's status.
e2e_finish() {
  echo "$((e2e_checks - e2e_failures)) passed, $e2e_failures failed"
  [ "$e2e_failures" -eq 0 ]
}

# repeat TEXT COUNT
repeat() {
  local out="" i
  for ((i = 0; i < $2; i++)); do out+=$1; done
  printf '%s' "$out"
}
