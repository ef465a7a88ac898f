#pragma once

#include <atomic>
#include <memory>
#include <thread>

class SerialPort;
class SerialDevice;
class QObject;
class QSocketNotifier;

// What the watch of a port reports. DeviceGone means the device vanished (unplugged, pty
// master closed); it is the last event of a watch.
enum class CommEvent { Break, Cts, Dsr, Err, Ring, Rlsd, RxChar, RxFlag, TxEmpty, DeviceGone };

// The window message value of an event: 0x83E8 (Break) up to 0x83F0 (TxEmpty), then
// 0x83F1 for DeviceGone.
int commEventMessage(CommEvent event);

// Receives the events of watched ports, always on the thread that called startWatch.
class CommEventSink {
public:
    virtual ~CommEventSink() = default;
    virtual void onCommEvent(SerialPort& port, CommEvent event) = 0;
};

// The watch of one open port, on the thread that starts it (the engine's thread, whose event
// loop serves it). Received bytes and a vanished device are seen by a socket notifier on the
// port in that thread itself: no block of data waits for another thread. RxChar comes while
// bytes wait (the sink reads them; bytes it leaves bring the event again). Where the device
// has modem lines, a small thread watches them and posts each change (Cts, Dsr, Ring, Rlsd, in
// that order within one look) to the starting thread without waiting for it. It sleeps in the
// driver's wait for a line change (TIOCMIWAIT) where the driver has one, so an idle port costs
// no wake-ups; the driver's counts of line changes tell of a pulse that came and went while the
// thread was away. Where the driver has no such wait, it reads the lines every kModemPollMs.
class CommWatcher {
public:
    // `port`, `device` and `sink` must outlive the watcher; the port stops it before it
    // closes the device.
    CommWatcher(SerialPort& port, SerialDevice& device, CommEventSink& sink);
    ~CommWatcher();
    CommWatcher(const CommWatcher&) = delete;
    CommWatcher& operator=(const CommWatcher&) = delete;

    // Starts watching; false when the modem line thread could not be started.
    bool start();
    // Ends the watch. Events posted and not yet delivered are dropped, so this may be called
    // from inside the sink.
    void stop();
    // The watch is alive: it ends by itself after DeviceGone.
    bool threadRunning() const;

    static constexpr int kModemPollMs = 10;

private:
    struct State;

    void onReadable();
    void runLines(int modemBits);
    // Hands `event` to the sink on the starting thread: at once from there, else posted.
    static void deliver(const std::shared_ptr<State>& state, CommEvent event);

    SerialDevice& m_device;
    std::shared_ptr<State> m_state;
    QObject* m_receiver = nullptr; // lives in the starting thread; posted calls target it
    QSocketNotifier* m_notifier = nullptr;
    int m_wakeFd = -1;
    std::thread m_lines;
    std::atomic<bool> m_linesEnded{false};
    bool m_started = false;
    int m_emptyRounds = 0;
};
