// Call-stack text for error information.
#include <dlfcn.h>

#include <cstddef>
#include <sstream>
#include <string>

#include <boost/stacktrace.hpp>

#include "runtime/Exception.h"

namespace Kestro {

std::string GetCallStack() {
    // Called while an error is being built: a failure here must not replace
    // that error with one of its own, so any trouble gives an empty text.
    try {
        // Skip this function's own frame; the first line is the caller.
        const boost::stacktrace::stacktrace stack(1, static_cast<std::size_t>(-1));
        std::ostringstream text;
        std::size_t index = 0;
        for (const boost::stacktrace::frame& frame : stack) {
            text << '#' << index++ << ' ' << frame.address();
            const std::string name = frame.name();
            if (!name.empty()) {
                text << ' ' << name;
            } else {
                // No exported name: the module at least lets addr2line finish the job.
                Dl_info info{};
                if (::dladdr(frame.address(), &info) != 0 && info.dli_fname != nullptr) {
                    text << " in " << info.dli_fname;
                }
            }
            text << '\n';
        }
        return text.str();
    } catch (...) {
        return std::string();
    }
}

}  // namespace Kestro
