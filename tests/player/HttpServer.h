#pragma once
// A web server on 127.0.0.1 for the player's tests (serve-http.py): one
// file served whole, or broken off halfway (closed, or held open and
// silent). It never outlives the test. Single-threaded use only.
#include <chrono>
#include <string>

#include "tests/player/PlayerTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

#ifndef KESTRO_HTTP_SERVER_PATH
#error "KESTRO_HTTP_SERVER_PATH must name serve-http.py"
#endif

class HttpServer {
public:
    enum class Mode { Whole, Cut, Stall };

    // Serves `file` (in `dir`, which must outlive the server) as /NAME.
    HttpServer(TempDir& dir, const std::string& file, Mode mode)
        : name(file.substr(file.find_last_of('/') + 1)) {
        static int serial = 0;
        const std::string tag = "http" + std::to_string(++serial);
        const std::string portFile = dir.File(tag + ".port");
        const char* modes[] = {"whole", "cut", "stall"};
        child = ChildProcess::Start(
            {"python3", KESTRO_HTTP_SERVER_PATH, file, modes[static_cast<int>(mode)], portFile}, {},
            dir.File(tag + ".out"), dir.File(tag + ".err"));
        if (child.Started() && WaitUntil([&] { return FileSize(portFile) > 0 || !child.Running(); },
                                         std::chrono::seconds(10) * SlowFactor()))
            port = ReadText(portFile);
    }
    ~HttpServer() { child.Stop(std::chrono::seconds(2)); }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool Listening() const { return !port.empty(); }
    // The file's URL, or another path on the server.
    std::string Url(const std::string& path = "") const {
        return "http://127.0.0.1:" + port + "/" + (path.empty() ? name : path);
    }

private:
    std::string name;
    std::string port;
    ChildProcess child;
};

}  // namespace Kestro::Testing
