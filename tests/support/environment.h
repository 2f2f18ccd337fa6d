// The tests' one way to change the process environment.
//
// glibc's setenv of a name the environment does not hold may move the environment array
// and free the old one while another thread's getenv walks it, and unsetenv shifts the
// entries under such a walk. The module's threads read the environment all the time
// (libcurl, the resolver, the trace writer, the shared-memory names). So every variable
// that a test or a test tool changes is created once, by the test programs' main
// (tests/support/test_main.cpp) before any thread starts, from the list in
// environment.cpp; after that a change only replaces the value of an existing entry,
// which a concurrent getenv survives. Nothing is ever unset: a test that wants a variable
// unset gives it "", which the product reads exactly as unset. The environment guard
// (environment_guard.cpp) holds every test program to this at run time: it aborts a
// program that adds or removes a name while more than one thread runs, whoever calls.
//
// ScopedEnvironment (scoped_environment.h) is the tests' helper for such changes; the
// functions here need no test framework, so the fuzz targets and benchmarks use them too.
#pragma once

#include <string>

namespace link_test {

// The threads of this process (the entries of /proc/self/task); 0 when unknown.
int threadCount();

// Creates every variable of the list that the environment does not hold, with a value
// read as unset, and points the module's web services at a closed loopback port. Only
// while the process has one thread: false, with the reason, otherwise.
bool createTestVariables(std::string& error);

// Gives a variable its value while the process has one thread (a benchmark's or a fuzz
// target's static initialiser); false, changing nothing, once another thread runs.
bool setBeforeThreads(const char* name, const std::string& value);

// Replaces the value of a variable the environment holds; false, changing nothing, when it
// holds none.
bool changeVariable(const char* name, const std::string& value);

}  // namespace link_test
