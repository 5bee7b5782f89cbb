#pragma once
// GoogleTest shows a table's case by its `name` (otherwise it prints the case's bytes). A
// test file takes it into the namespace of its case types with `using ostrel::test::PrintTo;`,
// where GoogleTest's argument-dependent lookup finds it.

#include <ostream>

namespace ostrel::test {

template <typename Case>
    requires requires(const Case& c, std::ostream& os) { os << c.name; }
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace ostrel::test
