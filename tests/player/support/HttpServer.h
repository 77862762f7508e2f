#pragma once
// A web server on 127.0.0.1 for the player's tests (serve-http.py): one
// file served whole, or broken off halfway (closed, or held open and
// silent). It never outlives the test. Single-threaded use only.
#include <chrono>
#include <string>
#include <vector>

#include "tests/player/support/PlayerTestSupport.h"
#include "tests/support/WaitUntil.h"

namespace Kestro::Testing {

#ifndef KESTRO_HTTP_SERVER_PATH
#error "KESTRO_HTTP_SERVER_PATH must name serve-http.py"
#endif

class HttpServer {
public:
    enum class Mode { Whole, Cut, Stall };

    // Serves `file` (in `dir`, which must outlive the server) as /NAME;
    // with `tls`, over https with a certificate made for it (openssl).
    HttpServer(TempDir& dir, const std::string& file, Mode mode, bool tls = false)
        : name(file.substr(file.find_last_of('/') + 1)), scheme(tls ? "https" : "http") {
        static int serial = 0;
        const std::string tag = "http" + std::to_string(++serial);
        const std::string portFile = dir.File(tag + ".port");
        const char* modes[] = {"whole", "cut", "stall"};
        std::vector<std::string> args = {"python3", KESTRO_HTTP_SERVER_PATH, file,
                                         modes[static_cast<int>(mode)], portFile};
        if (tls) {
            // The key and the certificate, one file.
            const std::string key = dir.File(tag + ".key");
            const std::string crt = dir.File(tag + ".crt");
            if (!RunProgram(dir, {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                  "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", crt})
                     .Exited(0))
                return;
            const std::string pem = dir.File(tag + ".pem");
            if (!RunProgram(dir, {"sh", "-c", "cat \"$0\" \"$1\" > \"$2\"", key, crt, pem}).Exited(0)) return;
            args.push_back(pem);
        }
        child = ChildProcess::Start(args, {}, dir.File(tag + ".out"), dir.File(tag + ".err"));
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
        return scheme + "://127.0.0.1:" + port + "/" + (path.empty() ? name : path);
    }

private:
    std::string name;
    std::string scheme;
    std::string port;
    ChildProcess child;
};

}  // namespace Kestro::Testing
