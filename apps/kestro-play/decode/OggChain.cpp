#include "decode/OggChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace Kestro::Play {
namespace {

constexpr size_t kPageHeaderBytes = 27;
constexpr uint8_t kFirstPage = 0x02;  // beginning of a logical stream
constexpr int64_t kNoGranule = -1;
// The tail read to find the last page: one page is at most 65 307 bytes.
constexpr off_t kTailBytes = 65536 + 27 + 255;

struct Page {
    uint8_t flags = 0;
    int64_t granule = kNoGranule;
    uint32_t serial = 0;
    size_t headerBytes = 0;  // 27 and the segment table
    size_t bodyBytes = 0;
};

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The page header at `p` (`size` bytes readable), if one starts there.
std::optional<Page> ParsePage(const uint8_t* p, size_t size) {
    if (size < kPageHeaderBytes || std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return std::nullopt;
    Page page;
    page.flags = p[5];
    uint64_t granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | p[6 + i];
    page.granule = static_cast<int64_t>(granule);  // all ones: -1, no packet ends here
    page.serial = Le32(p + 14);
    const size_t segments = p[26];
    page.headerBytes = kPageHeaderBytes + segments;
    if (size < page.headerBytes) return std::nullopt;
    for (size_t i = 0; i < segments; ++i) page.bodyBytes += p[kPageHeaderBytes + i];
    return page;
}

class File {
public:
    explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool Open() const { return fd >= 0; }
    off_t Size() const {
        struct stat st {};
        return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    }
    std::vector<uint8_t> Read(off_t at, size_t count) const {
        std::vector<uint8_t> bytes(count);
        const ssize_t n = ::pread(fd, bytes.data(), count, at);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }

private:
    int fd;
};

// The serial of the last whole page in the file's tail.
std::optional<uint32_t> LastSerial(const File& file, off_t size) {
    const off_t from = size > kTailBytes ? size - kTailBytes : 0;
    const std::vector<uint8_t> tail = file.Read(from, static_cast<size_t>(size - from));
    for (size_t at = tail.size() >= kPageHeaderBytes ? tail.size() - kPageHeaderBytes + 1 : 0; at-- > 0;) {
        const std::optional<Page> page = ParsePage(tail.data() + at, tail.size() - at);
        if (page && at + page->headerBytes + page->bodyBytes == tail.size()) return page->serial;
    }
    return std::nullopt;
}

// What a link's granule positions count, from its first packet.
struct Codec {
    bool known = false;
    int64_t skip = 0;  // granules before the first sample heard (Opus's pre-skip)
};

Codec CodecOf(const std::vector<uint8_t>& packet) {
    Codec c;
    if (packet.size() >= 16 && std::memcmp(packet.data(), "\x01vorbis", 7) == 0) {
        c.known = true;
    } else if (packet.size() >= 12 && std::memcmp(packet.data(), "OpusHead", 8) == 0) {
        c.known = true;
        c.skip = packet[10] | packet[11] << 8;
    } else if (packet.size() >= 5 && std::memcmp(packet.data(),
                                                 "\x7F"
                                                 "FLAC",
                                                 5) == 0) {
        c.known = true;
    }
    return c;
}

}  // namespace

std::vector<OggLink> OggLinks(const std::string& path) {
    File file(path);
    if (!file.Open()) return {};
    const off_t size = file.Size();
    if (size <= 0) return {};
    const std::vector<uint8_t> head = file.Read(0, 65536);
    const std::optional<Page> first = ParsePage(head.data(), head.size());
    if (!first || !(first->flags & kFirstPage)) return {};
    const std::optional<uint32_t> last = LastSerial(file, size);
    if (!last || *last == first->serial) return {};

    // A link: the streams whose first pages come together (a group), of
    // which the first of a codec known here gives its length.
    struct Link {
        off_t offset;
        Codec codec;
        std::optional<uint32_t> audio;  // its serial
        int64_t lastGranule = kNoGranule;
    };
    std::vector<Link> links;
    bool inGroup = false;  // the page before was a first page
    for (off_t at = 0; at + static_cast<off_t>(kPageHeaderBytes) <= size;) {
        const std::vector<uint8_t> bytes = file.Read(at, kPageHeaderBytes + 255);
        const std::optional<Page> page = ParsePage(bytes.data(), bytes.size());
        if (!page) break;  // damage: the links up to here
        const bool firstPage = (page->flags & kFirstPage) != 0;
        if (firstPage) {
            if (!inGroup) links.push_back(Link{at, Codec{}, std::nullopt, kNoGranule});
            // The first packet is whole on its page, as the codecs require.
            const size_t firstPacket = page->bodyBytes == 0 ? 0 : bytes[kPageHeaderBytes];
            const Codec codec = CodecOf(
                file.Read(at + static_cast<off_t>(page->headerBytes), std::min<size_t>(firstPacket, 64)));
            if (codec.known && !links.back().audio) {
                links.back().codec = codec;
                links.back().audio = page->serial;
            }
        } else if (!links.empty() && links.back().audio == page->serial && page->granule != kNoGranule) {
            links.back().lastGranule = page->granule;
        }
        inGroup = firstPage;
        at += static_cast<off_t>(page->headerBytes + page->bodyBytes);
    }
    if (links.size() < 2) return {};
    std::vector<OggLink> result;
    for (const Link& l : links)
        result.push_back(
            OggLink{static_cast<int64_t>(l.offset),
                    l.codec.known && l.lastGranule >= l.codec.skip ? l.lastGranule - l.codec.skip : -1});
    return result;
}

}  // namespace Kestro::Play
