#pragma once

#include <functional>

// One of the things a side can be: its serial port, its virtual port, the network link. The
// relay hands every block relayed to a side to each back end the side has open, in the order
// they were opened. A back end that cannot take a block loses it alone and tells the user
// itself; the others and the traffic go on.
class SideBackEnd {
public:
    virtual ~SideBackEnd() = default;
    virtual void send(const char* data, int count) = 0;
};

// A back end whose sending is one call of its owner.
class SideBackEndCall final : public SideBackEnd {
public:
    explicit SideBackEndCall(std::function<void(const char*, int)> send)
        : m_send(std::move(send)) {}
    void send(const char* data, int count) override { m_send(data, count); }

private:
    std::function<void(const char*, int)> m_send;
};
