// Decodes an S-record file with read_srecord alone (no link), as srecload
// reads it, and prints the seconds it took and the payload bytes decoded.
#include "srec.h"

#include <chrono>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.srec\n", argv[0]);
        return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    auto r = std::make_unique<SrecReader>();
    uint32_t start = 0;
    srec_reader_open(*r, f, argv[1], stderr, &start);
    SRecord rec;
    static unsigned char data[SREC_DATA_MAX];
    unsigned long long bytes = 0, sum = 0;
    int result;
    while ((result = read_srecord(*r, rec, data)) >= SREC_NONE) {
        if (result == SREC_DATA) {
            bytes += rec.count;
            sum += data[0];
        }
    }
    std::fclose(f);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%.4f %llu %llu\n", seconds, bytes, sum & 0xff);
    return result == SREC_BAD ? 1 : 0;
}
