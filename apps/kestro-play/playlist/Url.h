#pragma once
// Inputs named as URLs: which names are URLs, and the local path a file://
// URL names. Pure, safe on any thread.
#include <optional>
#include <string>

namespace Kestro::Play {

// "scheme://...", the scheme letters, digits, '+', '-' or '.' after a
// letter: a name for FFmpeg's protocols (http, https, ...), not a path.
bool IsUrl(const std::string& name);

// The path of a file:// URL ("file:///music/a%20b.flac" is
// "/music/a b.flac", "file://localhost/x" is "/x"); nothing for any other
// name, or a file URL of another host.
std::optional<std::string> FileUrlPath(const std::string& name);

}  // namespace Kestro::Play
