// The threads of this process that carry a name (the library names its
// own: "halyard-decode", "halyard-output", ...), counted from /proc.
#pragma once

#include <string>

namespace halyard::test {

// How many threads of this process are named `name` now; -1 when /proc
// cannot be read.
int threadsNamed(const std::string& name);

}  // namespace halyard::test
