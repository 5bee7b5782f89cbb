#pragma once
// GoogleTest shows a table's case by its `name` (otherwise it prints the case's bytes). A
// test file takes PrintTo into the namespace of its case types with
// `using ostrel::test::PrintTo;`, where GoogleTest's argument-dependent lookup finds it;
// caseName names each instance of a parameterized test after its case.

#include <ostream>
#include <string>

namespace ostrel::test {

template <typename Case>
requires requires(const Case& c, std::ostream& os) { os << c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

}  // namespace ostrel::test
