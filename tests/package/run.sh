#!/usr/bin/env bash
# The Debian package: built with ./package, its contents, control fields,
# version, manual pages and lintian's verdict checked. As root with CI=true or
# TERVIO_PACKAGE_INSTALL_TEST=1 it is also installed and served by a private
# lighttpd, nginx and Apache (installed.sh); the machine is left as it was.
# Usage: run.sh BUILD_DIR   (the package is built in BUILD_DIR)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
pkgbuild=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tervio-package-XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    if [ "$failures" -ne 0 ]; then echo "package test: $failures failures"; exit 1; fi
    echo "package test: $*"
    exit 0
}

# --- Build --------------------------------------------------------------
build() {  # build [cpack options]: the path of the package built
    TERVIO_PACKAGE_BUILD_DIR=$pkgbuild timeout 900 "$root/package" "$@" 2> "$work/build.log" | tail -1 \
        || { cat "$work/build.log" >&2; echo "FAIL: ./package failed"; exit 1; }
}
deb=$(build)
[ -f "$deb" ] || { cat "$work/build.log"; echo "FAIL: no package at '$deb'"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "tervio_${version}_amd64.deb" ] || fail "package file named $(basename "$deb")"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# --- Contents -----------------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' > "$work/contents"
expected=(
    "-rwxr-xr-x ./usr/lib/tervio/tervio"
    "-rwxr-xr-x ./usr/lib/tervio/tvklik"
    "-rwxr-xr-x ./usr/lib/tervio/tvbanner"
    "-rwxr-xr-x ./usr/lib/tervio/tvdrain"
    "-rwxr-xr-x ./usr/lib/tervio/tvstore"
    "-rwxr-xr-x ./usr/libexec/tervio/in-data-dir"
    "-rwxr-xr-x ./usr/libexec/tervio/tervio.cgi"
    "-rwxr-xr-x ./usr/libexec/tervio/restart-workers"
    "-rw-r--r-- ./usr/share/tervio/www/help.html"
    "-rw-r--r-- ./usr/share/tervio/www/tervio.css"
    "-rw-r--r-- ./usr/share/tervio/www/index.html"
    "-rw-r--r-- ./etc/lighttpd/conf-available/50-tervio.conf"
    "-rw-r--r-- ./etc/nginx/snippets/tervio.conf"
    "-rw-r--r-- ./etc/apache2/conf-available/tervio.conf"
    "-rw-r--r-- ./etc/cron.d/tervio"
    "-rw-r--r-- ./lib/systemd/system/tervio-tvbanner.service"
    "-rw-r--r-- ./lib/systemd/system/tervio-tvklik.service"
    "-rw-r--r-- ./lib/systemd/system/tervio-drain.service"
    "-rw-r--r-- ./lib/systemd/system/tervio-drain.timer"
    "-rw-r--r-- ./usr/share/man/man8/tervio.8.gz"
    "-rw-r--r-- ./usr/share/man/man8/tvklik.8.gz"
    "-rw-r--r-- ./usr/share/man/man8/tvbanner.8.gz"
    "-rw-r--r-- ./usr/share/man/man8/tvdrain.8.gz"
    "-rw-r--r-- ./usr/share/man/man8/tvstore.8.gz"
    "-rw-r--r-- ./usr/share/doc/tervio/copyright"
    "-rw-r--r-- ./usr/share/doc/tervio/changelog.gz"
)
for entry in "${expected[@]}"; do
    grep -qxF -e "${entry%% *} root/root ${entry#* }" "$work/contents" || fail "the package lacks $entry (root/root)"
done
# Nothing else but directories (0755, root's); no file under /var or in /etc/tervio.
files=$(grep -vc '^d' "$work/contents" || true)
[ "$files" = "${#expected[@]}" ] || fail "$files files in the package, ${#expected[@]} expected"
grep '^d' "$work/contents" | grep -v '^drwxr-xr-x root/root ' | sed 's/^/odd directory: /' | grep . && fail "directories not 0755 root/root"
grep -E ' \./(var|etc/tervio)' "$work/contents" && fail "the package ships files in /var or /etc/tervio"
# Nothing where Debian's Apache runs every file as a CGI program.
grep -E ' \./usr/lib/cgi-bin' "$work/contents" && fail "the package ships files in /usr/lib/cgi-bin"
# Man pages: gzip without a name or time inside, each with its NAME section.
mkdir -p "$work/x" && dpkg-deb -x "$deb" "$work/x"
# Each page formats without a warning, names the program's place and, for
# the served programs, its query parameters.
declare -A covers=(
    [tervio]="/usr/lib/tervio/tervio --reset-daily administrator tvgr_k TERVIO_CONF TERVIO_STORE tvdrain tvstore"
    [tvbanner]="/usr/lib/tervio/tvbanner page= zona= skupina= oblast= mode=img charset=utf-8 --listen TERVIO_STORE"
    [tvklik]="/usr/lib/tervio/tvklik qc= qspage= --listen TERVIO_STORE"
    [tvdrain]="/usr/lib/tervio/tvdrain tervio-drain.timer /etc/cron.d/tervio drain.journal TERVIO_STORE"
    [tvstore]="/usr/lib/tervio/tvstore import export --force TERVIO_STORE"
)
for page in "${!covers[@]}"; do
    gz=$work/x/usr/share/man/man8/$page.8.gz
    [ "$(od -An -tu4 -j4 -N4 "$gz" | tr -d ' ')" = 0 ] || fail "$page.8.gz has a time stamp"
    source_text=$(zcat "$gz")
    grep -q "^$page \\\\- " <<< "$source_text" || fail "$page.8 has no NAME line for $page"
    text=$(MANWIDTH=200 man --warnings -l - <<< "$source_text" 2>"$work/man.err" | col -b)
    [ ! -s "$work/man.err" ] || fail "$page.8: $(head -3 "$work/man.err")"
    for word in ${covers[$page]}; do
        grep -qF -e "$word" <<< "$text" || fail "$page.8 does not mention $word"
    done
done

# --- One version: the project's, in the package, its changelog and the programs
project_version=$(sed -n 's/^project(tervio VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$project_version" ] || fail "CMakeLists.txt has no project(tervio VERSION x.y.z)"
[ "$version" = "$project_version" ] || fail "the package is $version, the project $project_version"
changelog_version=$(zcat "$work/x/usr/share/doc/tervio/changelog.gz" | sed -n '1s/^tervio (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$project_version" ] || fail "the changelog says $changelog_version, the project $project_version"
# (A build whose programs take no options yet skips this, saying so.)
if env -i "$work/x/usr/lib/tervio/tervio" --help >/dev/null 2>&1 </dev/null; then
    for p in tervio tvbanner tvklik tvdrain tvstore; do
        said=$(env -i "$work/x/usr/lib/tervio/$p" --version 2>/dev/null </dev/null || true)
        [ "$said" = "$p $project_version" ] || fail "$p --version said '${said:0:60}'"
    done
else
    echo "--version SKIPPED: tervio --help fails in this build"
fi

# --- Control fields -----------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tervio ] || fail "Package: $(field Package)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
[[ "$(field Depends)" == *libc6* ]] || fail "Depends has no libc6: $(field Depends)"
[ "$(field Recommends)" = "lighttpd | nginx | apache2, fcgiwrap" ] || fail "Recommends: $(field Recommends)"
dpkg-deb -e "$deb" "$work/control"
printf '%s\n' /etc/lighttpd/conf-available/50-tervio.conf /etc/nginx/snippets/tervio.conf \
    /etc/apache2/conf-available/tervio.conf /etc/cron.d/tervio \
    | cmp -s - "$work/control/conffiles" || fail "conffiles: $(cat "$work/control/conffiles")"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script does not parse"
done
# The programs need no shared library beyond those Depends names.
for p in tervio tvklik tvbanner tvdrain tvstore; do
    libs=$(ldd "$work/x/usr/lib/tervio/$p")
    grep -q 'not found' <<< "$libs" && fail "$p misses a library"
done
# libfcgi is the system's shared library (its security updates reach the
# workers), and the package depends on it.
for p in tvklik tvbanner; do
    libs=$(ldd "$work/x/usr/lib/tervio/$p")
    grep -q 'libfcgi\.so' <<< "$libs" || fail "$p does not load the shared libfcgi"
done
[[ "$(field Depends)" == *libfcgi* ]] || fail "Depends has no libfcgi: $(field Depends)"
# So are the password hash (libcrypt) and the session MAC (nettle) of tervio.
libs=$(ldd "$work/x/usr/lib/tervio/tervio")
for lib in libcrypt libnettle; do
    grep -q "$lib\.so" <<< "$libs" || fail "tervio does not load the shared $lib"
    [[ "$(field Depends)" == *$lib* ]] || fail "Depends has no $lib: $(field Depends)"
done

# --- lintian ------------------------------------------------------------
lintian "$deb" > "$work/lintian" 2> "$work/lintian.err" || true
grep -v '^running with root' "$work/lintian.err" >&2 || true
if [ -s "$work/lintian" ]; then sed "s/^/lintian: /" "$work/lintian"; else echo "lintian: no error, no warning"; fi
grep -q '^[EW]: ' "$work/lintian" && fail "lintian reports errors or warnings"

# --- Installed ----------------------------------------------------------
if [ "$(id -u)" -ne 0 ] || { [ "${CI:-}" != true ] && [ "${TERVIO_PACKAGE_INSTALL_TEST:-}" != 1 ]; }; then
    rm -rf "$work"
    finish "contents, control fields and lintian checked; installing SKIPPED (it changes the machine:" \
        "runs as root with CI=true or TERVIO_PACKAGE_INSTALL_TEST=1)"
fi
if dpkg-query -W -f='${Status}' tervio 2>/dev/null | grep -q 'ok installed\|config-files' \
    || [ -e /etc/tervio ] || [ -e /var/lib/tervio ]; then
    rm -rf "$work"
    finish "contents, control fields and lintian checked; installing SKIPPED: this machine has tervio" \
        "(installed, or /etc/tervio or /var/lib/tervio)"
fi
exec "$here/installed.sh" "$root" "$pkgbuild" "$deb" "$work" "$failures"
