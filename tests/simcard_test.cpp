// The simulated board's side of the handshake and what it records, driven
// by hand as a careless host would.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

struct Host {
    explicit Host(SimConfig c = {}) : card(c)
    {
        BoardAddress b{0x308, 2};
        if (!card.open_link(link, b, stderr))
            std::abort();
    }
    // One byte by the book.
    void put(uint8_t v) { link_put_byte(link, v); }
    void put_all(const Bytes& b)
    {
        for (uint8_t v : b)
            put(v);
    }
    SimCard card;
    Link link;
};

TEST(SimCard, FlagsHostSideViolations)
{
    {
        Host h;
        // Offer a byte, then offer the next without waiting for ACK to drop.
        h.card.write_port(0x309, 1);
        h.card.write_port(0x308, 0x22);
        (void)h.card.read_port(0x308);
        h.card.write_port(0x308, 0x20);
        h.card.write_port(0x308, 0x22);
        ASSERT_EQ(h.card.violations().size(), 1u);
        EXPECT_EQ(h.card.violations()[0], "byte offered while the acknowledge line is still high");
    }
    {
        Host h;
        h.card.write_port(0x310, 0);
        (void)h.card.read_port(0x300);
        EXPECT_EQ(h.card.violations(),
                  (std::vector<std::string>{"write of 00 to port 310 outside the card",
                                            "read of port 300 outside the card"}));
    }
    {
        Host h;
        h.put_all(wire_message(5, 0));
        h.put_all(wire_message(CMD_LOAD, 0x400, {1, 2, 3}));
        h.put_all({0, 0, 0});
        h.card.finish();
        EXPECT_EQ(h.card.violations(),
                  (std::vector<std::string>{"unknown command 5", "message cut off after 3 header bytes"}));
        EXPECT_EQ(h.card.message_count(), 2u);
    }
    {
        Host h;
        Bytes m = wire_message(CMD_LOAD, 0x400, {1, 2, 3, 4});
        m.pop_back();
        h.put_all(m);
        h.card.finish();
        EXPECT_EQ(h.card.violations(),
                  (std::vector<std::string>{"load message cut off, 1 of 4 data bytes missing"}));
    }
}

TEST(SimCard, KeepsMemoryRangesAndStart)
{
    SimConfig c;
    c.keep_memory = true;
    Host h(c);
    h.put_all(wire_message(CMD_LOAD, 0x400, {1, 2, 3}));
    h.put_all(wire_message(CMD_LOAD, 0x403, {4}));
    h.put_all(wire_message(CMD_LOAD, 0x1000, {9}));
    h.put_all(wire_message(CMD_LOAD, 0x401, {7}));  // later loads overwrite
    h.put_all(wire_message(CMD_LOAD, 0xffffffff, {5, 6}));  // wraps to 0
    h.put_all(wire_end(0x400, true));
    auto r = h.card.ranges();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(r[0].last, 0u);
    EXPECT_EQ(r[1].first, 0x400u);
    EXPECT_EQ(r[1].last, 0x403u);
    EXPECT_EQ(r[2].first, 0x1000u);
    EXPECT_EQ(r[3].first, 0xffffffffu);
    uint8_t mem[4];
    ASSERT_TRUE(h.card.memory_read(0x400, mem, 4));
    EXPECT_EQ(Bytes(mem, mem + 4), (Bytes{1, 7, 3, 4}));
    EXPECT_TRUE(h.card.started());
    EXPECT_TRUE(h.card.go());
    EXPECT_EQ(h.card.start_address(), 0x400u);
    EXPECT_EQ(h.card.data_bytes(), 8u);

    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    h.card.write_srecords(f);
    std::fclose(f);
    std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(text,
              "S00B0000626F61726473696DA3\n"
              "S3060000000006F3\n"
              "S3090000040001070304E3\n"
              "S3060000100009E0\n"
              "S306FFFFFFFF05F8\n"
              "S70500000400F6\n");
}

TEST(SimCard, StoresNothingUnlessAsked)
{
    Host h;
    h.put_all(wire_message(CMD_LOAD, 0x400, {1, 2, 3}));
    uint8_t v;
    EXPECT_FALSE(h.card.memory_at(0x400, v));
    ASSERT_EQ(h.card.messages().size(), 1u);
    uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(h.card.messages()[0].digest, sim_digest(data, 3));
}

}  // namespace
