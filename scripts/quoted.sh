# shellcheck shell=bash
# The scripts' one rule for showing a value in a message (an argument they
# refuse, a path), read by run.sh, test.sh, alone.sh and fuzz.sh with ".":
# not a command of its own.
#
# quoted VALUE prints VALUE in single quotes, shown so that no byte of it
# can act on a terminal, as the GNU tools show names in their messages: a
# value with no byte to escape as it is ('m.png'); else each run of control
# bytes (0x00 to 0x1F, 0x7F), bytes of no valid UTF-8 sequence and C1
# controls (U+0080 to U+009F) written as $'...' with \t, \n, \r or three
# octal digits, and a single quote as '\'' ('a'$'\033''[2K'$'\r''b').
#
# It takes time in proportion to the value, whatever it holds: a value of
# printable ASCII alone is told at once by one match; any other is read
# byte by byte by one awk, which writes each byte once (a shell loop that
# grows a string takes minutes over a value of 100,000 bytes).

quoted() {
  local LC_ALL=C
  if [[ $1 != *[![:print:]]* ]]; then
    printf "'%s'" "$1"
    return
  fi
  printf '%s' "$1" | od -An -v -tu1 | LC_ALL=C awk '
    { for (f = 1; f <= NF; f++) b[n++] = $f + 0 }
    END {
      # Which bytes are harmful, a whole sequence at a time.
      for (i = 0; i < n; i += len) {
        c = b[i]
        len = 1
        bad = c < 32 || c == 127
        if (c >= 128) {
          # The length a lead byte gives, and the range of the byte after
          # it that keeps the sequence short, in range and off the
          # surrogates.
          lo = 128; hi = 191; len = 0
          if (c >= 194 && c <= 223) {
            len = 2
          } else if (c >= 224 && c <= 239) {
            len = 3
            if (c == 224) lo = 160; else if (c == 237) hi = 159
          } else if (c >= 240 && c <= 244) {
            len = 4
            if (c == 240) lo = 144; else if (c == 244) hi = 143
          }
          for (k = 1; k < len; k++) {
            d = i + k < n ? b[i + k] : -1
            if (d < lo || d > hi) { len = 0; break }
            lo = 128; hi = 191
          }
          if (len == 0) {
            bad = 1; len = 1  # no valid sequence starts here: this byte alone
          } else if (c == 194 && b[i + 1] <= 159) {
            bad = 1  # a C1 control
          }
        }
        for (k = 0; k < len; k++) harm[i + k] = bad
        any = any || bad
      }
      printf "'\''"
      escaping = 0
      for (i = 0; i < n; i++) {
        c = b[i]
        if (any && harm[i]) {
          # A run of harmful bytes closes the plain quote and opens $'\''...'\''.
          if (!escaping) printf "'\''$'\''"
          escaping = 1
          if (c == 9) printf "\\t"
          else if (c == 10) printf "\\n"
          else if (c == 13) printf "\\r"
          else printf "\\%03o", c
          continue
        }
        if (escaping) printf "'\'''\''"
        escaping = 0
        if (any && c == 39) printf "'\''\\'\'''\''"
        else printf "%c", c
      }
      printf "'\''"
    }'
}
