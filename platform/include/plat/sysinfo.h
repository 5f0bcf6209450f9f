// System information.
#pragma once

namespace plat {

// Processors available to the process (at least 1).
int GetNumberOfProcessors();

}  // namespace plat
