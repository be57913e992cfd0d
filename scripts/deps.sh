# Installs the Debian packages (and npm packages) a step needs, when missing.
# Usage: install_deps build|run|test|bench|browser|package ...   (package: ./package and its test)

tervio_need_packages() {
    local pkgs=()
    for step in "$@"; do
        case "$step" in
            build) pkgs+=(g++ cmake make pkg-config libcgicc-dev libgd-dev libfcgi-dev libhiredis-dev libcrypt-dev nettle-dev) ;;
            test) pkgs+=(libgtest-dev lighttpd curl clang libclang-rt-dev nginx-light fcgiwrap spawn-fcgi redis-server wrk
                        apache2 libapache2-mod-fcgid) ;;
            run) pkgs+=(lighttpd) ;;
            bench) pkgs+=(hyperfine lighttpd wrk gawk valgrind linux-perf strace) ;;
            package) pkgs+=(dpkg-dev lintian) ;;
            browser) pkgs+=(chromium lighttpd)
                     command -v node >/dev/null && command -v npm >/dev/null || pkgs+=(nodejs npm) ;;
        esac
    done
    local missing=()
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    printf '%s\n' "${missing[@]}"
}

install_deps() {
    local missing
    missing=$(tervio_need_packages "$@")
    if [ -n "$missing" ]; then
        echo "Installing: $missing" >&2
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        # Another apt or dpkg at work (an upgrade, another build): wait for
        # its lock instead of failing.
        $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq $missing >/dev/null
    fi
}

# playwright-core for the browser test, from the npm registry (no browser download:
# the test drives Debian's chromium).
install_browser_modules() {
    local dir=tests/browser
    if [ ! -d "$dir/node_modules/playwright-core" ]; then
        (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
}
