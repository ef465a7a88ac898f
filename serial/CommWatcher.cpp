#include "serial/CommWatcher.h"

#include "serial/SerialDevice.h"

#include <QObject>
#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <system_error>
#include <unistd.h>

int commEventMessage(CommEvent event) {
    return 0x83E8 + static_cast<int>(event);
}

namespace {

constexpr int kInputLines =
    SerialDevice::Cts | SerialDevice::Dsr | SerialDevice::Ri | SerialDevice::Dcd;

// The signal that ends a line thread's wait in the driver. Its handler does nothing; it is
// installed without SA_RESTART, so the wait returns with EINTR. A real-time signal that no one
// else handles in this process is taken once.
int wakeSignal() {
    static int chosen = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int candidate = SIGRTMAX - 4; candidate >= SIGRTMIN; --candidate) {
            struct sigaction current {};
            if (::sigaction(candidate, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction wake {};
            wake.sa_handler = [](int) {};
            sigemptyset(&wake.sa_mask);
            if (::sigaction(candidate, &wake, nullptr) == 0) {
                chosen = candidate;
                break;
            }
        }
    });
    return chosen;
}

// The lines whose change counts moved between two readings of the driver's counters.
int countedChanges(const SerialDevice::Counters& before, const SerialDevice::Counters& now) {
    int changed = 0;
    if (now.cts != before.cts)
        changed |= SerialDevice::Cts;
    if (now.dsr != before.dsr)
        changed |= SerialDevice::Dsr;
    if (now.ring != before.ring)
        changed |= SerialDevice::Ri;
    if (now.dcd != before.dcd)
        changed |= SerialDevice::Dcd;
    return changed;
}

} // namespace

// Shared by the watcher and the calls the line thread posts, so that a call arriving after
// the watch (or its port) is gone finds `stop` set and touches nothing else. `stop` and
// `ended` are read by the line thread; the rest belongs to the starting thread.
struct CommWatcher::State {
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    bool goneReported = false;
    SerialPort* port;
    CommEventSink* sink;
};

CommWatcher::CommWatcher(SerialPort& port, SerialDevice& device, CommEventSink& sink)
    : m_device(device), m_state(std::make_shared<State>()) {
    m_state->port = &port;
    m_state->sink = &sink;
}

bool CommWatcher::threadRunning() const {
    return m_started && !m_state->ended.load();
}

CommWatcher::~CommWatcher() {
    stop();
}

bool CommWatcher::start() {
    if (m_started)
        return false;
    int bits = 0;
    const bool pollModemLines = m_device.hasModemLines() && m_device.modemBits(bits);
    m_receiver = new QObject;
    if (pollModemLines) {
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        try {
            if (m_wakeFd < 0)
                throw std::system_error(errno, std::generic_category());
            wakeSignal(); // installed before the thread may wait
            m_linesEnded = false;
            m_lines = std::thread([this, bits] {
                runLines(bits);
                m_linesEnded = true;
            });
        } catch (const std::system_error&) {
            if (m_wakeFd >= 0)
                ::close(m_wakeFd);
            m_wakeFd = -1;
            delete m_receiver;
            m_receiver = nullptr;
            return false;
        }
    }
    m_notifier = new QSocketNotifier(m_device.fd(), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_receiver, [this] { onReadable(); });
    m_emptyRounds = 0;
    m_started = true;
    return true;
}

void CommWatcher::stop() {
    if (!m_started)
        return;
    m_started = false;
    m_state->stop = true;
    m_state->ended = true;
    if (m_lines.joinable()) {
        // A thread that polls sees the wake-up descriptor; one that waits in the driver gets
        // the signal. A signal that comes just before the thread enters its wait is lost, so
        // it is sent again until the thread has ended.
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
        const int signal = wakeSignal();
        for (int round = 0; !m_linesEnded.load(); ++round) {
            if (signal != 0 && round % 20 == 0)
                ::pthread_kill(m_lines.native_handle(), signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_lines.join();
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    // stop() may run inside the notifier's own signal or a posted call (a sink that closes
    // its port): both objects are deleted from the event loop, posted calls with them.
    m_notifier->setEnabled(false);
    m_notifier->deleteLater();
    m_notifier = nullptr;
    m_receiver->deleteLater();
    m_receiver = nullptr;
}

void CommWatcher::deliver(const std::shared_ptr<State>& state, CommEvent event) {
    if (state->stop || state->goneReported)
        return;
    if (event == CommEvent::DeviceGone) {
        state->goneReported = true;
        state->ended = true;
    }
    state->sink->onCommEvent(*state->port, event);
}

namespace {

// End of file looks like this: poll keeps reporting the port readable, yet no byte waits.
bool stillReadableButEmpty(int fd) {
    pollfd check{fd, POLLIN, 0};
    int waiting = 0;
    return ::poll(&check, 1, 0) > 0 && (check.revents & (POLLIN | POLLHUP | POLLERR)) &&
           ::ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
}

} // namespace

void CommWatcher::onReadable() {
    // Readiness without a byte to read means end of file; a few such rounds in a row end
    // the watch instead of spinning on a device that will never deliver again.
    constexpr int maxEmptyRounds = 3;
    const std::shared_ptr<State> state = m_state; // the sink may end the watch
    const int fd = m_device.fd();
    int waiting = 0;
    bool gone = false;
    if (::ioctl(fd, FIONREAD, &waiting) != 0) {
        gone = true;
    } else if (waiting > 0) {
        m_emptyRounds = 0;
        deliver(state, CommEvent::RxChar);
        return;
    } else if (!stillReadableButEmpty(fd)) {
        m_emptyRounds = 0; // the bytes were taken meanwhile: nothing is wrong
    } else if (++m_emptyRounds >= maxEmptyRounds) {
        gone = true;
    }
    if (gone) {
        m_notifier->setEnabled(false);
        deliver(state, CommEvent::DeviceGone);
    }
}

void CommWatcher::runLines(int modemBits) {
    const std::shared_ptr<State> state = m_state;
    QObject* receiver = m_receiver;
    auto post = [&](CommEvent event) {
        QMetaObject::invokeMethod(
            receiver, [state, event] { deliver(state, event); }, Qt::QueuedConnection);
    };
    if (const int signal = wakeSignal(); signal != 0) {
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, signal);
        ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    }
    SerialDevice::Counters counted;
    const bool counting = m_device.counters(counted);
    bool driverWaits = true;
    while (!state->stop) {
        if (driverWaits) {
            // A change between the last look and the start of the wait would not end the
            // wait: the counters read just before it tell of one.
            SerialDevice::Counters now;
            const bool moved =
                counting && m_device.counters(now) && countedChanges(counted, now) != 0;
            if (!moved && !m_device.waitModemChange(kInputLines)) {
                const int error = errno;
                if (error == EINTR)
                    continue;
                if (error != EINVAL && error != ENOTTY) {
                    post(CommEvent::DeviceGone);
                    return;
                }
                driverWaits = false; // this driver has no wait: look every kModemPollMs
            }
        } else {
            pollfd wake{m_wakeFd, POLLIN, 0};
            ::poll(&wake, 1, kModemPollMs);
        }
        if (state->stop)
            return;
        int now = 0;
        if (!m_device.modemBits(now)) {
            post(CommEvent::DeviceGone);
            return;
        }
        int changed = (now ^ modemBits) & kInputLines;
        modemBits = now;
        if (SerialDevice::Counters counts; counting && m_device.counters(counts)) {
            changed |= countedChanges(counted, counts); // a pulse that came and went
            counted = counts;
        }
        if (changed & SerialDevice::Cts)
            post(CommEvent::Cts);
        if (changed & SerialDevice::Dsr)
            post(CommEvent::Dsr);
        if (changed & SerialDevice::Ri)
            post(CommEvent::Ring);
        if (changed & SerialDevice::Dcd)
            post(CommEvent::Rlsd);
    }
}
