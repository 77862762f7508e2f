/*
 * Adds a catchable level beneath Kestro::Exception, with no data of its own.
 */
#pragma once
#include "runtime/Exception.h"

namespace Kestro::Proc {

class ProcException : public virtual Kestro::Exception {
public:
    ProcException() = default;
    ProcException(const ProcException&) = default;
    ~ProcException() override = default;
};

}  // namespace Kestro::Proc
