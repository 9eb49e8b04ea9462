// How a stored file differs from what this run makes of it, said as a
// report says it.
#pragma once

#include <string>
#include <string_view>

namespace testset {

// From the first line of stored that differs from made: "differs from
// line 3: expected "15 18", found "25 18"", each side cut around its first
// character that differs; or empty where stored holds the same lines. A
// line may end in \r\n or \n in either, whatever this platform writes; the
// last must end too.
std::string difference(std::string_view made, std::string_view stored);

} // namespace testset
