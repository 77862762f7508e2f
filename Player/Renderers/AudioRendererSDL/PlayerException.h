/*
 * Gives player errors one catchable type and a typed slot for attaching the raising method's name.
 */
#pragma once
#include <boost/exception/info.hpp>
#include <string>

#include "Player/Renderers/AudioRendererSDL/ProcException.h"

namespace Kestro::Player {

// Virtual inheritance keeps a single base subobject, so catching by base stays unambiguous.
class PlayerException : public virtual Kestro::Proc::ProcException {
public:
    struct TagMethodName;  // the raising method, with its class
    using MethodNameInfo = boost::error_info<TagMethodName, std::string>;

    PlayerException() = default;
    PlayerException(const PlayerException&) = default;
    ~PlayerException() override = default;
};

}  // namespace Kestro::Player
