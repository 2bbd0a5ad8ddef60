// chanwatch: polls an SAA6588 RDS decoder over an I2C character device and
// prints the station's Programme Service name and its RadioText.
//
// Each read returns one 6-byte status record: byte 0 holds the block number
// (bits 7-5) and the signal flag (bit 4), bytes 1 and 2 the block's 16-bit
// information word.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rds_decoder.h"

namespace {

constexpr unsigned long kI2cSlave = 0x0703;  // I2C_SLAVE
constexpr int kChipAddress = 0x10;
constexpr useconds_t kPollDelayUs = 10000;

void usage(const char *prog)
{
    std::fprintf(stdout, "poll i2c RDS receiver [saa6588] via chardev\n");
    std::fprintf(stdout, "usage: %s [ -d i2c-device ]\n", prog);
}

}  // namespace

int main(int argc, char *argv[])
{
    const char *device = "/dev/i2c-0";
    rds_decoder decoder;
    int c;

    while ((c = getopt(argc, argv, "hvd:")) != -1) {
        switch (c) {
        case 'd':
            device = optarg;
            break;
        case 'v':
            decoder.debug = true;
            break;
        case 'h':
        default:
            usage(argv[0]);
            return 1;
        }
    }

    // The chip is a character device, opened read-write as the I2C request
    // needs. A recorded reception in a file or a pipe is only read: opened
    // read-write, a pipe would never reach its end and a read-only file
    // would be refused.
    struct stat st;
    const bool chardev = stat(device, &st) == 0 && S_ISCHR(st.st_mode);
    int f = open(device, chardev ? O_RDWR : O_RDONLY);
    if (f < 0) {
        std::fprintf(stderr, "open %s: %s\n", device, std::strerror(errno));
        return 1;
    }
    // Bind the descriptor to the chip. Not every device that carries the
    // records answers this request, so its result does not matter.
    (void)ioctl(f, kI2cSlave, kChipAddress);

    unsigned char b[40];
    for (;;) {
        std::memset(b, 0, sizeof b);
        errno = 0;  // so that an end of file or a short read is not blamed on an older error
        int rc = static_cast<int>(read(f, b, kRdsRecordSize));
        if (rc != kRdsRecordSize) {
            std::fprintf(stderr, "oops: read: rc=%d, expected 6 [%s]\n", rc, std::strerror(errno));
            close(f);
            return 0;
        }
        bool signal = b[0] & 0x10;
        rds_decode_record(decoder, b);
        if (!signal)
            continue;
        usleep(kPollDelayUs);
    }
}
