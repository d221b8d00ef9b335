#!/usr/bin/env bash
# Builds the host program of an earlier commit, as the same-run baseline of the end-to-end
# benchmarks: a detached git worktree of <ref> in a scratch folder, its web page's npm packages,
# an optimised build of ZovMediaServerApp alone into <out>, and the worktree removed again.
# Prints the path of the program. Kept: a second run with the same ref and folder only prints it.
#
#   bench/baseline_server.sh <git ref> <out folder>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ref=${1:?usage: baseline_server.sh <git ref> <out folder>}
out=${2:?usage: baseline_server.sh <git ref> <out folder>}
repo=$(git -C "$here" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "$ref^{commit}")
mkdir -p "$out"
out=$(cd "$out" && pwd)
program=$out/bin/ZovMediaServerApp
if [[ -x $program && $(cat "$out/commit" 2>/dev/null) == "$commit" ]]; then
    echo "$program"
    exit 0
fi
scratch=$(mktemp -d)
cleanup() {
    git -C "$repo" worktree remove --force "$scratch/src" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
echo "baseline_server: building ZovMediaServerApp of ${commit:0:12} into $out (a few minutes)" >&2
git -C "$repo" worktree add --detach "$scratch/src" "$commit" >/dev/null 2>&1
(cd "$scratch/src/web" && npm ci --no-audit --no-fund --loglevel=error) >&2
cmake -S "$scratch/src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DZOV_BUILD_TESTS=OFF \
    -DZOV_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" -j"$(nproc)" --target ZovMediaServerApp >/dev/null
echo "$commit" >"$out/commit"
echo "$program"
