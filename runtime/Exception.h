#pragma once
// The root error class of the runtime. Information travels as
// boost::error_info values; no message text is set, so what() is the
// standard library's default.
#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>
#include <exception>
#include <string>

#include "runtime/KestroRuntimeExport.h"

namespace Kestro {

class Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    ~Exception() override = default;
};

// Tags of the error information every error carries.
struct TagDescription;  // what failed
struct TagCallStack;    // the call stack at the throw site, from GetCallStack()

using DescriptionInfo = boost::error_info<TagDescription, std::string>;
using CallStackInfo = boost::error_info<TagCallStack, std::string>;

// The calling thread's call stack, one frame per line.
KESTRO_RUNTIME_API std::string GetCallStack();

}  // namespace Kestro
