#!/usr/bin/env bash
# check_exports.sh OBJDUMP MODULE — the module's export table names exactly the four entry points and the
# one exported member function, nothing else; and it imports only system DLLs (the compiler's runtime is
# linked in, so that regsvr32 and hosts can load it from anywhere).
set -euo pipefail
objdump=$1
module=$2
names=$("$objdump" -p "$module" | awk '
  /^\[Ordinal\/Name Pointer\] Table/ { table = 1; next }
  table && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next }
  table && NF == 0 { table = 0 }')
expected="CVXGlobalMemObj::operator=(CVXGlobalMemObj const&)
DllCanUnloadNow
DllGetClassObject
DllRegisterServer
DllUnregisterServer"
actual=$(printf '%s\n' "$names" | c++filt | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  echo "exports of $module:"
  printf '%s\n' "$names"
  echo "expected (demangled):"
  printf '%s\n' "$expected"
  exit 1
fi
echo "exports: $(printf '%s ' $names)"

imports=$("$objdump" -p "$module" | awk '/DLL Name:/ { print $3 }')
if printf '%s\n' "$imports" | grep -qiE '^(libstdc\+\+|libgcc|libwinpthread)'; then
  echo "the module needs the compiler's runtime DLLs:"
  printf '%s\n' "$imports"
  exit 1
fi
echo "imports: $(printf '%s ' $imports)"
