// The simulated card and board.
#include "simcard.h"

#include <cstring>

// The 64-bit FNV-1a hash of a block. An empty block gives the starting value, which header_done
// uses to seed the running digest. The receive path then applies the same step per data byte, so
// hashing a message's data in one call here matches the digest kept for it.
uint64_t sim_digest(const void* data, size_t length)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

static const char* command_name(uint32_t command)
{
    switch (command) {
    case CMD_LOAD:
        return "load";
    case CMD_END:
        return "end";
    case CMD_END | CMD_GO:
        return "go";
    default:
        return "unknown";
    }
}

SimCard::SimCard(SimConfig config) : config_(config) {}

bool SimCard::open_link(Link& link, const BoardAddress& board, FILE*)
{
    opened_ = true;
    hot_.set_ports(board.base);
    // The delays count polls that still see the old level: with raise_delay 2, two polls after the
    // strobe read low and the third reads high.
    hot_.raise_delay = config_.raise_delay;
    hot_.drop_delay = config_.drop_delay;
    hot_.ack_high = config_.fault == SimFault::ACK_HIGH;
    hot_.wire = config_.wire;
    hot_.keep_digest = config_.keep_messages;
    // Starts out true, so accesses before this call take the careful path. Once cleared, they go
    // through the inline path, which neither records nor checks the budget.
    careful_ = config_.record_accesses || config_.poll_budget != 0;
    // A board that never raises the line behaves as one that is not there.
    int unit = config_.unit >= 0 ? config_.unit : board.unit;
    // The unit is moved into bits 4-6 so it compares directly with the masked control register:
    // unit 5 becomes 0x50.
    hot_.answers =
        config_.fault == SimFault::ACK_LOW ? NO_UNIT : static_cast<uint8_t>(unit << 4 & UNIT_FIELD);
    link_open(link, *this, board);
    return true;
}

void SimCard::violation(std::string what)
{
    if (config_.log)
        std::fprintf(config_.log, "violation: %s\n", what.c_str());
    violations_.push_back(std::move(what));
}

uint8_t SimCard::read_careful(uint16_t port)
{
    // Recorded before the budget check, so the read that exhausts the budget still appears in the
    // list. The value of a read is stored as 0, not as what the port returned.
    if (config_.record_accesses)
        accesses_.push_back({false, port, 0});
    // Reads of any port count towards the budget. With a budget of 100, a hundred reads are made
    // and the next one calls the handler.
    if (config_.poll_budget && hot_.counts.reads() >= config_.poll_budget && config_.on_budget_spent)
        config_.on_budget_spent(config_.context);  // this read is not made
    // Until a link is opened the card has no port base, so any access counts as outside it.
    if (!opened_) {
        ++hot_.counts.reads_other;
        return outside_read(port);
    }
    return hot_.read_register<false>(port, *this);
}

void SimCard::write_careful(uint16_t port, uint8_t value)
{
    if (config_.record_accesses)
        accesses_.push_back({true, port, value});
    if (!opened_) {
        ++hot_.counts.writes_other;
        outside_write(port, value);
        return;
    }
    hot_.write_register<false>(port, value, *this);
}

uint8_t SimCard::outside_read(uint16_t port)
{
    char text[64];
    std::snprintf(text, sizeof text, "read of port %x outside the card", port);
    violation(text);
    return 0xff;
}

void SimCard::outside_write(uint16_t port, uint8_t value)
{
    char text[64];
    std::snprintf(text, sizeof text, "write of %02x to port %x outside the card", value, port);
    violation(text);
}

// The strobe rose but the board takes no byte: the host offered one while
// the acknowledge line was still high, or the board is not listening.
void SimCard::refuse_byte()
{
    // A byte for another unit also ends up here, but with both levels low; that is not a violation
    // and is ignored silently.
    if (hot_.core.ack | hot_.core.next_ack)
        violation("byte offered while the acknowledge line is still high");
}

void SimCard::strobe_fell_early()
{
    // Only an acknowledge still on its way up makes this a violation. With both levels low the
    // byte was never taken, and with the line already high this is the stuck-line fault.
    if (!hot_.core.ack && hot_.core.next_ack)
        violation("strobe dropped before the byte was acknowledged");
}

// Runs once the last header byte is in, and prepares the decoder for the data part. Like the other
// rare events it works on hot_.core, which the caller fills beforehand and copies back afterwards,
// even during a Session.
void SimCard::header_done()
{
    // The header bytes were shifted in most significant first, so the command is in the upper half
    // and the address in the lower.
    current_.command = static_cast<uint32_t>(hot_.core.header_head >> 32);
    current_.address = static_cast<uint32_t>(hot_.core.header_head);
    current_.count = hot_.core.header_count;
    hot_.core.data_left = current_.count;
    hot_.core.data_address = current_.address;
    hot_.core.digest = sim_digest(nullptr, 0);
    hot_.core.keep_memory = false;
    char text[96];
    switch (current_.command) {
    case CMD_LOAD:
        hot_.core.keep_memory = config_.keep_memory;
        if (current_.count > CHUNK_MAX) {
            std::snprintf(text, sizeof text, "load message of %u bytes, more than %u", current_.count,
                          CHUNK_MAX);
            violation(text);
        }
        break;
    case CMD_END:
    case CMD_END | CMD_GO:
        if (current_.count != 0) {
            std::snprintf(text, sizeof text, "end message announcing %u data bytes", current_.count);
            violation(text);
        }
        break;
    default:
        std::snprintf(text, sizeof text, "unknown command %u", current_.command);
        violation(text);
        // The announced data is not waited for: the next byte received starts a new header.
        hot_.core.data_left = 0;
        break;
    }
    // Must come after keep_memory is settled, since plain data bytes are only counted and never
    // reach store.
    hot_.core.plain = !hot_.wire && !hot_.keep_digest && !hot_.core.keep_memory;
    // With no data to come the message must end here, because the receive path tests for zero only
    // after decrementing, and a count of 0 would wrap.
    if (hot_.core.data_left == 0)
        message_done();
}

void SimCard::message_done()
{
    ++message_count_;
    if (current_.command == CMD_LOAD) {
        data_bytes_ += current_.count;
        add_range(current_.address, current_.count);
    } else if (current_.command == CMD_END || current_.command == (CMD_END | CMD_GO)) {
        end_seen_ = true;
        start_ = current_.address;
        go_ = current_.command & CMD_GO;
    }
    if (config_.keep_messages)
        messages_.push_back({current_.command, current_.address, current_.count, hot_.core.digest});
    if (config_.log)
        std::fprintf(config_.log, "%-4s address %08x count %u\n", command_name(current_.command),
                     current_.address, current_.count);
    // The next byte begins a new header. Left set, plain would make that byte count as data.
    hot_.core.header_fill = 0;
    hot_.core.plain = false;
}

void SimCard::finish()
{
    // header_fill stays at HEADER_SIZE while data arrives and returns to 0 only when a message
    // completes, so any other value means one is unfinished.
    if (hot_.core.header_fill == 0)
        return;
    char text[96];
    if (hot_.core.header_fill < HEADER_SIZE)
        std::snprintf(text, sizeof text, "message cut off after %u header bytes", hot_.core.header_fill);
    else
        std::snprintf(text, sizeof text, "%s message cut off, %u of %u data bytes missing",
                      command_name(current_.command), hot_.core.data_left, current_.count);
    violation(text);
    hot_.core.header_fill = 0;
}

void SimCard::store(uint32_t address, uint8_t byte)
{
    uint32_t number = address / PAGE;
    // The pointer test is needed because last_page_no_ starts at 0, which is also a real page
    // number.
    if (!last_page_ || number != last_page_no_) {
        auto& slot = pages_[number];
        if (!slot)
            slot = std::make_unique<Page>();
        last_page_ = slot.get();
        last_page_no_ = number;
    }
    last_page_->data[address % PAGE] = byte;
    last_page_->valid.set(address % PAGE);
}

// Merges a loaded block into ranges_, whose entries neither overlap nor touch.
void SimCard::add_range(uint32_t first, uint32_t count)
{
    if (count == 0)
        return;
    uint64_t end = uint64_t(first) + count;
    // A block of 0x20 bytes at fffffff0 is split into 0 to f and fffffff0 to ffffffff.
    if (end > (1ull << 32)) {  // the address space wraps
        add_range(0, static_cast<uint32_t>(end - (1ull << 32)));
        end = 1ull << 32;
    }
    if (last_range_ != ranges_.end() && last_range_->second == first) {
        auto next = std::next(last_range_);
        // Extending in place is allowed only if a gap remains before the next range; otherwise the
        // two must be merged below.
        if (next == ranges_.end() || next->first > end) {
            last_range_->second = end;
            return;
        }
    }
    uint64_t begin = first;
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin()) {
        auto prev = std::prev(it);
        // Touching counts as well as overlapping, hence >= here and <= in the loop.
        if (prev->second >= begin) {
            begin = prev->first;
            end = std::max(end, prev->second);
            it = ranges_.erase(prev);
        }
    }
    while (it != ranges_.end() && it->first <= end) {
        end = std::max(end, it->second);
        it = ranges_.erase(it);
    }
    // Erasing may have invalidated last_range_, so it is set anew on this path.
    last_range_ = ranges_.insert_or_assign(static_cast<uint32_t>(begin), end).first;
}

std::vector<AddressRange> SimCard::ranges() const
{
    std::vector<AddressRange> out;
    // An end of 2^32 does not fit in 32 bits, but the inclusive last address does.
    for (const auto& [first, end] : ranges_)
        out.push_back({first, static_cast<uint32_t>(end - 1)});
    return out;
}

bool SimCard::memory_at(uint32_t address, uint8_t& value) const
{
    auto it = pages_.find(address / PAGE);
    if (it == pages_.end() || !it->second->valid[address % PAGE])
        return false;
    value = it->second->data[address % PAGE];
    return true;
}

bool SimCard::memory_read(uint32_t address, void* out, size_t length) const
{
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < length; ++i)
        if (!memory_at(static_cast<uint32_t>(address + i), p[i]))
            return false;
    return true;
}

static void put_srecord(FILE* f, char type, uint32_t address, int address_bytes,
                        const uint8_t* data, size_t length)
{
    // The count covers address, data and checksum bytes: the S0 record below has 2 + 8 + 1 = 11,
    // printed as 0B.
    unsigned count = static_cast<unsigned>(address_bytes + length + 1);
    unsigned sum = count;
    std::fprintf(f, "S%c%02X", type, count);
    for (int i = address_bytes - 1; i >= 0; --i) {
        unsigned b = (address >> (8 * i)) & 0xff;
        sum += b;
        std::fprintf(f, "%02X", b);
    }
    for (size_t i = 0; i < length; ++i) {
        sum += data[i];
        std::fprintf(f, "%02X", data[i]);
    }
    // The checksum is the complement of the sum's low byte. An S7 record for address 0 sums to 05
    // and ends in FA.
    std::fprintf(f, "%02X\n", ~sum & 0xff);
}

void SimCard::write_srecords(FILE* f) const
{
    static const char name[] = "boardsim";
    put_srecord(f, '0', 0, 2, reinterpret_cast<const uint8_t*>(name), sizeof name - 1);
    uint8_t record[32];
    size_t fill = 0;
    uint64_t record_start = 0;
    // The map yields pages in ascending order, and a record may run on across a page boundary.
    for (const auto& [number, page] : pages_) {
        for (uint32_t i = 0; i < PAGE; ++i) {
            if (!page->valid[i])
                continue;
            uint64_t address = uint64_t(number) * PAGE + i;
            // A record is written out when it is full or when the next loaded byte does not follow
            // on directly.
            if (fill == sizeof record || (fill && address != record_start + fill)) {
                put_srecord(f, '3', static_cast<uint32_t>(record_start), 4, record, fill);
                fill = 0;
            }
            if (fill == 0)
                record_start = address;
            record[fill++] = page->data[i];
        }
    }
    if (fill)
        put_srecord(f, '3', static_cast<uint32_t>(record_start), 4, record, fill);
    put_srecord(f, '7', start_, 4, nullptr, 0);
}
