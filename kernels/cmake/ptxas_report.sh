#!/bin/sh
# Compiler launcher for nvcc: runs the compile and keeps its ptxas report as <report-dir>/<source>.txt.
# Usage: ptxas_report.sh <report-dir> <nvcc> <arguments...>
dir=$1
shift
name=unknown
for arg in "$@"; do
  case $arg in
    *.cu) name=$(basename "$arg" .cu) ;;
  esac
done
mkdir -p "$dir"
"$@" 2>"$dir/$name.txt.part"
status=$?
cat "$dir/$name.txt.part" >&2
mv "$dir/$name.txt.part" "$dir/$name.txt"
exit $status
