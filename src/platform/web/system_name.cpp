#include <emscripten.h>

#include <cstdlib>

#include "app/program_facts.h"

// The browser is the system a page runs on; its user agent names it.
EM_JS(char*, kp_user_agent, (), { return allocateUTF8(String(navigator.userAgent || '?')); });

namespace kalvi {

std::string SystemDescription() {
    char* agent = kp_user_agent();
    if (agent == nullptr) return "?";
    std::string text = agent;
    std::free(agent);
    return text;
}

}  // namespace kalvi
