#include "base/OutputQueue.h"

#include <gtest/gtest.h>

// What goes in comes out in order, across the compaction of written bytes, and the bound
// holds: a whole block that does not fit is refused, appendSome takes what fits.
TEST(OutputQueueTest, KeepsOrderAndItsBound) {
    OutputQueue queue(10);
    EXPECT_TRUE(queue.append("abcdef", 6));
    EXPECT_FALSE(queue.append("ghijk", 5)); // 11 bytes would not fit
    EXPECT_EQ(queue.size(), 6);
    EXPECT_EQ(queue.appendSome("ghijk", 5), 4);
    EXPECT_EQ(queue.room(), 0);

    queue.consume(7); // past half: the written bytes are dropped from the buffer
    EXPECT_EQ(QByteArray(queue.front(), int(queue.size())), "hij");
    EXPECT_TRUE(queue.append("xy", 2));
    queue.prepend("12"); // taken back from a device: goes first, whatever the bound
    EXPECT_EQ(QByteArray(queue.front(), int(queue.size())), "12hijxy");
    queue.consume(100);
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(queue.room(), 10);
}
