/*
 * Hands out the version text fixed at compile time as OT_VERSION_TEXT.
 */
#include "ipc/version.hpp"

namespace ipc {

std::string_view version() {
    return OT_VERSION_TEXT;
}

} // namespace ipc
