// Host program. Until the server core exists it only reports the version it was built from.
#include <cstdio>

#include "mediaserver/ZOVVersion.h"

int main() {
    std::printf("%s\n", MEDIASERVER_FULL_VERSION);
    return 0;
}
