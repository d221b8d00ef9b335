#!/usr/bin/env bash
# package_contents_test.sh <package.deb> <version>
# The package holds exactly the files it must, with their modes and owners; its control
# fields and maintainer scripts are those of this build; every library its programs load is
# either its own or comes from a package it depends on (so a library the build links later is
# declared without anyone listing it); and its desktop entries are valid.
# Needs dpkg-deb, binutils' readelf and desktop-file-validate (desktop-file-utils).
set -euo pipefail

deb=${1:?usage: package_contents_test.sh <package.deb> <version>}
version=${2:?version}
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# mode owner path, in the order dpkg-deb lists them.
expected="drwxr-xr-x root/root ./etc/
drwxr-xr-x root/root ./etc/xdg/
drwxr-xr-x root/root ./etc/xdg/autostart/
-rw-r--r-- root/root ./etc/xdg/autostart/zovmediaserver.desktop
drwxr-xr-x root/root ./etc/zovmediaserver/
-rw-r--r-- root/root ./etc/zovmediaserver/zovmediaserver.conf
drwxr-xr-x root/root ./lib/
drwxr-xr-x root/root ./lib/systemd/
drwxr-xr-x root/root ./lib/systemd/system/
-rw-r--r-- root/root ./lib/systemd/system/zovmediaserver.service
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/ZovMediaServerApp
-rwxr-xr-x root/root ./usr/bin/zovmediainfo
drwxr-xr-x root/root ./usr/lib/
-rw-r--r-- root/root ./usr/lib/libZovMediaServer.so
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/ZovMediaServerApp/
-rw-r--r-- root/root ./usr/share/ZovMediaServerApp/statusbar.svg
drwxr-xr-x root/root ./usr/share/applications/
-rw-r--r-- root/root ./usr/share/applications/zovmediaserver.desktop
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/zovmediaserver/
-rw-r--r-- root/root ./usr/share/doc/zovmediaserver/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/zovmediaserver/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/zovmediaserver/copyright
drwxr-xr-x root/root ./usr/share/doc/zovmediaserver/examples/
drwxr-xr-x root/root ./usr/share/doc/zovmediaserver/examples/nginx/
-rw-r--r-- root/root ./usr/share/doc/zovmediaserver/examples/nginx/zovmediaserver.conf
drwxr-xr-x root/root ./usr/share/icons/
drwxr-xr-x root/root ./usr/share/icons/hicolor/
drwxr-xr-x root/root ./usr/share/icons/hicolor/scalable/
drwxr-xr-x root/root ./usr/share/icons/hicolor/scalable/apps/
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/zovmediaserver.svg
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/zovmediaserver
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/ZovMediaServerApp.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/zovmediainfo.1.gz"
actual=$(dpkg-deb --contents "$deb" | awk '{print $1, $2, $6}')
if [ "$actual" != "$expected" ]; then
  fail "the package's files differ from what it must hold (- expected, + held):"
  diff <(echo "$expected") <(echo "$actual") >&2 || true
fi

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zovmediaserver ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] ||
  fail "Architecture: $(field Architecture)"
[ "$(field Section)" = video ] || fail "Section: $(field Section)"
depends=$(field Depends)
[[ ", $depends," == *", adduser,"* ]] || fail "Depends lacks adduser: $depends"

work=$(mktemp -d /tmp/zov-package-contents.XXXXXX)
trap 'rm -rf "$work"' EXIT
dpkg-deb --control "$deb" "$work/control"
[ "$(cat "$work/control/conffiles")" = "$(printf '%s\n' \
  /etc/xdg/autostart/zovmediaserver.desktop /etc/zovmediaserver/zovmediaserver.conf)" ] ||
  fail "conffiles: $(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
  [ -x "$work/control/$script" ] || fail "the $script script is missing or not executable"
done

# Every library the programs and their library name (their NEEDED entries): found (the
# programs' run path reaches the package's own library) and, unless it is the package's own,
# provided by a package that Depends names.
dpkg-deb --extract "$deb" "$work/tree"
names=$(sed -e 's/ *([^)]*)//g' -e 's/ *|[^,]*//g' <<<"$depends" | tr ',' '\n' | tr -d ' ')
for program in usr/bin/ZovMediaServerApp usr/bin/zovmediainfo \
  usr/lib/libZovMediaServer.so; do
  runpath='Library runpath: [$ORIGIN/../lib]'
  if [ "$program" != usr/lib/libZovMediaServer.so ] &&
    ! readelf -d "$work/tree/$program" | grep -qF "$runpath"; then
    fail "$program has not the run path \$ORIGIN/../lib"
  fi
  loaded=$(ldd "$work/tree/$program")
  for library in $(readelf -d "$work/tree/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # "name => path (address)", or for the dynamic loader "path (address)".
    path=$(awk -v name="$library" '$1 == name && $2 == "=>" { print $3 }
      $2 != "=>" && substr($1, length($1) - length(name)) == "/" name { print $1 }' <<<"$loaded")
    case "$path" in
      "" | not) fail "$program: $library is not found" ;;
      "$work/tree/"*) ;;
      *) echo "$program $library $path" >>"$work/needed" ;;
    esac
  done
done
# Debian registers a library by the path its package holds, which may lie behind a link (/lib
# is /usr/lib): the path as loaded, else where it leads. One search for all of them.
owners=$(cut -d' ' -f3 "$work/needed" | sort -u |
  while read -r path; do echo "$path"; realpath "$path"; done |
  xargs dpkg-query --search 2>/dev/null || true)
while read -r program library path; do
  owner=$(awk -v p="$path" -v r="$(realpath "$path")" -F': ' '$2 == p || $2 == r {
    sub(/:.*/, "", $1); print $1; exit }' <<<"$owners")
  grep -qxF "${owner:-?}" <<<"$names" ||
    fail "$program needs $library from ${owner:-no package}, which Depends does not name"
done <"$work/needed"

desktop-file-validate --no-hints "$work/tree/usr/share/applications/zovmediaserver.desktop" \
  "$work/tree/etc/xdg/autostart/zovmediaserver.desktop" || fail "a desktop entry is not valid"
grep -qx 'Hidden=true' "$work/tree/etc/xdg/autostart/zovmediaserver.desktop" ||
  fail "the autostart entry is on for every user"

[ "$failed" = 0 ] && echo "PASS"
exit "$failed"
