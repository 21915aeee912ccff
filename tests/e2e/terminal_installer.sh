#!/usr/bin/env bash
# The host installer, end to end: packed by mkinstaller from the demo product,
# run in tmux panes of 80x25 and 100x30 (the display in the top-left corner)
# in a UTF-8 and in an ASCII locale, in a pane of 60x20 (too small for the
# display: one progress line instead), and with its output in a file or a
# pipe. Each run must install the product and leave the finished display:
# title, notice, rules, heading, box, scale and the bar full over the whole
# track; below it the summary line, and the cursor visible below that, so a
# shell prompt never lands on the frame. Without a terminal the same display
# comes out once, as 25 lines of text, with no escape sequences; a pipe whose
# reader has gone changes nothing about the installation.
#
# usage: terminal_installer.sh MKINSTALLER PRODUCT_DIR STUB

mkinstaller=$(realpath "$1")
product=$(realpath "$2")
stub=$(realpath "$3")
source "$(dirname "$0")/tmux_lib.sh"
export LC_ALL=C.UTF-8  # this script counts characters, not bytes

title="Demo Product 2.5 - the terminal test"
notice="(C) 1993-1995 The Test Author"
installer=$e2e_work/install
"$mkinstaller" pack --stub "$stub" --quiet --keep CONFIG.DAT --title "$title" --notice "$notice" -o "$installer" "$product"
files=$(find "$product" -type f | wc -l)

# summary DIR: the summary line of a fresh installation into DIR.
summary() {
  echo "INSTALL: fresh installation in $1: $files files written, 0 kept, 0 passed over"
}

# fold_lines WIDTH: standard input with every line cut into pieces of WIDTH
# characters, as a terminal wraps it.
fold_lines() {
  local line
  while IFS= read -r line; do
    while [ ${#line} -gt "$1" ]; do
      printf '%s\n' "${line:0:$1}"
      line=${line:$1}
    done
    printf '%s\n' "$line"
  done
}

# on_screen COLUMNS ROWS: standard input as a terminal of that size shows it
# when it is written from the top row on (lines folded at the width; when
# they are more than the rows, the terminal scrolls and the last ROWS stay),
# padded with empty rows.
on_screen() {
  local lines r
  mapfile -t lines < <(fold_lines "$1")
  local first=$((${#lines[@]} > $2 ? ${#lines[@]} - $2 : 0))
  for ((r = first; r < ${#lines[@]}; r++)); do printf '%s\n' "${lines[r]}"; done
  for ((r = ${#lines[@]} - first; r < $2; r++)); do echo; done
}

# expected_display CHARSET: the 25 rows of the finished display, trailing
# blanks trimmed, in UTF-8 or in the ASCII stand-ins.
expected_display() {
  local h v tl tr bl br track bar
  if [ "$1" = utf8 ]; then
    h='─' v='│' tl='┌' tr='┐' bl='└' br='┘' bar='█'
  else
    h='-' v='|' tl='+' tr='+' bl='+' br='+' bar='#'
  fi
  local rule r
  rule=$(repeat "$h" 80)
  printf '%13s%s\n' '' "$title"
  printf '%8s%s\n' '' "$notice"
  echo "$rule"
  for ((r = 4; r <= 8; r++)); do echo; done
  printf '%29s%s\n' '' "SOFTWARE INSTALLATION"
  echo
  echo
  echo "$tl$(repeat "$h" 78)$tr"
  echo "$v 0%$(repeat ' ' 34)50%$(repeat ' ' 33)100% $v"
  echo "$v $(repeat "$bar" 76) $v"
  echo "$v$(repeat ' ' 78)$v"
  echo "$bl$(repeat "$h" 78)$br"
  for ((r = 17; r <= 23; r++)); do echo; done
  echo "$rule"
  echo
}

# fresh_dir NAME: an empty installation directory holding a copy of the installer.
fresh_dir() {
  local dir=$e2e_work/$1
  mkdir -p "$dir"
  cp "$installer" "$dir/INSTALL"
  echo "$dir"
}

# check_installed NAME DIR: the product's files are all there, as shipped.
check_installed() {
  local listing
  listing=$(diff -r --exclude=INSTALL --exclude='.status-*' "$product" "$2" 2>&1) || true
  check "$1: installed files equal the product" "" "$listing"
}

# --- On a terminal ------------------------------------------------------------
# name columns rows locale charset
cases=(
  "utf8-80x25 80 25 C.UTF-8 utf8"
  "utf8-100x30 100 30 C.UTF-8 utf8"
  "ascii-80x25 80 25 C ascii"
)
for c in "${cases[@]}"; do
  read -r name columns rows locale charset <<<"$c"
  dir=$(fresh_dir "$name")
  pane_start "$name" "$columns" "$rows" "$dir" env LC_ALL="$locale" ./INSTALL
  check "$name: exit status" 0 "$(pane_wait "$name" "$dir")"
  check "$name: pane size" "$columns $rows" "$(pane_size "$name")"
  # The display's rows 1 to 24, the summary from row 25 on, then the line
  # the cursor stands on: a terminal of 25 rows scrolls to make room.
  expected=$( (expected_display "$charset" | head -n 24; summary "$dir"; echo) | on_screen "$columns" "$rows")
  check "$name: the display, the summary below it" "$expected" "$(pane_capture "$name")"
  lines=$( (expected_display "$charset" | head -n 24; summary "$dir") | fold_lines "$columns" | wc -l)
  check "$name: cursor visible below the summary" "1 $((lines + 1 > rows ? rows : lines + 1)) 1" \
    "$(pane_cursor "$name")"
  check "$name: autowrap back on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
  check "$name: echo back on" echo "$(pane_echo "$name")"
  check_installed "$name" "$dir"
done

# A terminal smaller than the display: no clipped screen, one progress line
# (the percentage and a bar of 54 cells that fits 60 columns) left at 100 %,
# the summary below it. Nothing is cleared: what the pane showed before stays.
name=small-60x20
dir=$(fresh_dir "$name")
pane_start "$name" 60 20 "$dir" bash -c 'echo "before the run"; exec env LC_ALL=C.UTF-8 ./INSTALL'
check "$name: exit status" 0 "$(pane_wait "$name" "$dir")"
check "$name: pane size" "60 20" "$(pane_size "$name")"
expected=$( (echo "before the run"; echo "100% $(repeat '█' 54)"; summary "$dir"; echo) | on_screen 60 20)
check "$name: one progress line and the summary" "$expected" "$(pane_capture "$name")"
lines=$( (echo "before the run"; echo "100%"; summary "$dir") | fold_lines 60 | wc -l)
check "$name: cursor visible below the summary" "1 $((lines + 1)) 1" "$(pane_cursor "$name")"
check "$name: autowrap on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
check "$name: echo back on" echo "$(pane_echo "$name")"
check_installed "$name" "$dir"

# A terminal that takes no escape sequences (TERM=dumb, or no TERM at all):
# plain lines as for a file, the final display as 25 lines of text and the
# summary, and not one escape byte in what the terminal was sent.
for term in dumb none; do
  name=term-$term
  dir=$(fresh_dir "$name")
  if [ "$term" = none ]; then
    pane_start "$name" 80 30 "$dir" env -u TERM LC_ALL=C.UTF-8 ./INSTALL
  else
    pane_start "$name" 80 30 "$dir" env TERM=dumb LC_ALL=C.UTF-8 ./INSTALL
  fi
  tm pipe-pane -o -t "e2e:$name" "cat >>'$e2e_work/raw-$name'"
  check "$name: exit status" 0 "$(pane_wait "$name" "$dir")"
  check "$name: the final display as text, then the summary" \
    "$( (expected_display utf8; summary "$dir"; echo) | on_screen 80 30 | sed 's/ *$//')" \
    "$(pane_capture "$name")"
  check "$name: no escape sequence sent" 0 "$(tr -cd '\033' <"$e2e_work/raw-$name" | wc -c)"
  check_installed "$name" "$dir"
done

# Standard output into a pipe whose reader is gone before anything is
# written (head -c 0 exits at once): the display is lost, the installation
# is not; the summary still reaches the terminal on standard error.
name=pipe-closed
dir=$(fresh_dir "$name")
pane_start "$name" 80 25 "$dir" bash -c 'env LC_ALL=C.UTF-8 ./INSTALL | head -c 0; exit ${PIPESTATUS[0]}'
check "$name: exit status" 0 "$(pane_wait "$name" "$dir")"
check "$name: only the summary" "$( (summary "$dir"; echo) | on_screen 80 25)" "$(pane_capture "$name")"
check_installed "$name" "$dir"

# --- Stopped on a terminal ------------------------------------------------------
# An update of a product with a large file, stopped while it stages: by
# Ctrl-C, by Ctrl-\ (SIGQUIT), and by the file size limit (ulimit -f 50, a
# write that fails). The run is taken back (the directory as it was, no
# temporary name left, no core file), the terminal handed back (cursor
# visible, autowrap and echo on) and the run's last lines say what happened.
large=$e2e_work/large-product
cp -r "$product" "$large"
head -c 40000000 < <(yes "a line of a large file, long enough to be stopped in") >"$large/LARGE.BIN"
large_installer=$e2e_work/install-large
"$mkinstaller" pack --stub "$stub" --quiet --keep CONFIG.DAT -o "$large_installer" "$large"
# name how status last line
cases=(
  "ctrl-c keys:C-c 130 interrupted; nothing was changed"
  "ctrl-backslash keys:C-\\ 131 interrupted; nothing was changed"
  "file-size-limit ulimit 1 stopped; nothing was changed"
)
for c in "${cases[@]}"; do
  read -r name how status said <<<"$c"
  dir=$(fresh_dir "$name")
  (cd "$dir" && ./INSTALL >/dev/null 2>&1)  # version 1: the demo product
  cp "$large_installer" "$dir/INSTALL"
  before=$(cd "$dir" && find . ! -name . ! -name INSTALL -printf '%p %s %m %T@\n' | sort)
  if [ "$how" = ulimit ]; then
    pane_start "$name" 80 25 "$dir" bash -c 'ulimit -f 50 && exec env LC_ALL=C.UTF-8 ./INSTALL'
  else
    pane_start "$name" 80 25 "$dir" env LC_ALL=C.UTF-8 ./INSTALL
    for _ in $(seq 1 20000); do
      [ -e "$dir/~KITTMP.\$\$\$/00000001" ] && break
    done
    tm send-keys -t "e2e:$name" "${how#keys:}"
  fi
  check "$name: exit status" "$status" "$(pane_wait "$name" "$dir")"
  check "$name: the last line" "INSTALL: update installation in $dir: $said" \
    "$(tm capture-pane -p -J -t "e2e:$name" | sed 's/ *$//' | grep -v '^$' | tail -n 1)"
  check "$name: cursor visible" 1 "$(pane_cursor "$name" | cut -d' ' -f3)"
  check "$name: autowrap back on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
  check "$name: echo back on" echo "$(pane_echo "$name")"
  check "$name: the directory as it was" "$before" \
    "$(cd "$dir" && find . ! -name . ! -name INSTALL ! -name '.status-*' -printf '%p %s %m %T@\n' | sort)"
done

# --- Not a terminal -------------------------------------------------------------
# name locale charset how
cases=(
  "file-utf8 C.UTF-8 utf8 file"
  "file-ascii C ascii file"
  "pipe-utf8 C.UTF-8 utf8 pipe"
)
for c in "${cases[@]}"; do
  read -r name locale charset how <<<"$c"
  dir=$(fresh_dir "$name")
  status=0
  if [ "$how" = file ]; then
    (cd "$dir" && LC_ALL=$locale ./INSTALL >"$e2e_work/$name.out" 2>"$e2e_work/$name.err" </dev/null) \
      || status=$?
  else
    (cd "$dir" && LC_ALL=$locale ./INSTALL 2>"$e2e_work/$name.err" </dev/null | cat >"$e2e_work/$name.out") \
      || status=$?
  fi
  check "$name: exit status" 0 "$status"
  check "$name: the summary on standard error" "$(summary "$dir")" "$(cat "$e2e_work/$name.err")"
  check "$name: the final display, printed once" "$(expected_display "$charset")" "$(cat "$e2e_work/$name.out")"
  check "$name: 25 lines" 25 "$(wc -l <"$e2e_work/$name.out")"
  check "$name: no escape sequences" 0 "$(tr -cd '\033' <"$e2e_work/$name.out" | wc -c)"
  check_installed "$name" "$dir"
done

e2e_finish
