#pragma once
// The "web" service: serves the web page at /web and /web/ and its assets at /web/<name>
// from the copies compiled into the library (mediaserver/ZOVWebAssets.h), with validators
// and caching headers; GET and HEAD only. Every other request under /web is left alone and
// ends with status 200 and an empty body. Owned by ZOVMediaServer; called with the server's
// lock held; keeps no state.

#include "core/http/irequest.h"

class ZOVWebService {
public:
    ZOVWebService();
    ~ZOVWebService();

    void requestContent(Network::IHttpRequestPtr request);
};
