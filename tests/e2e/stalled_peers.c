/* Later starts that connect to the running program's single-instance socket and stall:
 *   stalled_peers <socket path> <silent count>
 * keeps <silent count> connections that send nothing and one that sends a byte a second, and
 * connects again whenever the program drops one, so the program is never without them. Prints
 * "connected" once all are connected the first time. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static struct sockaddr_un address;

static int peer(void) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd >= 0 && connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 3 || strlen(argv[1]) >= sizeof address.sun_path) return 2;
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, argv[1]);
    const int count = atoi(argv[2]) + 1; /* the last one trickles */
    struct pollfd fds[64];
    if (count < 1 || count > 64) return 2;
    for (int i = 0; i < count; ++i) fds[i].fd = -1;
    int announced = 0;
    for (unsigned tick = 1;; ++tick) {
        int all = 1;
        for (int i = 0; i < count; ++i) {
            if (fds[i].fd < 0) fds[i].fd = peer();
            fds[i].events = POLLIN;
            fds[i].revents = 0;
            if (fds[i].fd < 0) all = 0;
        }
        if (all && !announced) {
            printf("connected\n");
            fflush(stdout);
            announced = 1;
        }
        poll(fds, count, 100);
        for (int i = 0; i < count; ++i) {
            if (fds[i].fd < 0) continue;
            int dropped = 0;
            if (fds[i].revents) {
                char byte;
                ssize_t n = recv(fds[i].fd, &byte, 1, 0);
                dropped = n == 0 || (n < 0 && errno != EAGAIN);
            }
            if (!dropped && i == count - 1 && tick % 10 == 0) dropped = send(fds[i].fd, "x", 1, MSG_NOSIGNAL) != 1;
            if (dropped) {
                close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
}
