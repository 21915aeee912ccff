#!/usr/bin/env bash
# text_file.sh BYTES FILE: writes BYTES of deterministic text-like lines
# (words of a small vocabulary picked by a linear congruential generator,
# with commas and CR LF line ends) to FILE, unless FILE already has that
# size. The same bytes on every machine, so that runs compare.
set -euo pipefail
bytes=$1 file=$2
[ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -eq "$bytes" ] && exit 0
LC_ALL=C awk -v bytes="$bytes" 'BEGIN {
  split("the of and a to in is you that it file install program directory with for " \
        "system compress window stream Data each bytes will copy match literal zero " \
        "The When 1993 (see", w, " ")
  n = length(w); x = 12345; out = 0
  while (out < bytes) {
    x = (x * 69069 + 1) % 4294967296
    s = w[int(x / 65536) % n + 1]; r = int(x / 1024) % 16
    if (r == 0) s = s ".\r\n"; else if (r == 1) s = s ", "; else s = s " "
    printf "%s", s; out += length(s)
  }
}' | head -c "$bytes" >"$file"
