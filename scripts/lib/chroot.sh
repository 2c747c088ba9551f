# Shell functions for the scripts that build or check inside a minimal Debian chroot (needs root and debootstrap).
# Usage (after sourcing):
#   debian_sources RELEASE          apt source lines for RELEASE from the Debian archives this machine uses
#   chroot_make DIR RELEASE LOG     debootstrap --variant=minbase, apt sources, /proc; the log of debootstrap in LOG
#   in_chroot DIR COMMAND...        runs COMMAND inside with a clean environment
#   chroot_bind DIR PATH [ro]       bind-mounts the machine's PATH at the same place inside
#   chroot_unmount DIR              unmounts everything mounted inside, deepest first
#   chroot_remove DIR               unmounts, then deletes DIR without crossing into a mounted file system

# This machine's archives, with its own release's suites renamed to RELEASE's (so a newer machine's mirror serves an
# older release too); Debian's own archive when apt names none.
debian_sources() {
  local release="$1" own sources
  own="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  sources="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk -v own="$own" -v r="$release" '$2 == own || $2 == own "-updates" || $2 == own "-security" {
        sub("^" own, r, $2); print }' | sort -u |
    awk '{ key = $1 " " $2; if (!(key in parts)) order[n++] = key; parts[key] = parts[key] " " $3 }
         END { for (i = 0; i < n; i++) print "deb " order[i] parts[order[i]] }')"
  if [ -z "$sources" ]; then
    sources="deb http://deb.debian.org/debian $release main
deb http://deb.debian.org/debian $release-updates main
deb http://deb.debian.org/debian-security $release-security main"
  fi
  printf '%s\n' "$sources"
}

chroot_make() {
  local dir="$1" release="$2" log="$3" sources mirror
  sources="$(debian_sources "$release")"
  mirror="$(awk -v r="$release" '$3 == r { print $2; exit }' <<<"$sources")"
  debootstrap --variant=minbase "$release" "$dir" "$mirror" >"$log" 2>&1 || {
    tail -20 "$log" >&2
    return 1
  }
  printf '%s\n' "$sources" >"$dir/etc/apt/sources.list"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
  # Services of installed packages must not start inside the chroot.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  mountpoint -q "$dir/proc" || mount -t proc proc "$dir/proc"
  in_chroot "$dir" apt-get update -qq
}

in_chroot() {
  local dir="$1"
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}

chroot_bind() {
  local dir="$1" path="$2" mode="${3:-rw}"
  mkdir -p "$dir$path"
  mountpoint -q "$dir$path" && return 0
  mount --bind "$path" "$dir$path"
  [ "$mode" = ro ] && mount -o remount,bind,ro "$dir$path"
  return 0
}

chroot_unmount() {
  local dir="$1" mounted
  findmnt -n -l -o TARGET | awk -v inside="$dir/" 'index($0, inside) == 1' | sort -r | while read -r mounted; do
    umount "$mounted" || umount -l "$mounted"
  done
}

# A bind mount lies on the same file system as its source, so nothing is deleted while anything is still mounted.
chroot_remove() {
  chroot_unmount "$1"
  if findmnt -n -l -o TARGET | awk -v inside="$1/" 'index($0, inside) == 1' | grep -q .; then
    echo "chroot: not deleting $1: something is still mounted inside it" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}
