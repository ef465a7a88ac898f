/* ceiling_relay: the least a relay between two serial lines has to do, as a yardstick for the
 * benchmarks. It opens two tty paths raw and passes every byte both ways with poll() and
 * 64 KiB reads; what the other line cannot take at once stays in that direction's buffer and
 * is written as soon as poll says the line has room, so nothing is ever dropped and one full
 * line never stops the other direction. No display, no threads, no copying beyond the one
 * buffer per direction.
 *
 *   ceiling_relay TTY1 TTY2
 *
 * Ends with status 0 on SIGTERM or SIGINT, 1 when a line fails, 2 when a line cannot be
 * opened. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#define BUFFER_SIZE (64 * 1024)

static volatile sig_atomic_t g_stop = 0;

static void onSignal(int signo) {
    (void)signo;
    g_stop = 1;
}

/* One direction: bytes read from `from` that still have to go to `to`. */
struct Direction {
    int from;
    int to;
    size_t begin; /* first byte not yet written */
    size_t end;   /* one past the last byte read */
    unsigned char buffer[BUFFER_SIZE];
};

static int openLine(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        fprintf(stderr, "ceiling_relay: %s: %s\n", path, strerror(errno));
        return -1;
    }
    cfmakeraw(&t);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        fprintf(stderr, "ceiling_relay: %s: %s\n", path, strerror(errno));
        return -1;
    }
    return fd;
}

/* Writes what the direction holds until it is empty or the line is full; 0 on success. */
static int flush(struct Direction* d) {
    while (d->begin < d->end) {
        const ssize_t n = write(d->to, d->buffer + d->begin, d->end - d->begin);
        if (n > 0) {
            d->begin += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return 0; /* poll reports when there is room */
        } else {
            return -1;
        }
    }
    d->begin = d->end = 0;
    return 0;
}

/* Reads once into the empty buffer and passes it on at once; 0 on success. */
static int pump(struct Direction* d) {
    errno = 0; /* stays 0 when the line reports its end */
    const ssize_t n = read(d->from, d->buffer, BUFFER_SIZE);
    if (n > 0) {
        d->begin = 0;
        d->end = (size_t)n;
        return flush(d);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    return -1; /* end of file or an error: the line is gone */
}

int main(int argc, char** argv) {
    static struct Direction dirs[2];
    struct sigaction action;
    struct pollfd fds[2];
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: ceiling_relay TTY1 TTY2\n");
        return 2;
    }
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal; /* no SA_RESTART: poll returns with EINTR */
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    signal(SIGPIPE, SIG_IGN);

    const int one = openLine(argv[1]);
    const int two = one < 0 ? -1 : openLine(argv[2]);
    if (one < 0 || two < 0)
        return 2;
    dirs[0].from = one;
    dirs[0].to = two;
    dirs[1].from = two;
    dirs[1].to = one;

    while (!g_stop) {
        /* A direction with bytes waiting only waits for room; an empty one waits for input. */
        for (i = 0; i < 2; ++i) {
            const int busy = dirs[i].begin < dirs[i].end;
            fds[i].fd = busy ? dirs[i].to : dirs[i].from;
            fds[i].events = busy ? POLLOUT : POLLIN;
            fds[i].revents = 0;
        }
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("ceiling_relay: poll");
            return 1;
        }
        for (i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            const int busy = dirs[i].begin < dirs[i].end;
            if ((busy ? flush(&dirs[i]) : pump(&dirs[i])) != 0) {
                fprintf(stderr, "ceiling_relay: %s -> %s: %s\n", argv[1 + i], argv[2 - i],
                        errno ? strerror(errno) : "line closed");
                return 1;
            }
        }
    }
    return 0;
}
