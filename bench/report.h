// The figures of the benchmark programs' tables, written the same way by each of them.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// A duration in the unit that fits it: "1.25 s", "3.40 ms", "2.89 µs", "850 ns".
std::string FormatTime(double seconds);
// 1234567 as "1,234,567".
std::string Grouped(size_t n);

}  // namespace bench
