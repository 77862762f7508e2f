// Which names are URLs, and the path a file:// URL names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "playlist/Url.h"

namespace Kestro::Testing {
namespace {

TEST(Url, NamesAndTheirPaths) {
    const struct {
        const char* name;
        bool url;
        std::optional<std::string> path;
    } rows[] = {
        {"http://127.0.0.1:8000/a.flac", true, std::nullopt},
        {"https://host/a%20b.opus", true, std::nullopt},
        {"rtmp+x.y-z://host/s", true, std::nullopt},
        {"file:///music/a%20b.flac", true, "/music/a b.flac"},
        {"FILE:///x", true, "/x"},
        {"file://localhost/x/y.wav", true, "/x/y.wav"},
        {"file:///100%.wav", true, "/100%.wav"},  // a lone % stays
        {"file:///%41%2f", true, "/A/"},
        {"file://otherhost/x.wav", true, std::nullopt},
        {"/music/a.flac", false, std::nullopt},
        {"album/http://x", false, std::nullopt},  // a path with a slash before the colon
        {"2://x", false, std::nullopt},           // a scheme starts with a letter
        {"://x", false, std::nullopt},
        {"-", false, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Play::IsUrl(r.name), r.url);
        EXPECT_EQ(Play::FileUrlPath(r.name), r.path);
    }
}

}  // namespace
}  // namespace Kestro::Testing
