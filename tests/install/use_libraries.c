/* Built against an installed tree through pkg-config: the public headers
 * compile as C and the three libraries link and run. */
#include <stdio.h>

#include "get_media_devices.h"
#include "pixmorph.h"
#include "quill.h"

int main(void)
{
    struct pixmorph_data *pm = pixmorph_create();
    if (!pm)
        return 1;
    pixmorph_destroy(pm);
    free_media_devices(discover_media_devices());
    printf("%s\n", quill_escape_kernel_name());
    return 0;
}
