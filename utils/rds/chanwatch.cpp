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

namespace {

constexpr unsigned long kI2cSlave = 0x0703;  // I2C_SLAVE
constexpr int kChipAddress = 0x10;
constexpr int kRecordSize = 6;
constexpr useconds_t kPollDelayUs = 10000;

int debug;
char rds_psn[9];   // 8 characters; the last byte stays NUL
char rds_txt[65];  // 64 characters; the last byte stays NUL

void usage(const char *prog)
{
    std::fprintf(stdout, "poll i2c RDS receiver [saa6588] via chardev\n");
    std::fprintf(stdout, "usage: %s [ -d i2c-device ]\n", prog);
}

}  // namespace

// Decodes one block. Blocks B and C leave state behind that the next block D
// combines with its own word; no check is made that they belong together.
void rds_decode(int blkno, int b1, int b2)
{
    static int group, spare, c1, c2;

    switch (blkno) {
    case 0:
        if (debug)
            std::fprintf(stderr, "block A - id=%d\n", (b1 << 8) | b2);
        break;
    case 1:
        if (debug)
            std::fprintf(stderr, "block B - group=%d%c tp=%d pty=%d spare=%d\n",
                         b1 >> 4, 'A' + ((b1 >> 3) & 1), (b1 >> 2) & 1,
                         ((b1 & 3) << 3) | (b2 >> 5), b2 & 0x1f);
        group = b1 >> 3;
        spare = b2 & 0x1f;
        break;
    case 2:
        if (debug)
            std::fprintf(stderr, "block C - 0x%02x 0x%02x\n", b1, b2);
        c1 = b1;
        c2 = b2;
        break;
    case 3:
        if (debug)
            std::fprintf(stderr, "block D - 0x%02x 0x%02x\n", b1, b2);
        switch (group) {
        case 0: {  // group 0A: Programme Service name, 2 characters a segment
            int i = spare & 3;
            rds_psn[2 * i] = static_cast<char>(b1);
            rds_psn[2 * i + 1] = static_cast<char>(b2);
            if (i == 3)
                std::fprintf(stderr, "PSN #>%s<#\n", rds_psn);
            break;
        }
        case 4: {  // group 2A: RadioText, 4 characters a segment
            int i = spare & 15;
            rds_txt[4 * i] = static_cast<char>(c1);
            rds_txt[4 * i + 1] = static_cast<char>(c2);
            rds_txt[4 * i + 2] = static_cast<char>(b1);
            rds_txt[4 * i + 3] = static_cast<char>(b2);
            if (i == 15)
                std::fprintf(stderr, "TXT #>%s<#\n", rds_txt);
            break;
        }
        default:
            break;
        }
        break;
    default:
        std::fprintf(stderr, "unknown block [%d]\n", blkno);
        break;
    }
}

int main(int argc, char *argv[])
{
    const char *device = "/dev/i2c-0";
    int c;

    while ((c = getopt(argc, argv, "hvd:")) != -1) {
        switch (c) {
        case 'd':
            device = optarg;
            break;
        case 'v':
            debug = 1;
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
    int lastno = -1;
    for (;;) {
        std::memset(b, 0, sizeof b);
        errno = 0;  // so that an end of file or a short read is not blamed on an older error
        int rc = static_cast<int>(read(f, b, kRecordSize));
        if (rc != kRecordSize) {
            std::fprintf(stderr, "oops: read: rc=%d, expected 6 [%s]\n", rc,
                         std::strerror(errno));
            close(f);
            return 0;
        }
        if (!(b[0] & 0x10)) {
            std::fprintf(stderr, "no signal\r");
            continue;
        }
        if (debug)
            std::fprintf(stderr, "raw: 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x\n",
                         b[0], b[1], b[2], b[3], b[4], b[5]);
        int no = b[0] >> 5;
        if (no != lastno)
            rds_decode(no, b[1], b[2]);
        usleep(kPollDelayUs);
        lastno = no;
    }
}
