# Shell functions for the portable product: what its binaries may need of the system that loads them.
# Usage (after sourcing): check_portable_binary FILE CALLER   prints what it checked; fails naming what is wrong

# The C library family, which every Linux system has in a compatible version, and nothing else.
portable_allowed_libraries="libc.so.6 libm.so.6 libpthread.so.0 libdl.so.2 librt.so.1 ld-linux-x86-64.so.2"
# Red Hat Enterprise Linux 8 and its rebuilds, the oldest systems the tarball is for.
portable_glibc_ceiling="2.28"

check_portable_binary() {
  local file="$1" caller="$2" needed library versions highest newer version
  needed="$(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }')"
  for library in $needed; do
    [[ " $portable_allowed_libraries " == *" $library "* ]] || {
      echo "$caller: FAILED: $file needs $library, outside the C library family" >&2
      return 1
    }
  done
  versions="$(objdump -T "$file" | grep -o 'GLIBC_[0-9.]*[0-9]' | sed 's/^GLIBC_//' | sort -uV)"
  highest="$(tail -1 <<<"$versions")"
  newer="$(printf '%s\n' $versions "$portable_glibc_ceiling" | sort -uV |
    awk -v c="$portable_glibc_ceiling" 'past { print } $0 == c { past = 1 }')"
  if [ -n "$newer" ]; then
    echo "$caller: FAILED: $file needs glibc $(echo $newer) (newer than $portable_glibc_ceiling):" >&2
    for version in $newer; do objdump -T "$file" | grep -F "GLIBC_$version)" >&2; done
    return 1
  fi
  if objdump -T "$file" | grep -E 'GLIBCXX_|CXXABI_|GCC_[0-9]' >&2; then
    echo "$caller: FAILED: $file needs the system's C++ runtime (symbols above)" >&2
    return 1
  fi
  echo "$caller: ok: $(basename "$file") needs $(echo $needed | tr ' ' ','), glibc $highest at most"
}
