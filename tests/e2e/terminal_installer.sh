#!/usr/bin/env bash
# The host installer, end to end: packed by mkinstaller from the demo product,
# run in tmux panes of 80x25 and 100x30 (the display in the top-left corner)
# in a UTF-8 and in an ASCII locale, and with its output in a file or a pipe.
# Each run must install the product and leave the finished display: title,
# notice, rules, heading, box, scale and the bar full over the whole track,
# with the cursor visible at column 1 of row 24. Without a terminal the same
# display comes out once, as 25 lines of text, with no escape sequences.
#
# usage: terminal_installer.sh MKINSTALLER PRODUCT_DIR

mkinstaller=$(realpath "$1")
product=$(realpath "$2")
source "$(dirname "$0")/tmux_lib.sh"

title="Demo Product 2.5 - the terminal test"
notice="(C) 1993-1995 The Test Author"
installer=$e2e_work/install
"$mkinstaller" pack --stub host --quiet --keep CONFIG.DAT --title "$title" --notice "$notice" -o "$installer" "$product"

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
  screen=$(pane_capture "$name")
  check "$name: display in the top-left 80x25" "$(expected_display "$charset")" "$(head -n 25 <<<"$screen")"
  check "$name: nothing below the display" "$(for ((r = 26; r <= rows; r++)); do echo; done)" \
    "$(tail -n +26 <<<"$screen")"
  check "$name: cursor visible at column 1 of row 24" "1 24 1" "$(pane_cursor "$name")"
  check "$name: autowrap back on" 1 "$(tm display-message -p -t "e2e:$name" '#{wrap_flag}')"
  check "$name: echo back on" echo "$(pane_echo "$name")"
  check_installed "$name" "$dir"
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
    (cd "$dir" && LC_ALL=$locale ./INSTALL >"$e2e_work/$name.out" </dev/null) || status=$?
  else
    (cd "$dir" && LC_ALL=$locale ./INSTALL </dev/null | cat >"$e2e_work/$name.out") || status=$?
  fi
  check "$name: exit status" 0 "$status"
  check "$name: the final display, printed once" "$(expected_display "$charset")" "$(cat "$e2e_work/$name.out")"
  check "$name: 25 lines" 25 "$(wc -l <"$e2e_work/$name.out")"
  check "$name: no escape sequences" 0 "$(tr -cd '\033' <"$e2e_work/$name.out" | wc -c)"
  check_installed "$name" "$dir"
done

e2e_finish
