// There is no signal to catch on Windows: Ctrl-C leaves the temporary
// file of the moment.
#include "win.h"

namespace testset::sys {

void catch_signals() {}

} // namespace testset::sys
