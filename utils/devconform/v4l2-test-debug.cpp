/* Driver debugging requests: chip identification, registers, log status. */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "legacy-ioctls.h"
#include "report.h"
#include "tests.h"

// An all-zero request must succeed; EINVAL here means the driver lacks chip identification,
// reported as -ENOSYS, and any other error is returned as is.
int testChipIdent(struct node *node)
{
    struct v4l2_dbg_chip_ident chip;
    int ret;

    memset(&chip, 0, sizeof(chip));
    ret = doioctl(node, VIDIOC_DBG_G_CHIP_IDENT, &chip);
    if (ret)
        return ret == EINVAL ? -ENOSYS : ret;

    /* An unknown match type must be refused and leave the record alone. */
    chip.match.type = V4L2_CHIP_MATCH_AC97;
    chip.match.addr = 0xdeadbeef;
    chip.ident = 0xdeadbeef;
    chip.revision = 0xdeadbeef;
    // The copy taken after filling every field with a marker lets the memcmp below catch a driver
    // that writes into the record while refusing it.
    struct v4l2_dbg_chip_ident orig = chip;
    ret = doioctl(node, VIDIOC_DBG_G_CHIP_IDENT, &chip);
    if (ret != EINVAL)
        fail("Invalid match_type accepted\n");
    fail_on_test(memcmp(&orig, &chip, sizeof(chip)));
    return 0;
}

int testRegister(struct node *node)
{
    struct v4l2_dbg_register reg;
    struct v4l2_dbg_chip_ident chip;
    int uid = getuid();
    int ret;

    memset(&reg, 0, sizeof(reg));
    reg.match.type = V4L2_CHIP_MATCH_HOST;
    reg.match.addr = 0;
    reg.reg = 0;
    // Reading register 0 of the host works as the support probe: EINVAL means no register access
    // at all, and otherwise the result must depend on privilege.
    ret = doioctl(node, VIDIOC_DBG_G_REGISTER, &reg);
    if (ret == EINVAL)
        return -ENOSYS;
    fail_on_test(uid && ret != EPERM);
    fail_on_test(uid == 0 && ret);

    memset(&chip, 0, sizeof(chip));
    chip.match.type = V4L2_CHIP_MATCH_HOST;
    chip.match.addr = 0;
    // Register access implies chip identification of the host must work too.
    fail_on_test(doioctl(node, VIDIOC_DBG_G_CHIP_IDENT, &chip));
    /* The superuser never writes: that could change the hardware. */
    if (uid == 0)
        return 0;
    // A non-root caller reuses the read request as a write of zero to register 0, and the driver
    // must refuse it with EINVAL or EPERM.
    reg.reg = 0;
    reg.val = 0;
    ret = doioctl(node, VIDIOC_DBG_S_REGISTER, &reg);
    fail_on_test(ret != EINVAL && ret != EPERM);
    return 0;
}

int testLogStatus(struct node *node)
{
    int ret = doioctl(node, VIDIOC_LOG_STATUS, nullptr);

    // EINVAL means the driver has no log status request, reported as -ENOSYS; any other error is
    // returned.
    return ret == EINVAL ? -ENOSYS : ret;
}
