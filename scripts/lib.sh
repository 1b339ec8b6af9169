# Helpers shared by the scripts; sourced, not run.

# Installs the given Debian packages that are not installed yet. Runs apt-get as root,
# through sudo when not root.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "missing packages (${missing[*]}) and no root rights to install them" >&2
            return 1
        fi
    fi
    echo "installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building the project needs (the build configures the tests and the Python module).
BUILD_PACKAGES=(g++ cmake ninja-build libgtest-dev libbenchmark-dev libtbb-dev
                python3-dev python3-numpy python3-pytest)
# The fuzzer's extra needs.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
