/* guestprobe: reads, inside the test guest, what a serial driver holds for a port and how the
   relay process behaves.

     guestprobe serial DEV         TIOCGSERIAL: baud_base, low-latency flag, closing wait
     guestprobe modem DEV          TIOCMGET: DTR RTS CTS DSR DCD RI as 0/1
     guestprobe line DEV           TCGETS2: rates, data bits, parity, stop bits, CRTSCTS
     guestprobe icount DEV         TIOCGICOUNT: the driver's counters (rx, tx, brk, ...)
     guestprobe wakeups PID SECS   voluntary context switches of all threads of PID over SECS
     guestprobe term PID MAXSECS   SIGTERM, then the milliseconds until PID has ended

   DEV is either a device path, opened O_RDWR|O_NOCTTY|O_NONBLOCK, or PID:/dev/ttyXn, which
   opens nothing: the descriptor PID holds on that device is copied with pidfd_getfd. The
   copy is what the modem-line check needs, because the tty layer raises DTR and RTS on every
   open of a port, so a second open would change the very lines being read.

   The test's image maker builds this file with `cc -static` when it makes the guest's
   initramfs rather than as a CMake target: it runs only inside the guest, which has no C
   library, and it is remade together with the image it belongs to. */
#define _GNU_SOURCE
#include <asm/termbits.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int failWith(const char* what) {
    printf("%s_error=%d (%s)\n", what, errno, strerror(errno));
    return 1;
}

/* The descriptor `pid` holds on `dev`, copied into this process, or -1. */
static int borrowFd(int pid, const char* dev) {
    char dir[64], link[320], target[256];
    snprintf(dir, sizeof dir, "/proc/%d/fd", pid);
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int wanted = -1;
    struct dirent* e;
    while ((e = readdir(d))) {
        snprintf(link, sizeof link, "%s/%s", dir, e->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = 0;
            if (!strcmp(target, dev))
                wanted = atoi(e->d_name);
        }
    }
    closedir(d);
    if (wanted < 0) {
        errno = ENOENT;
        return -1;
    }
    int pidfd = syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0)
        return -1;
    int fd = syscall(SYS_pidfd_getfd, pidfd, wanted, 0);
    close(pidfd);
    return fd;
}

static int openDevice(const char* dev) {
    const char* colon = strchr(dev, ':');
    int fd = colon ? borrowFd(atoi(dev), colon + 1) : open(dev, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        failWith("open");
        exit(3);
    }
    return fd;
}

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Voluntary context switches (each one a sleep the thread woke from) of every thread of a
   process. Returns the number of threads read, -1 when the process is gone. */
#define MAX_THREADS 64
struct ThreadCount {
    int tid;
    char name[32];
    long long switches;
};

static int readSwitches(int pid, struct ThreadCount* out) {
    char dir[64], path[400], line[256];
    snprintf(dir, sizeof dir, "/proc/%d/task", pid);
    DIR* d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    struct dirent* e;
    while ((e = readdir(d)) && n < MAX_THREADS) {
        if (e->d_name[0] == '.')
            continue;
        snprintf(path, sizeof path, "%s/%s/status", dir, e->d_name);
        FILE* f = fopen(path, "r");
        if (!f)
            continue;
        struct ThreadCount t = {atoi(e->d_name), "?", -1};
        while (fgets(line, sizeof line, f)) {
            if (!strncmp(line, "Name:", 5))
                sscanf(line + 5, " %31[^\n]", t.name);
            else if (!strncmp(line, "voluntary_ctxt_switches:", 24))
                t.switches = atoll(line + 24);
        }
        fclose(f);
        if (t.switches >= 0)
            out[n++] = t;
    }
    closedir(d);
    return n;
}

/* Prints "total=N per_second=R threads=tid/name:count,..." for the interval; a thread that
   started meanwhile counts from zero. */
static int wakeups(int pid, int seconds) {
    struct ThreadCount before[MAX_THREADS], after[MAX_THREADS];
    int nb = readSwitches(pid, before);
    sleep(seconds);
    int na = readSwitches(pid, after);
    if (nb < 0 || na < 0) {
        printf("gone=1\n");
        return 1;
    }
    long long total = 0;
    char threads[2048] = "";
    for (int i = 0; i < na; ++i) {
        long long start = 0;
        for (int j = 0; j < nb; ++j)
            if (before[j].tid == after[i].tid)
                start = before[j].switches;
        long long delta = after[i].switches - start;
        total += delta;
        size_t used = strlen(threads);
        snprintf(threads + used, sizeof threads - used, "%s%d/%s:%lld", used ? "," : "",
                 after[i].tid, after[i].name, delta);
    }
    printf("total=%lld seconds=%d per_second=%.1f threads=%s\n", total, seconds,
           (double)total / seconds, threads);
    return 0;
}

/* SIGTERM, then polls the process's state every millisecond until it is gone or a zombie. */
static int terminate(int pid, double maxSeconds) {
    double start = nowMs();
    if (kill(pid, SIGTERM) != 0)
        return failWith("kill");
    for (;;) {
        char path[64], buf[512];
        snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* f = fopen(path, "r");
        char state = 0;
        if (f) {
            size_t n = fread(buf, 1, sizeof buf - 1, f);
            fclose(f);
            buf[n] = 0;
            char* p = strrchr(buf, ')');
            state = p ? p[2] : 0;
        }
        double ms = nowMs() - start;
        if (!f || state == 'Z' || state == 'X') {
            printf("ended_ms=%.1f\n", ms);
            return 0;
        }
        if (ms > maxSeconds * 1e3) {
            printf("running_ms=%.0f state=%c\n", ms, state);
            return 1;
        }
        usleep(1000);
    }
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: guestprobe serial|modem|line|icount DEV | wakeups PID SECS | "
                        "term PID MAXSECS\n");
        return 2;
    }
    const char* cmd = argv[1];
    if (!strcmp(cmd, "wakeups"))
        return wakeups(atoi(argv[2]), argc > 3 ? atoi(argv[3]) : 5);
    if (!strcmp(cmd, "term"))
        return terminate(atoi(argv[2]), argc > 3 ? atof(argv[3]) : 20);

    int fd = openDevice(argv[2]);
    if (!strcmp(cmd, "serial")) {
        struct serial_struct s;
        memset(&s, 0, sizeof s);
        if (ioctl(fd, TIOCGSERIAL, &s) != 0)
            return failWith("tiocgserial");
        printf("baud_base=%d custom_divisor=%d flags=0x%x low_latency=%d closing_wait_cs=%d\n",
               s.baud_base, s.custom_divisor, s.flags, (s.flags & ASYNC_LOW_LATENCY) ? 1 : 0,
               s.closing_wait);
    } else if (!strcmp(cmd, "modem")) {
        int b = 0;
        if (ioctl(fd, TIOCMGET, &b) != 0)
            return failWith("tiocmget");
        printf("DTR=%d RTS=%d CTS=%d DSR=%d DCD=%d RI=%d\n", !!(b & TIOCM_DTR), !!(b & TIOCM_RTS),
               !!(b & TIOCM_CTS), !!(b & TIOCM_DSR), !!(b & TIOCM_CAR), !!(b & TIOCM_RNG));
    } else if (!strcmp(cmd, "line")) {
        struct termios2 t;
        if (ioctl(fd, TCGETS2, &t) != 0)
            return failWith("tcgets2");
        static const int sizes[] = {5, 6, 7, 8};
        printf("ospeed=%u ispeed=%u bits=%d parenb=%d parodd=%d cmspar=%d cstopb=%d "
               "crtscts=%d\n",
               t.c_ospeed, t.c_ispeed, sizes[(t.c_cflag & CSIZE) >> 4], !!(t.c_cflag & PARENB),
               !!(t.c_cflag & PARODD), !!(t.c_cflag & CMSPAR), !!(t.c_cflag & CSTOPB),
               !!(t.c_cflag & CRTSCTS));
    } else if (!strcmp(cmd, "icount")) {
        struct serial_icounter_struct c;
        memset(&c, 0, sizeof c);
        if (ioctl(fd, TIOCGICOUNT, &c) != 0)
            return failWith("tiocgicount");
        printf("rx=%d tx=%d brk=%d frame=%d parity=%d overrun=%d buf_overrun=%d\n", c.rx, c.tx,
               c.brk, c.frame, c.parity, c.overrun, c.buf_overrun);
    } else {
        fprintf(stderr, "unknown command %s\n", cmd);
        return 2;
    }
    return 0;
}
