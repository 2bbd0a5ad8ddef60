#include "fuzz_entries.h"
#include "input/input.h"
#include "memory_file.h"
#include "reader_fuzz.h"

int quill_fuzz_y4m(const uint8_t *data, size_t size)
{
    quill_cli_log_level = -1;  // the reader's messages are not the point
    memory_file file(data, size);
    if (file.ok())
        quill_fuzz_reader(y4m_input, file.path().c_str(), nullptr);
    return 0;
}
