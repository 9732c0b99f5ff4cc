/*
 * Builds "sysname release machine" from uname, or "?" when uname fails.
 */
#include <sys/utsname.h>

#include "app/program_facts.h"

namespace kalvi {

std::string SystemDescription() {
    struct utsname names {};
    if (uname(&names) != 0) return "?";
    return std::string(names.sysname) + " " + names.release + " " + names.machine;
}

}  // namespace kalvi
