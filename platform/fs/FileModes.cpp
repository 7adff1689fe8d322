#include "platform/fs/FileModes.h"

#include <sys/stat.h>

namespace platform {

void keepNewFilesPrivate() { ::umask(0777 & ~privateFolderMode); }

}  // namespace platform
