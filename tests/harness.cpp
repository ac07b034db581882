/*
 * Support code for the loader tests. run_loader drives a program in-process against a simulated
 * card and captures its streams, while run_process does the same for a real child process through
 * pipes. Expected results are built separately, as wire bytes by wire_message, wire_end and concat
 * or as a memory image by read_srec_image, and then compared with what the card received.
 */
#include "harness.h"
#include "objwriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/bltest.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of
    // the template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        std::abort();
    dir_ = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::write(const std::string& name, const Bytes& bytes) const
{
    std::string p = path(name);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string TempDir::write(const std::string& name, const std::string& text) const
{
    return write(name, Bytes(text.begin(), text.end()));
}

RunResult run_loader(const LoaderProgram& program, const std::string& name,
                     const std::vector<std::string>& args, SimCard& card, const std::string& input)
{
    std::vector<std::string> words{name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    char* out_buf = nullptr;
    char* err_buf = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE* out = open_memstream(&out_buf, &out_size);
    FILE* err = open_memstream(&err_buf, &err_size);
    FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);

    auto state = std::make_unique<LoaderState>();
    state->out = out;
    state->err = err;
    state->in = in;
    RunResult r;
    r.status = loader_run(program, *state, card, static_cast<int>(words.size()), argv.data());
    card.finish();
    // A memory stream's buffer and size are dependable only after a flush or close, so the streams
    // are closed before their text is copied. The buffers outlive the streams and are freed here.
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
    r.out.assign(out_buf, out_size);
    r.err.assign(err_buf, err_size);
    std::free(out_buf);
    std::free(err_buf);
    return r;
}

Bytes wire_message(uint32_t command, uint32_t address, const Bytes& data)
{
    // Three big-endian words, then the data. For CMD_LOAD, address 0x102 and bytes 7 8 9 the
    // header ends in 00 00 01 02 00 00 00 03, and the length counts the data without the header.
    Bytes b;
    put_be32(b, command);
    put_be32(b, address);
    put_be32(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes wire_end(uint32_t start, bool go)
{
    return wire_message(go ? (CMD_END | CMD_GO) : CMD_END, start);
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes b;
    for (const auto& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

Bytes pattern(size_t n, uint32_t seed)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        // The byte comes from bits 16 to 23 because the lowest bits of such a generator repeat
        // quickly: the low byte has a period of 256, so chunks swapped at a multiple of 256 would
        // look alike.
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

SimConfig WireCard::with_wire(SimConfig config, FILE*& stream, char*& buffer, size_t& size)
{
    // Runs while the card member is being built, and fills the stream members through references.
    // That works because they are declared, and so initialised, before the card.
    stream = open_memstream(&buffer, &size);
    config.wire = stream;
    config.keep_memory = true;
    return config;
}

WireCard::WireCard(SimConfig config) : card(with_wire(config, stream_, buffer_, size_)) {}

WireCard::~WireCard()
{
    std::fclose(stream_);
    std::free(buffer_);
}

Bytes WireCard::wire()
{
    // The flush brings buffer_ and size_ up to date; the stream stays open, so this can be called
    // again after more messages.
    std::fflush(stream_);
    return Bytes(buffer_, buffer_ + size_);
}

std::string read_text_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

Bytes read_binary_file(const std::string& path)
{
    std::string s = read_text_file(path);
    return Bytes(s.begin(), s.end());
}

std::string data_path(const std::string& name)
{
    return std::string(TEST_DATA_DIR) + "/" + name;
}

SrecImage read_srec_image(const std::string& path)
{
    std::map<uint32_t, uint8_t> mem;
    SrecImage image;
    std::istringstream in(read_text_file(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 4 || (line[0] != 'S' && line[0] != 's'))
            continue;
        // byte(i) decodes the two hex digits at column 2 + 2i, so byte(0) is the count and byte(1)
        // the first address byte.
        auto byte = [&](size_t i) { return static_cast<uint8_t>(std::stoul(line.substr(4 + 2 * i - 2, 2), nullptr, 16)); };
        unsigned count = byte(0);
        char type = line[1];
        // n is the address width in bytes. Other record types, such as S0 headers, get 0 and are
        // skipped.
        int n = type == '1' || type == '9' ? 2 : type == '2' || type == '8' ? 3 : type == '3' || type == '7' ? 4 : 0;
        if (n == 0)
            continue;
        uint32_t address = 0;
        for (int i = 1; i <= n; ++i)
            address = address << 8 | byte(static_cast<size_t>(i));
        if (type >= '7') {
            image.start = address;
            image.has_start = true;
            continue;
        }
        // The count covers address, data and checksum, so data ends before index count. An S1
        // record with count 5 has its address at 1 and 2, data at 3 and 4, and the checksum at 5.
        // Where records overlap, the later byte wins in the map.
        for (unsigned i = static_cast<unsigned>(n) + 1; i < count; ++i)
            mem[address + i - static_cast<unsigned>(n) - 1] = byte(i);
    }
    image.bytes.assign(mem.begin(), mem.end());
    return image;
}

testing::AssertionResult memory_equals(const SimCard& card, const SrecImage& image, bool zero_fill)
{
    uint64_t loaded = 0;
    uint64_t padding = 0;
    size_t next = 0;
    for (const auto& r : card.ranges()) {
        // A 64-bit counter lets the loop end even when the range reaches 0xffffffff. next moves
        // only forward, so the ranges must come in ascending order.
        for (uint64_t a = r.first; a <= r.last; ++a) {
            while (next < image.bytes.size() && image.bytes[next].first < a)
                ++next;
            bool in_image = next < image.bytes.size() && image.bytes[next].first == a;
            uint8_t v = 0;
            // A byte outside the image is excused only when zero_fill is set and it is zero;
            // otherwise it raises loaded and makes the final count differ.
            if (!in_image && zero_fill && card.memory_at(static_cast<uint32_t>(a), v) && v == 0)
                ++padding;
            else
                ++loaded;
        }
    }
    for (const auto& [address, want] : image.bytes) {
        uint8_t got = 0;
        if (!card.memory_at(address, got))
            return testing::AssertionFailure() << "nothing loaded at " << std::hex << address;
        if (got != want)
            return testing::AssertionFailure() << "at " << std::hex << address << ": got " << int(got)
                                               << ", want " << int(want);
    }
    if (loaded != image.bytes.size())
        return testing::AssertionFailure() << loaded << " bytes loaded, image has " << image.bytes.size();
    return testing::AssertionSuccess();
}

RunResult run_process(const std::vector<std::string>& argv, const std::string& input)
{
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        std::abort();
    pid_t pid = fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must drop the original descriptors too: holding the write end of its own input
        // pipe would keep it from ever seeing end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // execv returns only on failure. _exit skips the exit handlers and stream buffers
        // inherited from the test process.
        _exit(127);
    }
    // With the parent's copies of the write ends closed, the reads below reach end of file once
    // the child's side is gone.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs fit the pipe; the child reads them as it goes.
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        std::abort();
    close(in[1]);
    RunResult r;
    // Read both streams without blocking on either: stderr may be large.
    std::string* targets[2] = {&r.out, &r.err};
    int fds[2] = {out[0], err[0]};
    bool open_fd[2] = {true, true};
    while (open_fd[0] || open_fd[1]) {
        // select overwrites the set with the ready descriptors, so it is rebuilt on each pass.
        fd_set set;
        FD_ZERO(&set);
        for (int k = 0; k < 2; ++k)
            if (open_fd[k])
                FD_SET(fds[k], &set);
        if (select(std::max(fds[0], fds[1]) + 1, &set, nullptr, nullptr, nullptr) < 0)
            std::abort();
        for (int k = 0; k < 2; ++k) {
            if (!open_fd[k] || !FD_ISSET(fds[k], &set))
                continue;
            char buf[65536];
            ssize_t n = read(fds[k], buf, sizeof buf);
            if (n <= 0) {
                close(fds[k]);
                open_fd[k] = false;
            } else {
                targets[k]->append(buf, static_cast<size_t>(n));
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal is reported the way a shell does it: signal 6 gives 134.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
