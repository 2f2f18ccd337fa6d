#!/usr/bin/env bash
# Shows that the environment-change check passes a tree whose changes are all in the
# allowed files and fails, naming the line, on each kind of change elsewhere, in a
# temporary tree.
# Usage: environment_changes_test.sh <path of check-environment-changes>
set -uo pipefail

check=$1
source "$(dirname "$0")/check_cases.sh"

# A tree whose only changes are in the allowed places, with look-alikes elsewhere.
make_good_tree() {
  rm -rf "$tree"/*
  mkdir -p "$tree"/{tests/support,tests/fuzz,tools/demo,bench}
  printf 'bool f() { return ::setenv(name, value, 0) == 0; }\n' >"$tree/tests/support/environment.cpp"
  printf 'int putenv(char* text) noexcept {\n    return real(text);\n}\n' \
    >"$tree/tests/support/environment_guard.cpp"
  printf 'void g() { setenv(name, "", 0); }\n' >"$tree/tools/demo/link_session.cpp"
  printf '// setenv(name, value) here would move the array\nint mysetenv(int);\n' \
    >"$tree/tests/fuzz/f.cpp"
  printf 'link_test::changeVariable("A", "b");  // not setenv("A", "b", 1)\n' >"$tree/bench/b.cpp"
}

make_good_tree
expect pass "changes in the allowed places only"

# Each change, added alone to a good tree.
run_cases <<'CASES'
tests/vectorworks/t.cpp|    setenv("LINK_STALL_LIMIT_MS", "500", 1);|tests/vectorworks/t.cpp:2: setenv
tests/support/scoped_environment.h|    ::unsetenv(name);|tests/support/scoped_environment.h:2: unsetenv
tests/fuzz/f.cpp|static int x = putenv(text);|tests/fuzz/f.cpp:4: putenv
tools/demo/main.cpp|  clearenv ();|tools/demo/main.cpp:2: clearenv
bench/b.cpp|if (std::setenv(a, b, 1)) {}|bench/b.cpp:3: setenv
tools/simulated_host/h.c|x = unsetenv("A"); // put back|tools/simulated_host/h.c:2: unsetenv
tests/QzPlugin/q.cpp|    qputenv("QT_QPA_PLATFORM", "xcb");|tests/QzPlugin/q.cpp:2: qputenv
tools/simulated_host/g.cc|  g_setenv("A", "b", TRUE);|tools/simulated_host/g.cc:2: g_setenv
CASES

[ $failures -eq 0 ]
