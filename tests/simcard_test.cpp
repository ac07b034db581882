// The simulated board's side of the handshake and what it records, driven
// by hand as a careless host would.
#include "harness.h"

#include <gtest/gtest.h>

namespace {

// A host with its own card and an opened link. The card is declared first, so it is built before
// the link and destroyed after it. The constructor aborts on failure because gtest's ASSERT macros
// return from the function and can't be used in a constructor.
struct Host {
    explicit Host(SimConfig c = {}) : card(c)
    {
        // The unit number 2 comes back as the high digit of the control values 0x20 and 0x22 that
        // the tests write to port 0x308 by hand.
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
        // Violations pile up in a card, so each block starts with a fresh Host and can compare the
        // whole list.
        Host h;
        // Offer a byte, then offer the next without waiting for ACK to drop.
        h.card.write_port(0x309, 1);
        // 0x22 offers the byte and 0x20 withdraws the offer. By the book another read of 0x308
        // follows the withdrawal; it is left out here, so the second 0x22 meets an acknowledge
        // line that is still high.
        h.card.write_port(0x308, 0x22);
        (void)h.card.read_port(0x308);
        h.card.write_port(0x308, 0x20);
        h.card.write_port(0x308, 0x22);
        ASSERT_EQ(h.card.violations().size(), 1u);
        EXPECT_EQ(h.card.violations()[0], "byte offered while the acknowledge line is still high");
    }
    {
        Host h;
        // The card sits at base 0x308; these two ports lie 8 above and 8 below it.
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
        // Too few bytes for a header. The two messages before them are counted, the unknown
        // command included, but this fragment is not, hence a count of 2.
        h.put_all({0, 0, 0});
        // More bytes could still follow until the host says it is done, so the cut-off message is
        // looked for after finish().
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
    // Ranges come in address order with neighbours joined: 0x400 to 0x402 and 0x403 become one.
    // The wrapping load puts 5 at 0xffffffff and 6 at 0, and these two stay separate ranges at
    // either end of the list.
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
    // Counts bytes received, 3 + 1 + 1 + 1 + 2, although the overwrite at 0x401 leaves just 7
    // distinct addresses.
    EXPECT_EQ(h.card.data_bytes(), 8u);

    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    h.card.write_srecords(f);
    // open_memstream sets buf and size on a flush or close, so the stream is closed before they
    // are used. The buffer then belongs to the caller, who frees it.
    std::fclose(f);
    std::string text(buf, size);
    std::free(buf);
    // One S3 line for each range, in address order, with the overwritten 07 in place, then the
    // start address in an S7 line. In the first S3 line the count 06 and the data byte 06 add up
    // to 0C, whose complement is the checksum F3.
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
    // With the default configuration the bytes are not kept, but the message list still holds a
    // digest by which the data can be checked.
    EXPECT_FALSE(h.card.memory_at(0x400, v));
    ASSERT_EQ(h.card.messages().size(), 1u);
    uint8_t data[] = {1, 2, 3};
    EXPECT_EQ(h.card.messages()[0].digest, sim_digest(data, 3));
}

}  // namespace

// A block transfer runs on a Session, which keeps the card's state in
// registers; it must model every access exactly as the card itself does.
// A careless host (proper bytes of real messages, mixed with stray
// accesses of every kind) drives one card through a Session and another
// directly, and both must end in the same state.
TEST(SimCard, SessionModelsEveryAccessAsTheCardDoes)
{
    for (bool memory : {false, true}) {
        SimConfig config;
        config.keep_memory = memory;
        Host through_session(config), direct(config);
        ASSERT_TRUE(through_session.card.session_ready(0x308));
        // A Session models the card at the host's base: only its own.
        EXPECT_FALSE(through_session.card.session_ready(0x310));

        // Besides plain loads this has one that wraps (16 bytes up to 0xffffffff, 17 more from 0
        // to 0x10), an unknown command and an end message that carries data.
        Bytes stream = concat({wire_message(CMD_LOAD, 0x1000, pattern(40)),
                               wire_message(CMD_LOAD, 0xfffffff0, pattern(33, 7)),
                               wire_message(9, 0, {}), wire_message(CMD_END, 0x10, {1, 2}),
                               wire_message(CMD_LOAD, 0x2000, pattern(300, 3)),
                               wire_end(0x1000, true)});
        // A fixed seed repeats the same accesses on each run. The arithmetic wraps modulo 2^32,
        // and the loop uses the upper half because the low bits of such a generator repeat after
        // short periods.
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        size_t at = 0;

        SimCard::Session session(through_session.card, 0x308);
        auto write = [&](uint16_t port, uint8_t value) {
            session.write_port(port, value);
            direct.card.write_port(port, value);
        };
        auto read = [&](uint16_t port) {
            uint8_t a = session.read_port(port);
            uint8_t b = direct.card.read_port(port);
            EXPECT_EQ(a, b);
        };
        // Cases 7 to 15 send a stream byte, nine of the sixteen; the step limit ends the loop if
        // the stream is not used up.
        for (int step = 0; step < 20000 && at < stream.size(); ++step) {
            uint32_t r = next() >> 16;
            switch (r % 16) {
            case 0: write(0x309, static_cast<uint8_t>(r >> 4)); break;
            case 1: write(0x308, 0x22); break;
            case 2: write(0x308, 0x20); break;
            case 3: write(0x308, 0x32); break;  // another unit
            case 4: read(0x308); break;
            // The low four bits of r chose the case, so bit 5 picks the port independently of it.
            case 5: read(r & 32 ? 0x30b : 0x307); break;
            case 6: write(r & 32 ? 0x310 : 0x30c, 1); break;
            default:  // a byte by the book
                write(0x309, stream[at++]);
                // A stray 0x22 may have left an offer standing; this withdraws it so that the next
                // write is a new offer.
                write(0x308, 0x20);
                write(0x308, 0x22);
                read(0x308);
                write(0x308, 0x20);
                read(0x308);
                break;
            }
        }
        // The session must hand its state back before finish() and the comparisons look at the
        // card.
        session.close();
        through_session.card.finish();
        direct.card.finish();
        const SimCard& a = through_session.card;
        const SimCard& b = direct.card;
        EXPECT_EQ(a.messages(), b.messages());
        EXPECT_EQ(a.violations(), b.violations());
        // Two empty lists would be equal as well, so this makes sure that the stray accesses
        // really provoked violations.
        EXPECT_GT(a.violations().size(), 10u);
        EXPECT_EQ(a.message_count(), b.message_count());
        EXPECT_EQ(a.port_reads(), b.port_reads());
        EXPECT_EQ(a.port_writes(), b.port_writes());
        EXPECT_EQ(a.bytes_received(), b.bytes_received());
        EXPECT_EQ(a.data_bytes(), b.data_bytes());
        EXPECT_EQ(a.started(), b.started());
        EXPECT_EQ(a.start_address(), b.start_address());
        EXPECT_EQ(a.go(), b.go());
        auto ra = a.ranges(), rb = b.ranges();
        ASSERT_EQ(ra.size(), rb.size());
        for (size_t i = 0; i < ra.size(); ++i) {
            EXPECT_EQ(ra[i].first, rb[i].first);
            EXPECT_EQ(ra[i].last, rb[i].last);
        }
        if (memory) {
            size_t loaded = 0;
            for (const AddressRange& range : ra) {
                // The counter is 64 bits wide because a range can end at 0xffffffff: a 32-bit one
                // would wrap to 0 and the loop would not end.
                for (uint64_t address = range.first; address <= range.last; ++address) {
                    uint8_t x = 0, y = 0;
                    bool in_a = a.memory_at(static_cast<uint32_t>(address), x);
                    bool in_b = b.memory_at(static_cast<uint32_t>(address), y);
                    ASSERT_EQ(in_a, in_b) << address;
                    ASSERT_EQ(x, y) << address;
                    loaded += in_a;
                }
            }
            EXPECT_GT(loaded, 0u);
        }
    }
}
