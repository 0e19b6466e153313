#!/usr/bin/env bash
# scripts/lint on a copy of the tree with a small compile database: a coroutine that takes a
# reference, and a lambda coroutine that captures, each fail the lint with its check named;
# the same code written by the rule passes; sources outside client/ and devserver/ are left out.
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tree/client" "$work/tree/tests" "$work/tree/build"
cp "$source_dir/scripts/lint" "$work/tree/scripts/"
cp "$source_dir/.clang-tidy" "$work/tree/"
tree="$work/tree"

# A minimal eager task, so the sources need nothing but the standard library.
cat > "$tree/client/task.h" <<'CPP'
#pragma once
#include <coroutine>
#include <exception>
struct Task {
    struct promise_type {
        Task get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};
CPP
cat > "$tree/client/reference.cpp" <<'CPP'
#include "task.h"
#include <string>
Task save(const std::string& text) { co_await std::suspend_never{}; (void)text.size(); }
CPP
cat > "$tree/client/capture.cpp" <<'CPP'
#include "task.h"
void start(int value) { [value]() -> Task { co_await std::suspend_never{}; (void)value; }(); }
CPP
cat > "$tree/client/clean.cpp" <<'CPP'
#include "task.h"
#include <string>
#include <algorithm>
#include <vector>
// By value into the coroutine; a lambda inside it may take references.
Task save(std::string text) {
    std::vector<int> sizes{3, 1, 2};
    std::sort(sizes.begin(), sizes.end(), [](const int& a, const int& b) { return a < b; });
    co_await std::suspend_never{};
    (void)text.size();
}
void start(int value) { [](int copy) -> Task { co_await std::suspend_never{}; (void)copy; }(value); }
CPP
# Outside the linted folders: a finding here must not count.
cp "$tree/client/reference.cpp" "$tree/tests/reference_test.cpp"

database() {
  local entries="" file
  for file in "$@"; do
    entries="$entries${entries:+,}{\"directory\":\"$tree/build\",\"file\":\"$tree/$file\",
      \"command\":\"/usr/bin/c++ -std=c++20 -fcoroutines -Wall -Werror -I$tree/client -c $tree/$file\"}"
  done
  printf '[%s]\n' "$entries" > "$tree/build/compile_commands.json"
}

expect_failure() {
  local source="$1" check="$2"
  database "$source" client/clean.cpp
  if TAVELIN_LINT_JOBS=2 bash "$tree/scripts/lint" "$tree/build" > "$work/out.txt" 2>&1; then
    cat "$work/out.txt"
    echo "FAIL: $source passed the lint" >&2
    exit 1
  fi
  if ! grep -qF "[$check" "$work/out.txt" || ! grep -qF "findings in $source:" "$work/out.txt"; then
    cat "$work/out.txt"
    echo "FAIL: $source failed without $check named" >&2
    exit 1
  fi
  if grep -q "findings in client/clean.cpp" "$work/out.txt"; then
    cat "$work/out.txt"
    echo "FAIL: the clean source was reported" >&2
    exit 1
  fi
}

expect_failure client/reference.cpp cppcoreguidelines-avoid-reference-coroutine-parameters
expect_failure client/capture.cpp cppcoreguidelines-avoid-capturing-lambda-coroutines

database client/clean.cpp tests/reference_test.cpp
if ! TAVELIN_LINT_JOBS=2 bash "$tree/scripts/lint" "$tree/build" > "$work/out.txt" 2>&1; then
  cat "$work/out.txt"
  echo "FAIL: clean sources (and a test outside the linted folders) failed the lint" >&2
  exit 1
fi
grep -q "lint: clean (.*): 1 of the 1 sources" "$work/out.txt" || { cat "$work/out.txt"; echo "FAIL: not one source linted" >&2; exit 1; }
# With the build's dependency log, only sources that hold a coroutine are read, and a coroutine
# in a header is still found through a source that includes it although that one holds none.
cat > "$tree/client/header_coroutine.h" <<'CPP'
#pragma once
#include "task.h"
#include <string>
inline Task remember(const std::string& text) { co_await std::suspend_never{}; (void)text.size(); }
CPP
cat > "$tree/client/uses_header.cpp" <<'CPP'
#include "header_coroutine.h"
void use() { remember("x"); }
CPP
cat > "$tree/client/plain.cpp" <<'CPP'
int twice(const int& value) { return 2 * value; }
CPP
mkdir -p "$tree/build/objects"
{
  echo "rule cxx"
  echo "  command = c++ -std=c++20 -fcoroutines -I$tree/client -MD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  for file in clean uses_header plain; do
    echo "build objects/$file.o: cxx $tree/client/$file.cpp"
  done
} > "$tree/build/build.ninja"
ninja -C "$tree/build" > "$work/ninja.txt" 2>&1 || { cat "$work/ninja.txt"; echo "FAIL: the fixture did not build" >&2; exit 1; }
entries=""
for file in clean uses_header plain; do
  entries="$entries${entries:+,}{\"directory\":\"$tree/build\",\"file\":\"$tree/client/$file.cpp\",
    \"command\":\"c++ -std=c++20 -fcoroutines -I$tree/client -c $tree/client/$file.cpp -o objects/$file.o\"}"
done
printf '[%s]\n' "$entries" > "$tree/build/compile_commands.json"
if TAVELIN_LINT_JOBS=2 bash "$tree/scripts/lint" "$tree/build" > "$work/out.txt" 2>&1; then
  cat "$work/out.txt"
  echo "FAIL: the coroutine in a header went unseen" >&2
  exit 1
fi
grep -qF "header_coroutine.h:4" "$work/out.txt" || { cat "$work/out.txt"; echo "FAIL: the header's finding is not shown" >&2; exit 1; }
grep -qF "1 of 2 sources failed" "$work/out.txt" \
  || { cat "$work/out.txt"; echo "FAIL: not exactly the two sources with coroutines were read" >&2; exit 1; }
echo "lint test passed"
