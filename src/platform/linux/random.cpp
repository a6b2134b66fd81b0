/*
 * Fills the caller's span with random bytes from the kernel, asking until it is full or a call
 * fails; an empty span succeeds without a call.
 */
#include "platform/random.h"

#include "core/os_error.h"

#include <cerrno>
#include <sys/random.h>

namespace velko::platform {
namespace {

class LinuxRandom : public RandomSource {
public:
    Result<void> fill(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            // getrandom may give fewer bytes than asked: after 300 of 1000, the next call asks for
            // 700 at offset 300.
            const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return make_error(os_error_text(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }
};

}  // namespace

RandomSource& system_random() {
    static LinuxRandom random;
    return random;
}

}  // namespace velko::platform
