#!/usr/bin/env bash
# Checks the machine code of the profile-guided VM: the string primitives copy
# with the library's memcpy (a profile of short copies once made GCC expand
# them into byte loops, and joins of long strings copied a byte at a time),
# and no VM function copies or fills with an inline `rep movs` or `rep stos`.
#   string-copies.sh LIBQOVM     (the static library of the VM, before linking)
set -u
dump=$(objdump -dr --no-show-raw-insn "$1") || exit 1
status=0
# memcpy calls in the function named by the mangled name (with the parts
# GCC split off it, such as NAME.cold).
copies() {
  awk -v f="<$1" '/^[0-9a-f]+ <.*>:$/ { inside = index($2, f) == 1 } inside && /R_X86_64_PLT32[ \t]+memcpy/' \
    <<<"$dump" | wc -l
}
check() { # what count-needed mangled-names...
  local what=$1 needed=$2 found=0 name
  shift 2
  for name in "$@"; do found=$((found + $(copies "$name"))); done
  if [ "$found" -lt "$needed" ]; then
    echo "FAIL $what: $found calls of memcpy, at least $needed expected"; status=1
  else
    echo "ok   $what: $found calls of memcpy"
  fi
}
check primJoinStringArray 2 _Z19primJoinStringArrayiPj
check newString 1 _Z9newStringPKc
check "primSubstring (through stringFromBytes)" 1 _Z13primSubstringiPj _ZL15stringFromBytesPKci
inline=$(grep -cE '\srep[a-z]* +(movs|stos)' <<<"$dump")
if [ "$inline" -ne 0 ]; then
  echo "FAIL $inline inline rep movs or rep stos:"; grep -E '^[0-9a-f]+ <|\srep[a-z]* +(movs|stos)' <<<"$dump" |
    grep -B1 -E 'rep' | head -20; status=1
fi
exit $status
