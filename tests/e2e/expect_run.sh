#!/bin/sh
# expect_run.sh STATUS PATTERN COMMAND...: runs COMMAND, passes when it exits
# with STATUS and its standard error matches the extended regular expression
# PATTERN (the whole output, as one line per line).
status=$1 pattern=$2
shift 2
err=$(mktemp)
"$@" 2>"$err" >/dev/null
actual=$?
out=$(cat "$err")
rm -f "$err"
if [ "$actual" -ne "$status" ]; then
  echo "exit status $actual, expected $status; stderr: $out"
  exit 1
fi
if ! printf '%s\n' "$out" | grep -Eq -- "$pattern"; then
  echo "stderr does not match /$pattern/: $out"
  exit 1
fi
