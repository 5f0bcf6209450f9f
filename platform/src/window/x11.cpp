#include "window/backend.h"
namespace plat::window_internal {
std::unique_ptr<Backend> MakeX11Backend() { return nullptr; }
}
