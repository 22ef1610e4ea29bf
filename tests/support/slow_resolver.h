// A resolver that does not answer for one host name, for tests of what the
// library does while a stream's host name is being resolved.
//
// Linking tests/support/slow_resolver.cpp into a test program replaces
// getaddrinfo for the whole process (the program's own definition comes
// before the C library's; FFmpeg resolves through it). Every other name goes
// on to the real resolver. This is the same as preloading a shim, without
// the preload: a sanitizer's runtime must come first in the list of
// libraries, which LD_PRELOAD would break.
#pragma once

namespace halyard::test::slow_resolver {

// Lookups of this name wait until answer() (at most 30 s, then fail).
inline constexpr const char* kHost = "never-answers.test";

// Lookups of kHost started so far, and those waiting now.
int started();
int waiting();
// Waiting and later lookups of kHost answer 127.0.0.1 from now on.
void answer();
// Back to never answering (for the next test).
void reset();

}  // namespace halyard::test::slow_resolver
