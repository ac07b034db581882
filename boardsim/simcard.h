// A simulated interface card with a board behind it: the board's side of
// the strobe/acknowledge handshake, the load-message decoder, and a record
// of what arrived, for tests and for the boardsim command.
#pragma once

#include "boardlink.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

enum class SimFault {
    NONE,
    ACK_LOW,   // the board never raises the acknowledge line
    ACK_HIGH,  // it raises it but never drops it again
};

struct SimConfig {
    int unit = -1;                 // the board's own unit; -1 answers any
    unsigned raise_delay = 0;      // status polls before ACK goes high
    unsigned drop_delay = 0;       // status polls before ACK goes low
    SimFault fault = SimFault::NONE;
    uint64_t poll_budget = 0;      // status reads in all before giving up; 0: none
    bool record_accesses = false;  // keep every port access (small runs only)
    bool keep_messages = true;     // keep one SimMessage per message
    bool keep_memory = false;      // store the loaded bytes
    FILE* wire = nullptr;          // every byte received, raw
    FILE* log = nullptr;           // one line per message as it completes
    // Called when the poll budget is spent; must not return.
    void (*on_budget_spent)(void* context) = nullptr;
    void* context = nullptr;
};

struct PortAccess {
    bool write;
    uint16_t port;
    uint8_t value;
    bool operator==(const PortAccess&) const = default;
};

struct SimMessage {
    uint32_t command;
    uint32_t address;
    uint32_t count;
    uint64_t digest;  // FNV-1a of the data bytes
    bool operator==(const SimMessage&) const = default;
};

uint64_t sim_digest(const void* data, size_t length);

struct AddressRange {
    uint32_t first;
    uint32_t last;  // inclusive
};

class SimCard final : public PortBackend {
    static constexpr uint8_t UNIT_FIELD = 0x70;
    static constexpr uint8_t NO_UNIT = 0xff;

    // What changes with every port access: the lines, the registers, the
    // data part of the message decoder and the counters. LineCore is the
    // part that the rare events read or change.
    struct LineCore {
        // The acknowledge line as the host sees it (0 or STAT_ACK), and the
        // level it is going to: they differ while the board has yet to answer.
        uint8_t ack = 0;
        uint8_t next_ack = 0;
        bool keep_memory = false;  // the message being received is a load to keep
        // A data byte needs no more than counting: the header is complete
        // and no byte is written, stored or digested.
        bool plain = false;
        uint32_t header_fill = 0;
        uint32_t data_left = 0;
        uint32_t data_address = 0;
        uint32_t header_count = 0;
        uint64_t header_head = 0;  // command and address, as they arrive
        uint64_t digest = 0;

        // Field by field: as one block, the copy (on the rare paths, which
        // are compiled for size) would be a slow string move.
        void copy_to(LineCore& to) const
        {
            to.ack = ack;
            to.next_ack = next_ack;
            to.keep_memory = keep_memory;
            to.plain = plain;
            to.header_fill = header_fill;
            to.data_left = data_left;
            to.data_address = data_address;
            to.header_count = header_count;
            to.header_head = header_head;
            to.digest = digest;
        }
    };
    // Port accesses, counted by kind, so that no counter goes up more than
    // once for a byte sent by the book: a counter bumped several times a
    // byte would be the slowest part of the model.
    struct Counts {
        uint64_t reads_high = 0, reads_low = 0, reads_other = 0;
        uint64_t writes_data = 0, writes_steady = 0, writes_rise = 0, writes_fall = 0;
        uint64_t writes_other = 0;
        uint64_t bytes = 0;
        uint64_t reads() const { return reads_high + reads_low + reads_other; }
        uint64_t writes() const
        {
            return writes_data + writes_steady + writes_rise + writes_fall + writes_other;
        }
        void add_to(Counts& to) const
        {
            to.reads_high += reads_high;
            to.reads_low += reads_low;
            to.reads_other += reads_other;
            to.writes_data += writes_data;
            to.writes_steady += writes_steady;
            to.writes_rise += writes_rise;
            to.writes_fall += writes_fall;
            to.writes_other += writes_other;
            to.bytes += bytes;
        }
    };
    struct LineState {
        LineCore core;
        uint16_t base = 0;
        uint16_t control_port = 0;  // base + REG_CONTROL
        uint16_t data_port = 0;     // base + REG_DATA
        uint8_t control = 0;
        uint8_t data = 0;
        bool ack_high = false;     // the fault: the line never drops
        bool keep_digest = false;  // messages are kept, with a digest of their data
        // The unit field of the control register (bits 4-6) that the board
        // answers to: its own unit, or the one the link selects when it opens.
        // NO_UNIT, which no unit field holds, makes it answer none.
        uint8_t answers = NO_UNIT;
        unsigned countdown = 0;
        unsigned raise_delay = 0;
        unsigned drop_delay = 0;
        FILE* wire = nullptr;
        Counts counts;

        void set_ports(uint16_t at)
        {
            base = at;
            control_port = static_cast<uint16_t>(at + REG_CONTROL);
            data_port = static_cast<uint16_t>(at + REG_DATA);
        }

        // Runs a rare event on the card's own copy of this state. The rare
        // events leave the counters alone, so they stay where they are.
        template <class F> [[gnu::always_inline]] void cold(SimCard& card, F f)
        {
            core.copy_to(card.hot_.core);
            f();
            card.hot_.core.copy_to(core);
        }

        // PROMPT: the board answers on the first poll and the line never
        // sticks high, so no countdown is kept (a Session runs so).
        template <bool PROMPT>
        [[gnu::always_inline]] uint8_t read_register(uint16_t port, SimCard& card)
        {
            if (port != control_port) [[unlikely]] {
                ++counts.reads_other;
                if (static_cast<uint16_t>(port - base) < CARD_PORTS)
                    return 0;
                uint8_t value = 0;
                cold(card, [&] { value = card.outside_read(port); });
                return value;
            }
            if (PROMPT || countdown == 0)
                core.ack = core.next_ack;
            else if (core.ack != core.next_ack)
                --countdown;
            if (core.ack)
                ++counts.reads_high;
            else
                ++counts.reads_low;
            return core.ack;
        }
        template <bool PROMPT>
        [[gnu::always_inline]] void write_register(uint16_t port, uint8_t value, SimCard& card)
        {
            if (port == control_port) {
                bool changed = (control ^ value) & CTRL_STROBE;
                control = value;
                if (!changed) {
                    ++counts.writes_steady;
                } else if (value & CTRL_STROBE) {
                    ++counts.writes_rise;
                    strobe_rose<PROMPT>(card);
                } else {
                    ++counts.writes_fall;
                    strobe_fell<PROMPT>(card);
                }
            } else if (port == data_port) {
                ++counts.writes_data;
                data = value;
            } else {
                ++counts.writes_other;
                if (static_cast<uint16_t>(port - base) >= CARD_PORTS) [[unlikely]]
                    cold(card, [&] { card.outside_write(port, value); });
            }
        }
        template <bool PROMPT> [[gnu::always_inline]] void strobe_rose(SimCard& card)
        {
            if ((core.ack | core.next_ack) || (control & UNIT_FIELD) != answers) [[unlikely]] {
                cold(card, [&] { card.refuse_byte(); });
                return;
            }
            receive(data, card);
            core.next_ack = STAT_ACK;
            if (!PROMPT)
                countdown = raise_delay;
        }
        template <bool PROMPT> [[gnu::always_inline]] void strobe_fell(SimCard& card)
        {
            if (!core.ack || (!PROMPT && ack_high)) [[unlikely]] {
                cold(card, [&] { card.strobe_fell_early(); });
                return;
            }
            core.next_ack = 0;
            if (!PROMPT)
                countdown = drop_delay;
        }
        [[gnu::always_inline]] void receive(uint8_t byte, SimCard& card)
        {
            ++counts.bytes;
            if (core.plain) [[likely]] {
                if (--core.data_left == 0)
                    cold(card, [&] { card.message_done(); });
                return;
            }
            if (wire)
                putc_unlocked(byte, wire);
            if (core.header_fill < HEADER_SIZE) {
                if (core.header_fill < 8)
                    core.header_head = core.header_head << 8 | byte;
                else
                    core.header_count = core.header_count << 8 | byte;
                if (++core.header_fill == HEADER_SIZE)
                    cold(card, [&] { card.header_done(); });
                return;
            }
            if (keep_digest)
                core.digest = (core.digest ^ byte) * 0x100000001b3ull;
            if (core.keep_memory)
                card.store(core.data_address++, byte);
            if (--core.data_left == 0)
                cold(card, [&] { card.message_done(); });
        }
    };

public:
    explicit SimCard(SimConfig config = {});
    SimCard(const SimCard&) = delete;
    SimCard& operator=(const SimCard&) = delete;

    bool open_link(Link& link, const BoardAddress& board, FILE* err) override;

    // The card's registers. The common path is inline, so a load through
    // the simulated card costs little more than the handshake itself.
    uint8_t read_port(uint16_t port)
    {
        if (careful_) [[unlikely]]
            return read_careful(port);
        return hot_.read_register<false>(port, *this);
    }
    void write_port(uint16_t port, uint8_t value)
    {
        if (careful_) [[unlikely]] {
            write_careful(port, value);
            return;
        }
        hot_.write_register<false>(port, value, *this);
    }

    // The card as one block transfer sees it, when nothing about the run
    // needs the careful path and the host addresses the card at its own
    // port base (see session_ready). Every access is still modelled one by
    // one, on a copy of the state that changes with them; the rare events
    // (a finished header or message, a violation) go through the card.
    //
    // The copy is made and handed back field by field, and the session
    // never lets its own address out (every step of the model is always
    // inlined), so that the compiler can keep the whole state in registers.
    // The ports it compares accesses against are made from the host's own
    // base, so an access that the host can only make to one register needs
    // no comparison at run time.
    bool session_ready(uint16_t host_base) const
    {
        return !careful_ && host_base == hot_.base && hot_.raise_delay == 0 && hot_.drop_delay == 0 &&
               !hot_.ack_high;
    }
    class Session {
    public:
        Session(SimCard& card, uint16_t host_base) : card_(card)
        {
            const LineState& from = card.hot_;
            from.core.copy_to(hot_.core);
            hot_.set_ports(host_base);
            hot_.control = from.control;
            hot_.data = from.data;
            hot_.keep_digest = from.keep_digest;
            hot_.answers = from.answers;
            hot_.wire = from.wire;
        }
        // Hands the state back to the card; the session is not used again.
        void close()
        {
            LineState& to = card_.hot_;
            hot_.core.copy_to(to.core);
            to.control = hot_.control;
            to.data = hot_.data;
            hot_.counts.add_to(to.counts);
        }

        [[gnu::always_inline]] uint8_t read_port(uint16_t port)
        {
            return hot_.read_register<true>(port, card_);
        }
        [[gnu::always_inline]] void write_port(uint16_t port, uint8_t value)
        {
            hot_.write_register<true>(port, value, card_);
        }

    private:
        SimCard& card_;
        LineState hot_;  // its counters count this session's accesses only
    };

    // The host is done: a message still being received is cut off.
    void finish();

    const SimConfig& config() const { return config_; }
    const std::vector<PortAccess>& accesses() const { return accesses_; }
    const std::vector<SimMessage>& messages() const { return messages_; }
    const std::vector<std::string>& violations() const { return violations_; }
    uint64_t port_reads() const { return hot_.counts.reads(); }
    uint64_t port_writes() const { return hot_.counts.writes(); }
    uint64_t bytes_received() const { return hot_.counts.bytes; }
    uint64_t message_count() const { return message_count_; }
    uint64_t data_bytes() const { return data_bytes_; }
    bool started() const { return end_seen_; }
    uint32_t start_address() const { return start_; }
    bool go() const { return go_; }
    std::vector<AddressRange> ranges() const;

    // Loaded memory (keep_memory): the byte at address, if one was loaded.
    bool memory_at(uint32_t address, uint8_t& value) const;
    // Copies length bytes from address; false if any of them was never loaded.
    bool memory_read(uint32_t address, void* out, size_t length) const;
    // Writes the loaded memory as S-records: S0, S3 of at most 32 bytes, S7.
    void write_srecords(FILE* f) const;

private:
    static constexpr uint32_t PAGE = 4096;
    struct Page {
        std::array<uint8_t, PAGE> data{};
        std::bitset<PAGE> valid;
    };

    uint8_t read_careful(uint16_t port);
    void write_careful(uint16_t port, uint8_t value);
    uint8_t outside_read(uint16_t port);
    void outside_write(uint16_t port, uint8_t value);
    void refuse_byte();
    void strobe_fell_early();
    void header_done();
    void message_done();
    void store(uint32_t address, uint8_t byte);
    void add_range(uint32_t first, uint32_t count);
    void violation(std::string what);

    SimConfig config_;
    bool careful_ = true;  // record, count polls, or not yet opened
    bool opened_ = false;
    LineState hot_;

    std::vector<PortAccess> accesses_;

    LoadHeader current_{};  // the message being received

    std::vector<SimMessage> messages_;
    uint64_t message_count_ = 0, data_bytes_ = 0;
    std::vector<std::string> violations_;
    std::map<uint32_t, uint64_t> ranges_;  // first -> last+1, merged
    // The range the last load went into: the next load usually follows it.
    std::map<uint32_t, uint64_t>::iterator last_range_ = ranges_.end();
    std::map<uint32_t, std::unique_ptr<Page>> pages_;
    Page* last_page_ = nullptr;
    uint32_t last_page_no_ = 0;
    bool end_seen_ = false;
    bool go_ = false;
    uint32_t start_ = 0;
};
