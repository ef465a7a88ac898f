#include "serial/CommWatcher.h"

#include "serial/SerialDevice.h"

#include <QObject>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

int commEventMessage(CommEvent event) {
    return 0x83E8 + static_cast<int>(event);
}

// Shared by the watcher thread and the queued calls it posts, so that a call arriving after
// the watcher (or its port) is gone finds `stop` set and touches nothing else.
struct CommWatcher::HandOff {
    std::mutex mutex;
    std::condition_variable served;
    bool stop = false;
    std::uint64_t posted = 0;  // number of the last hand-off posted
    std::uint64_t handled = 0; // number of the last hand-off the sink has run for
    CSerialPort* port;
    CommEventSink* sink;
};

CommWatcher::CommWatcher(CSerialPort& port, SerialDevice& device, CommEventSink& sink)
    : m_device(device), m_state(std::make_shared<HandOff>()) {
    m_state->port = &port;
    m_state->sink = &sink;
}

CommWatcher::~CommWatcher() {
    stop();
}

bool CommWatcher::start() {
    if (m_thread.joinable())
        return false;
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return false;
    int bits = 0;
    const bool pollModemLines = m_device.hasModemLines() && m_device.modemBits(bits);
    m_receiver = new QObject;
    m_ended = false;
    try {
        m_thread = std::thread([this, pollModemLines, bits] { run(pollModemLines, bits); });
    } catch (const std::system_error&) {
        delete m_receiver;
        m_receiver = nullptr;
        ::close(m_wakeFd);
        m_wakeFd = -1;
        return false;
    }
    return true;
}

void CommWatcher::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->served.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    m_thread.join();
    ::close(m_wakeFd);
    m_wakeFd = -1;
    // stop() may run inside a call queued on the receiver (a sink that closes its port), so
    // the receiver is deleted from the event loop; calls still queued on it are discarded.
    m_receiver->deleteLater();
    m_receiver = nullptr;
}

bool CommWatcher::stopRequested() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stop;
}

bool CommWatcher::handOver(CommEvent event) {
    std::uint64_t number;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stop)
            return false;
        number = ++m_state->posted;
    }
    QMetaObject::invokeMethod(
        m_receiver,
        [state = m_state, number, event] {
            CSerialPort* port;
            CommEventSink* sink;
            {
                std::lock_guard lock(state->mutex);
                if (state->stop || state->posted != number)
                    return;
                port = state->port;
                sink = state->sink;
            }
            sink->onCommEvent(*port, event);
            {
                std::lock_guard lock(state->mutex);
                state->handled = number;
            }
            state->served.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(m_state->mutex);
    m_state->served.wait(lock, [&] { return m_state->stop || m_state->handled >= number; });
    return !m_state->stop;
}

namespace {

// End of file looks like this: poll keeps reporting the port readable, yet no byte waits.
bool stillReadableButEmpty(int fd) {
    pollfd check{fd, POLLIN, 0};
    int waiting = 0;
    return ::poll(&check, 1, 0) > 0 && (check.revents & POLLIN) &&
           ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

} // namespace

void CommWatcher::run(bool pollModemLines, int modemBits) {
    // A prompt hand-over matters more than the little work done here; without the right to
    // raise the priority the thread simply runs at the normal one.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);

    const int fd = m_device.fd();
    // Readiness without a byte to read means end of file; a few such rounds in a row end
    // the watcher instead of spinning on a device that will never deliver again.
    constexpr int maxEmptyRounds = 3;
    int emptyRounds = 0;
    bool gone = false;
    while (!gone) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollModemLines ? 5 : -1);
        if (stopRequested())
            break;
        if (ready < 0 && errno != EINTR)
            gone = true;

        CommEvent events[8];
        int eventCount = 0;
        if (pollModemLines && !gone) {
            int now = 0;
            if (!m_device.modemBits(now)) {
                gone = true;
            } else {
                const int changed = now ^ modemBits;
                modemBits = now;
                if (changed & SerialDevice::Cts)
                    events[eventCount++] = CommEvent::Cts;
                if (changed & SerialDevice::Dsr)
                    events[eventCount++] = CommEvent::Dsr;
                if (changed & SerialDevice::Ri)
                    events[eventCount++] = CommEvent::Ring;
                if (changed & SerialDevice::Dcd)
                    events[eventCount++] = CommEvent::Rlsd;
            }
        }
        const short revents = ready > 0 ? fds[0].revents : 0;
        if (revents & (POLLHUP | POLLERR | POLLNVAL))
            gone = true;
        if ((revents & POLLIN) && !gone) {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) != 0) {
                gone = true;
            } else if (waiting > 0) {
                emptyRounds = 0;
                events[eventCount++] = CommEvent::RxChar;
            } else if (!stillReadableButEmpty(fd)) {
                // The bytes poll saw were read meanwhile (the main thread serves both ports
                // on every receive event): nothing is wrong with the device.
                emptyRounds = 0;
            } else if (++emptyRounds >= maxEmptyRounds) {
                gone = true;
            }
        }
        if (gone)
            events[eventCount++] = CommEvent::DeviceGone;

        for (int i = 0; i < eventCount; ++i) {
            if (!handOver(events[i])) {
                gone = true;
                break;
            }
        }
    }
    m_ended = true;
}
