// The image libraries' own threads.
#pragma once

namespace unpack {

// Makes libsquish and libimagequant work on the calling thread alone. Where they are built
// with OpenMP (Debian's are; the Windows build's are not) each calling thread would start a
// team of one thread per core, whose threads spin after every picture, while the converters
// and PNG helpers already keep the cores busy. Cheap after the first call on a thread.
void library_work_on_this_thread();

}  // namespace unpack
