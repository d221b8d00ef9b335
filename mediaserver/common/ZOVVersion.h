#pragma once
// Version constants of the server. The source revision is generated at build time.

#include "mediaserver/ZOVRevision.h"

#define AppName "ZovMediaServer"
#define MEDIASERVER_VERSION "1.0.1"
#define MEDIASERVER_BUILD_TIME "Aug.18.2018"
#define MEDIASERVER_FULL_VERSION \
    AppName "-" MEDIASERVER_VERSION "-" MEDIASERVER_BUILD_TIME "-" MEDIASERVER_GIT_REVISION
