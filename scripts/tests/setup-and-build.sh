#!/usr/bin/env bash
# scripts/tests/setup-and-build.sh CASE: runs scripts/setup or scripts/build
# against stand-ins of the tools they call (first on PATH), in a scratch
# folder, and checks which calls they make:
#
#   setup      dpkg is asked about all packages in one call; only a package
#              it does not report installed is installed
#   configure  a tree configured with the same options is not configured
#              again; other options, or a tree without its build file, are
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fakes=$scratch/bin
calls=$scratch/calls
mkdir -p "$fakes"
: >"$calls"

# fake NAME BODY: a stand-in that logs "NAME ARGUMENTS" and then runs BODY.
fake() {
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\n%s\n' "$1" "$calls" "$2" >"$fakes/$1"
  chmod +x "$fakes/$1"
}
fail() {
  echo "FAIL: $*" >&2
  echo "calls:" >&2
  cat "$calls" >&2
  exit 1
}
count() { grep -c "^$1" "$calls" || true; }

case ${1:-} in
  setup)
    # Every package asked about is installed but ffmpeg, which dpkg does not know.
    fake dpkg-query 'shift 2; for p in "$@"; do [ "$p" = ffmpeg ] || printf "ii  %s\n" "$p"; done'
    fake apt-get ''
    fake sudo 'exec "$@"'
    fake tee 'cat >/dev/null'
    PATH=$fakes:$PATH "$root/scripts/setup" >/dev/null
    [ "$(count dpkg-query)" -eq 1 ] || fail "dpkg-query was called $(count dpkg-query) times, not once"
    grep -q '^apt-get install .* ffmpeg$' "$calls" || fail "the missing package was not installed"
    [ "$(grep '^apt-get install' "$calls" | wc -w)" -eq 6 ] || fail "more than the missing package was installed"
    ;;
  configure)
    # A configure writes the tree's build file; a build does nothing.
    fake cmake 'if [ "$1" = --build ]; then exit 0; fi
while [ $# -gt 0 ]; do [ "$1" = -B ] && mkdir -p "$2" && touch "$2/build.ninja"; shift; done'
    fake ccache 'echo 20G'
    tree=$scratch/tree
    build() { PATH=$fakes:$PATH "$root/scripts/build" "$tree" "$@" >/dev/null; }
    configures() { count 'cmake -S'; }
    build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    [ "$(configures)" -eq 1 ] || fail "the same options configured the tree again"
    [ "$(count 'cmake --build')" -eq 2 ] || fail "a build was skipped"
    build -DCMAKE_BUILD_TYPE=Debug
    [ "$(configures)" -eq 2 ] || fail "other options did not configure the tree"
    build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    [ "$(configures)" -eq 3 ] || fail "the first options again did not configure the tree"
    rm "$tree/build.ninja"
    build -DCMAKE_BUILD_TYPE=RelWithDebInfo
    [ "$(configures)" -eq 4 ] || fail "a tree without its build file was not configured"
    ;;
  *)
    echo "usage: $0 setup|configure" >&2
    exit 2
    ;;
esac
echo "PASS: $1"
