// Thread ids and priorities on Linux: kernel tids and nice values.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/NativeThread.h"

namespace Kestro::Player::NativeThread {
namespace {

// The nice value asked for a priority on the runtime's scale: positive is
// above normal, and a lower nice value runs first. Linux nice spans -20..19.
int NiceForPriority(int priority) {
    const long nice = -static_cast<long>(priority);
    return static_cast<int>(std::clamp(nice, -20L, 19L));
}

}  // namespace

Id CurrentId() { return static_cast<Id>(::syscall(SYS_gettid)); }

void SetPriority(Id id, int priority) {
    const auto tid = static_cast<id_t>(id);
    const int wanted = NiceForPriority(priority);
    if (::setpriority(PRIO_PROCESS, tid, wanted) == 0) return;
    // Raising needs a privilege or room under RLIMIT_NICE (its floor is
    // nice 20 - limit): go as far up as the limit lets us, never down, and
    // otherwise leave the thread as it is.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const int floor = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (errno != 0) return;
    const int reachable = std::max(wanted, floor);
    if (reachable < current) (void)::setpriority(PRIO_PROCESS, tid, reachable);
}

}  // namespace Kestro::Player::NativeThread
