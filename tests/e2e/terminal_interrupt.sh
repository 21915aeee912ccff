#!/usr/bin/env bash
# The POSIX console on a real terminal (tmux), driven by console_probe: what
# a normal run leaves, and what an interrupted run leaves. While the probe
# holds, the cursor is hidden and autowrap is off. A Ctrl-C, Ctrl-\, SIGTERM,
# SIGHUP or SIGQUIT asks it to stop: it ends as an interrupted installer
# does, with the cursor visible on a fresh line below the display, autowrap
# and echo on, one line on standard error, and the signal's usual status
# (128 + signal). A second signal to a run that does not stop (console_probe
# stuck) ends it at once, the terminal put back by the signal handler. On a
# terminal too small for the display the probe shows one progress line,
# which an interrupt leaves in place with the cursor below it.
#
# usage: terminal_interrupt.sh CONSOLE_PROBE

probe=$(realpath "$1")
source "$(dirname "$0")/tmux_lib.sh"

rule=$(repeat '─' 80)
bar_row="  $(repeat '█' 38)$(repeat '▒' 38)"

# The probe's display, rows 1 to 25.
display() {
  echo "             PROBE TITLE"
  echo "$rule"
  for ((r = 3; r <= 13; r++)); do echo; done
  echo "$bar_row"
  for ((r = 15; r <= 23; r++)); do echo; done
  echo "$rule"
  echo
}

# The same moved up one row: a 25-row terminal scrolls to give the prompt its
# line below the display.
display_scrolled() {
  display | tail -n +2
  echo
}

first_rows() {  # first_rows COUNT: the first COUNT lines of standard input
  head -n "$1"
}

dir=$e2e_work

# --- A normal run -----------------------------------------------------------
pane_start normal 80 25 "$dir" env LC_ALL=C.UTF-8 "$probe" run
check "normal run: exit status" 0 "$(pane_wait normal "$dir")"
check "normal run: pane size" "80 25" "$(pane_size normal)"
check "normal run: display" "$(display)" "$(pane_capture normal)"
check "normal run: cursor visible below the display" "1 25 1" "$(pane_cursor normal)"
check "normal run: autowrap back on" 1 "$(tm display-message -p -t e2e:normal '#{wrap_flag}')"
check "normal run: echo back on" echo "$(pane_echo normal)"

# --- Interrupted runs ---------------------------------------------------------
said="console_probe: interrupted"
# name columns rows how status mode: how is keys (Ctrl-C), keys-quit
# (Ctrl-\), a signal name, or twice (two SIGINTs to a probe that does not
# stop at the first)
cases=(
  "ctrl-c 80 25 keys 130 hold"
  "ctrl-backslash 80 25 keys-quit 131 hold"
  "term 100 30 TERM 143 hold"
  "hup 100 30 HUP 129 hold"
  "quit 100 30 QUIT 131 hold"
  "int-big 100 30 INT 130 hold"
  "twice 80 25 twice 130 stuck"
  "twice-big 100 30 twice 130 stuck"
)
for c in "${cases[@]}"; do
  read -r name columns rows how status mode <<<"$c"
  pane_start "$name" "$columns" "$rows" "$dir" env LC_ALL=C.UTF-8 "$probe" "$mode" "$dir/ready-$name"
  wait_file "$dir/ready-$name"
  pid=$(cat "$dir/ready-$name")
  pane_settle "$name"
  check "$name: held, cursor hidden" 0 "$(pane_cursor "$name" | cut -d' ' -f3)"
  check "$name: held, autowrap off" 0 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
  check "$name: held, display" "$(display)" "$(pane_capture "$name" | first_rows 25)"
  check "$name: held, typed keys not echoed" -echo "$(pane_echo "$name")"
  case $how in
    keys) tm send-keys -t "e2e:$name" C-c ;;
    keys-quit) tm send-keys -t "e2e:$name" 'C-\' ;;
    twice)
      kill -s INT "$pid"
      sleep 0.3
      kill -s INT "$pid"
      ;;
    *) kill -s "$how" "$pid" ;;
  esac
  check "$name: exit status" "$status" "$(pane_wait "$name" "$dir")"
  if [ "$mode" = stuck ] && [ "$rows" -eq 25 ]; then
    check "$name: display scrolled up one row" "$(display_scrolled)" "$(pane_capture "$name")"
    check "$name: cursor visible on the last row" "1 25 1" "$(pane_cursor "$name")"
  elif [ "$mode" = stuck ]; then
    check "$name: display in place" "$(display)" "$(pane_capture "$name" | first_rows 25)"
    check "$name: cursor visible below the display" "1 26 1" "$(pane_cursor "$name")"
  elif [ "$rows" -eq 25 ]; then
    # The line goes on the display's last row, and the terminal scrolls.
    check "$name: display and the line, scrolled up one row" \
      "$( (display | sed -n 2,24p; echo "$said"; echo))" "$(pane_capture "$name")"
    check "$name: cursor visible on the last row" "1 25 1" "$(pane_cursor "$name")"
  else
    check "$name: display and the line" "$(display | head -n 24; echo "$said")" \
      "$(pane_capture "$name" | first_rows 25)"
    check "$name: cursor visible below them" "1 26 1" "$(pane_cursor "$name")"
  fi
  check "$name: autowrap back on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
  check "$name: echo back on" echo "$(pane_echo "$name")"
done

# --- Stopped by Ctrl-Z, then continued -------------------------------------------
# In an interactive shell, as users stop a job: while the probe is stopped
# the terminal is the user's again (cursor visible, autowrap and echo on, the
# shell's lines below the display); after `fg` the probe takes it back and
# draws its display afresh over whatever came meanwhile. (A job can only be
# stopped where a shell with job control runs it: the kernel does not stop
# a process group that no such shell watches.)
name=stopped
tm new-window -d -n "$name" -c "$dir" env PS1='$ ' bash --norc --noprofile -i
tm resize-window -t "e2e:$name" -x 80 -y 25
pane_settle "$name"
tm send-keys -t "e2e:$name" "LC_ALL=C.UTF-8 '$probe' hold '$dir/ready-$name'" Enter
wait_file "$dir/ready-$name"
pid=$(cat "$dir/ready-$name")
pane_settle "$name"
check "$name: held, display" "$(display)" "$(pane_capture "$name" | first_rows 25)"
tm send-keys -t "e2e:$name" C-z
for ((i = 0; i < 100; i++)); do
  [ "$(ps -o stat= -p "$pid" | cut -c1)" = T ] && break
  sleep 0.05
done
check "$name: stopped" T "$(ps -o stat= -p "$pid" | cut -c1)"
pane_settle "$name"
check "$name: stopped, cursor visible" 1 "$(pane_cursor "$name" | cut -d' ' -f3)"
check "$name: stopped, autowrap on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
# (Echo is the shell's business now: its line editor switches it off itself.)
tm send-keys -t "e2e:$name" fg Enter
pane_settle "$name"
check "$name: continued, display drawn afresh" "$(display)" "$(pane_capture "$name" | first_rows 25)"
check "$name: continued, cursor hidden" 0 "$(pane_cursor "$name" | cut -d' ' -f3)"
check "$name: continued, autowrap off" 0 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
check "$name: continued, echo off" -echo "$(pane_echo "$name")"
tm send-keys -t "e2e:$name" C-c
for ((i = 0; i < 200; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
tm send-keys -t "e2e:$name" "echo \$? >'$dir/.status-$name'" Enter
wait_file "$dir/.status-$name"
check "$name: exit status" 130 "$(cat "$dir/.status-$name")"
check "$name: autowrap back on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"

# --- An interrupted run on a small terminal --------------------------------------
# One progress line instead of the display (the probe's bar is at 38 of 76
# cells: 50 %); autowrap is never switched off. The interrupt leaves the line
# and puts the visible cursor on the next one.
name=small
line=" 50% $(repeat '█' 27)$(repeat '▒' 27)"
pane_start "$name" 60 20 "$dir" env LC_ALL=C.UTF-8 "$probe" hold "$dir/ready-$name"
wait_file "$dir/ready-$name"
pid=$(cat "$dir/ready-$name")
pane_settle "$name"
check "$name: held, one progress line" "$line" "$(pane_capture "$name" | first_rows 1)"
check "$name: held, nothing else" "" "$(pane_capture "$name" | tail -n +2 | tr -d '\n')"
check "$name: held, cursor hidden" 0 "$(pane_cursor "$name" | cut -d' ' -f3)"
check "$name: held, autowrap untouched" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
check "$name: held, typed keys not echoed" -echo "$(pane_echo "$name")"
kill -s INT "$pid"
check "$name: exit status" 130 "$(pane_wait "$name" "$dir")"
check "$name: the line stays, the message below it" "$(printf '%s\n%s' "$line" "$said")" \
  "$(pane_capture "$name" | first_rows 2)"
check "$name: cursor visible on the next row" "1 3 1" "$(pane_cursor "$name")"
check "$name: echo back on" echo "$(pane_echo "$name")"

e2e_finish
