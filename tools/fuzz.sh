#!/usr/bin/env bash
# Native (Linux) fuzz targets of the portable parsers and decoders, built with clang-14, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer into build/fuzz.
#   fuzz.sh run [target] [seconds]   fuzz one target (or every target) for a bounded time (default 60 s each)
#   fuzz.sh replay [target...]       run every input of the saved corpus once (part of ./vyra test)
#   fuzz.sh save [target...]         merge what fuzzing found into the saved corpus (to commit)
#   fuzz.sh list                     name the targets
# A target is a file <module>/Fuzz/<Name>Fuzz.cpp. Comment lines in it name what it needs:
#   // fuzz-sources: paths of the sources it links, relative to its folder
#   // fuzz-includes: include folders, relative to its folder
#   // fuzz-args: extra libFuzzer options for fuzzing (e.g. -max_len=300)
# Beside it: <Name>Fuzz.dict (optional dictionary) and corpus/<Name>Fuzz/ (the saved corpus).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/build/fuzz"
cxx=${VYRA_FUZZ_CXX:-clang++-14}
mkdir -p "$out"

mapfile -t all_targets < <(cd "$root" && find Source native_shim -path '*/Fuzz/*Fuzz.cpp' -not -path '*/node_modules/*' 2>/dev/null | sort)

target_file() {
  local name=${1%.cpp}
  [[ $name == *Fuzz ]] || name+=Fuzz
  for f in "${all_targets[@]}"; do
    [ "$(basename "$f" .cpp)" = "$name" ] && { echo "$root/$f"; return; }
  done
  echo "fuzz: no target $1 (targets: $(list_names | tr '\n' ' '))" >&2
  exit 2
}

list_names() { for f in "${all_targets[@]}"; do basename "$f" .cpp; done; }

directive() { sed -n "s|^// $2: *||p" "$1" | head -n1; }

# build FILE: compiles the target when it or anything it includes changed; prints the program path.
build() {
  local file=$1 dir name bin
  dir=$(dirname "$file"); name=$(basename "$file" .cpp); bin="$out/$name"
  if [ -x "$bin" ] && [ -f "$bin.d" ]; then
    local stale=0 dep
    for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$bin.d"); do
      [ "$dep" -nt "$bin" ] && { stale=1; break; }
    done
    (( stale )) || { echo "$bin"; return; }
  fi
  command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found; run tools/setup.sh" >&2; exit 1; }
  local srcs=() incs=() s
  for s in $(directive "$file" fuzz-sources); do srcs+=("$dir/$s"); done
  for s in $(directive "$file" fuzz-includes); do incs+=("-I$dir/$s"); done
  echo "fuzz: building $name" >&2
  # One compile per target, with the dependency list of every source in it.
  local objs=() i=0
  for s in "$file" "${srcs[@]}"; do
    nice "$cxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
      -Wall -Wextra "${incs[@]}" -MMD -MF "$bin.$i.d" -c "$s" -o "$bin.$i.o"
    objs+=("$bin.$i.o"); i=$((i + 1))
  done
  nice "$cxx" -fsanitize=fuzzer,address,undefined "${objs[@]}" -o "$bin"
  cat "$bin".[0-9]*.d > "$bin.d"
  rm -f "${objs[@]}" "$bin".[0-9]*.d
  echo "$bin"
}

saved_corpus() { echo "$(dirname "$1")/corpus/$(basename "$1" .cpp)"; }

locked_build() {
  exec 8>"$out/.lock"
  flock 8
  build "$1"
  flock -u 8
}

cmd=${1:-}; [ $# -gt 0 ] && shift
case "$cmd" in
  list)
    list_names ;;
  run)
    if [ $# -gt 0 ] && [[ ! $1 =~ ^[0-9]+$ ]]; then files=("$(target_file "$1")"); shift
    else files=(); for f in "${all_targets[@]}"; do files+=("$root/$f"); done; fi
    seconds=${1:-60}
    for file in "${files[@]}"; do
      name=$(basename "$file" .cpp); bin=$(locked_build "$file")
      saved=$(saved_corpus "$file"); found="$out/corpus/$name"
      mkdir -p "$saved" "$found" "$out/artifacts"
      dict=(); [ -f "${file%.cpp}.dict" ] && dict=("-dict=${file%.cpp}.dict")
      echo "== $name: $seconds s (new inputs go to build/fuzz/corpus/$name, crashes to build/fuzz/artifacts)"
      # shellcheck disable=SC2046
      "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" \
        "${dict[@]}" $(directive "$file" fuzz-args) "$found" "$saved"
    done
    echo "fuzz: keep what was found with: tools/fuzz.sh save [target]" ;;
  replay|save)
    names=("$@"); [ ${#names[@]} -gt 0 ] || mapfile -t names < <(list_names)
    for n in "${names[@]}"; do
      file=$(target_file "$n"); name=$(basename "$file" .cpp); bin=$(locked_build "$file")
      saved=$(saved_corpus "$file")
      if [ "$cmd" = save ]; then
        mkdir -p "$saved"
        "$bin" -merge=1 "$saved" "$out/corpus/$name" 2>&1 | tail -n1
        continue
      fi
      mapfile -d '' inputs < <(find "$saved" -type f -print0 2>/dev/null | sort -z)
      [ ${#inputs[@]} -gt 0 ] || { echo "fuzz: $name has no saved corpus" >&2; exit 1; }
      printf '%s\0' "${inputs[@]}" | xargs -0 "$bin" >"$out/$name.replay.log" 2>&1 || {
        tail -n 40 "$out/$name.replay.log"; echo "fuzz: $name failed on its saved corpus" >&2; exit 1; }
      echo "fuzz: $name replayed ${#inputs[@]} saved inputs"
    done ;;
  *)
    sed -n '4,8p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2 ;;
esac
