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
public:
    explicit SimCard(SimConfig config = {});

    bool open_link(Link& link, const BoardAddress& board, FILE* err) override;

    // The card's registers. The common path is inline, so a load through
    // the simulated card costs little more than the handshake itself.
    uint8_t read_port(uint16_t port)
    {
        ++reads_;
        if (careful_) [[unlikely]]
            return read_careful(port);
        return read_register(port);
    }
    void write_port(uint16_t port, uint8_t value)
    {
        ++writes_;
        if (careful_) [[unlikely]]
            note_write(port, value);
        uint16_t reg = static_cast<uint16_t>(port - base_);
        if (reg == REG_DATA) {
            data_ = value;
        } else if (reg == REG_CONTROL) {
            bool changed = (control_ ^ value) & CTRL_STROBE;
            control_ = value;
            if (changed) {
                if (value & CTRL_STROBE)
                    strobe_rose();
                else
                    strobe_fell();
            }
        } else if (reg >= CARD_PORTS) [[unlikely]] {
            outside_write(port, value);
        }
    }

    // The host is done: a message still being received is cut off.
    void finish();

    const SimConfig& config() const { return config_; }
    const std::vector<PortAccess>& accesses() const { return accesses_; }
    const std::vector<SimMessage>& messages() const { return messages_; }
    const std::vector<std::string>& violations() const { return violations_; }
    uint64_t port_reads() const { return reads_; }
    uint64_t port_writes() const { return writes_; }
    uint64_t bytes_received() const { return bytes_; }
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

    uint8_t read_register(uint16_t port)
    {
        uint16_t reg = static_cast<uint16_t>(port - base_);
        if (reg != REG_CONTROL) [[unlikely]]
            return reg < CARD_PORTS ? 0 : outside_read(port);
        if (pending_) {
            if (countdown_ == 0) {
                ack_ = ack_target_;
                pending_ = false;
            } else {
                --countdown_;
            }
        }
        return ack_ ? STAT_ACK : 0;
    }
    void strobe_rose()
    {
        if (ack_ || (pending_ && ack_target_) || answers_ != ((control_ >> 4) & 7)) [[unlikely]] {
            refuse_byte();
            return;
        }
        receive(data_);
        ack_target_ = true;
        countdown_ = config_.raise_delay;
        pending_ = true;
    }
    void strobe_fell()
    {
        if (!ack_ || config_.fault == SimFault::ACK_HIGH) [[unlikely]] {
            strobe_fell_early();
            return;
        }
        ack_target_ = false;
        countdown_ = config_.drop_delay;
        pending_ = true;
    }
    void receive(uint8_t byte)
    {
        ++bytes_;
        if (config_.wire)
            putc_unlocked(byte, config_.wire);
        if (header_fill_ < HEADER_SIZE) {
            receive_header(byte);
            return;
        }
        digest_ = (digest_ ^ byte) * 0x100000001b3ull;
        if (keep_memory_)
            store(data_address_, byte);
        ++data_address_;
        if (--data_left_ == 0)
            message_done();
    }

    uint8_t read_careful(uint16_t port);
    void note_write(uint16_t port, uint8_t value);
    uint8_t outside_read(uint16_t port);
    void outside_write(uint16_t port, uint8_t value);
    void refuse_byte();
    void strobe_fell_early();
    void receive_header(uint8_t byte);
    void message_done();
    void store(uint32_t address, uint8_t byte);
    void add_range(uint32_t first, uint32_t count);
    void violation(std::string what);

    SimConfig config_;
    bool careful_ = true;       // record, count polls, or not yet opened
    bool keep_memory_ = false;  // and the message being received is a load
    int answers_ = -1;          // unit the board answers: its own, or the one selected
    bool opened_ = false;
    uint16_t base_ = 0;
    uint8_t control_ = 0;
    uint8_t data_ = 0;
    bool ack_ = false;
    bool ack_target_ = false;
    unsigned countdown_ = 0;
    bool pending_ = false;

    std::vector<PortAccess> accesses_;
    uint64_t reads_ = 0, writes_ = 0, bytes_ = 0;

    // Message decoder.
    std::array<uint8_t, HEADER_SIZE> header_{};
    size_t header_fill_ = 0;
    LoadHeader current_{};
    uint32_t data_left_ = 0;
    uint32_t data_address_ = 0;
    uint64_t digest_ = 0;

    std::vector<SimMessage> messages_;
    uint64_t message_count_ = 0, data_bytes_ = 0;
    std::vector<std::string> violations_;
    std::map<uint32_t, uint64_t> ranges_;  // first -> last+1, merged
    std::map<uint32_t, std::unique_ptr<Page>> pages_;
    Page* last_page_ = nullptr;
    uint32_t last_page_no_ = 0;
    bool end_seen_ = false;
    bool go_ = false;
    uint32_t start_ = 0;
};
